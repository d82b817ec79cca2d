# Runs the listing example of a man page on the bundled example and compares what
# mendrite prints with what the page shows.
# Arguments: MENDRITE, MAKE_EXAMPLE, PAGE (the configured page), DIR (scratch folder).
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
execute_process(COMMAND "${MAKE_EXAMPLE}" "${DIR}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${MENDRITE}" -l fix.spt WORKING_DIRECTORY "${DIR}" OUTPUT_VARIABLE printed)

set(command "$ mendrite -l fix.spt\n")
file(READ "${PAGE}" page)
string(FIND "${page}" "${command}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} shows no \"${command}\"")
endif()
string(LENGTH "${command}" length)
math(EXPR at "${at} + ${length}")
string(SUBSTRING "${page}" ${at} -1 shown)
string(FIND "${shown}" ".Ed\n" end)
string(SUBSTRING "${shown}" 0 ${end} shown)
if(NOT shown STREQUAL printed)
  message(FATAL_ERROR "${PAGE} shows:\n${shown}but mendrite prints:\n${printed}")
endif()
