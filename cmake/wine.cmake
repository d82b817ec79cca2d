# The cross build's test programs run under Wine, in a prefix of the build tree's own.
# Wine needs its prefix made and its server running before any test program starts,
# or every run waits on Wine's background services.
set(MENDRITE_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(ENV{WINEPREFIX} ${MENDRITE_WINEPREFIX})
set(ENV{WINEDEBUG} -all)
# First the server, kept alive until CI stops it; then the prefix and Wine's services
# under it. Both detached from this step's pipes, which they would otherwise hold open.
execute_process(COMMAND sh -c "wineserver -p </dev/null >/dev/null 2>&1")
execute_process(COMMAND sh -c "wineboot -i </dev/null >/dev/null 2>&1")
