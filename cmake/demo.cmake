# Runs the tool on a fresh copy of the bundled example and shows what it prints.
# Arguments: MENDRITE (the executable), MAKE_EXAMPLE (its generator), DIR (scratch folder).
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
execute_process(COMMAND "${MAKE_EXAMPLE}" "${DIR}" COMMAND_ERROR_IS_FATAL ANY)

function(show)
  string(JOIN " " line ${ARGN})
  message("\n$ mendrite ${line}")
  execute_process(COMMAND "${MENDRITE}" ${ARGN} WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE status)
  message("(exit status ${status})")
  if(NOT status EQUAL 1)
    message(FATAL_ERROR "mendrite ended with status ${status}")
  endif()
endfunction()

show(-l fix.spt)
show(-y fix.spt tiles.grf)
file(GLOB left RELATIVE "${DIR}" "${DIR}/*")
list(SORT left)
string(JOIN " " left ${left})
message("\nThe folder ${DIR} now holds: ${left}")
