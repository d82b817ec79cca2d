# Makes the README's pictures of mendrite-show's page: the bundled example shown with -o,
# the page opened in headless Chromium, its screenshot written to OUT; and, given
# CONVERT (ImageMagick's), the page of the README's round of the loop, written to LOOP_OUT.
# Arguments: SHOW (mendrite-show), MAKE_EXAMPLE (its generator), CHROMIUM, DIR (scratch folder), OUT;
# DIFF (mendrite-diff), CONVERT and LOOP_OUT for the second.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
execute_process(COMMAND "${MAKE_EXAMPLE}" "${DIR}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${SHOW}" -o view fix.spt tiles.grf WORKING_DIRECTORY "${DIR}" OUTPUT_QUIET
  COMMAND_ERROR_IS_FATAL ANY)
set(flags --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --hide-scrollbars --user-data-dir=${DIR}/profile --window-size=800,560)
# Chromium's sandbox will not start as root.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  list(PREPEND flags --no-sandbox)
endif()
execute_process(COMMAND "${CHROMIUM}" ${flags} --screenshot=${OUT} file://${DIR}/view/index.html
  OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
message("Wrote ${OUT}")
if(CONVERT)
  # One after the other: commands given to one execute_process run as a pipe.
  foreach(step "${SHOW};-o;tiles;tiles.grf"
               "${CONVERT};tiles/00002.png;-fill;#D49C20;-opaque;#7CC84C;tiles/00002.png"
               "${DIFF};-o;autumn.spt;tiles.grf;tiles" "${SHOW};-o;review;autumn.spt;tiles.grf")
    execute_process(COMMAND ${step} WORKING_DIRECTORY "${DIR}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  list(TRANSFORM flags REPLACE "^--window-size=.*" "--window-size=800,420")
  execute_process(COMMAND "${CHROMIUM}" ${flags} --screenshot=${LOOP_OUT} file://${DIR}/review/index.html
    OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  message("Wrote ${LOOP_OUT}")
endif()
