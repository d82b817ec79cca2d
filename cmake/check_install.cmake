# Installs the build into PREFIX and runs what was installed on the example.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
include(GNUInstallDirs)
foreach(file ${CMAKE_INSTALL_BINDIR}/mendrite ${CMAKE_INSTALL_BINDIR}/mendrite-pack ${CMAKE_INSTALL_BINDIR}/mendrite-diff
             ${CMAKE_INSTALL_MANDIR}/man1/mendrite.1.gz ${CMAKE_INSTALL_MANDIR}/man1/mendrite-pack.1.gz
             ${CMAKE_INSTALL_MANDIR}/man1/mendrite-diff.1.gz
             ${CMAKE_INSTALL_DATADIR}/bash-completion/completions/mendrite
             ${CMAKE_INSTALL_DATADIR}/bash-completion/completions/mendrite-pack
             ${CMAKE_INSTALL_DATADIR}/bash-completion/completions/mendrite-diff
             ${CMAKE_INSTALL_DATADIR}/bash-completion/completions/mendrite-show
             ${CMAKE_INSTALL_BINDIR}/mendrite-show ${CMAKE_INSTALL_MANDIR}/man1/mendrite-show.1.gz)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(program mendrite mendrite-pack mendrite-diff mendrite-show)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${SOURCE}/completion/mendrite.bash"
    "${PREFIX}/${CMAKE_INSTALL_DATADIR}/bash-completion/completions/${program}" RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "the completion installed for ${program} is not completion/mendrite.bash")
  endif()
endforeach()
# bash-completion finds each program's completion by the program's name.
if(EXISTS /usr/share/bash-completion/bash_completion)
  foreach(program mendrite mendrite-pack mendrite-diff mendrite-show)
    execute_process(COMMAND bash -c "source /usr/share/bash-completion/bash_completion &&
        XDG_DATA_DIRS='${PREFIX}/${CMAKE_INSTALL_DATADIR}' __load_completion ${program} && complete -p ${program}"
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0 OR NOT out MATCHES " ${program}\n$")
      message(FATAL_ERROR "bash-completion does not load the completion of ${program}: ${out}")
    endif()
  endforeach()
endif()
set(work "${PREFIX}/work")
file(MAKE_DIRECTORY "${work}")
execute_process(COMMAND "${MAKE_EXAMPLE}" "${work}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${PREFIX}/${CMAKE_INSTALL_BINDIR}/mendrite-pack" fix.spt WORKING_DIRECTORY "${work}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mendrite-pack failed: ${out}")
endif()
execute_process(COMMAND "${work}/fix" -y WORKING_DIRECTORY "${work}" RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 1 OR NOT out MATCHES "All done!")
  message(FATAL_ERROR "the packed patch did not apply: ${out}")
endif()
