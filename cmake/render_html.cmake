# Renders a man page as a web page with groff. A warning fails the build, as it fails
# the man-page checks. Arguments: GROFF, PAGE (the configured page), HTML (the output).
get_filename_component(name "${PAGE}" NAME_WE)
execute_process(COMMAND "${GROFF}" -mdoc -Thtml "${PAGE}" OUTPUT_VARIABLE html ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff could not render ${PAGE} (status ${status}):\n${warnings}")
endif()
string(REPLACE "<title></title>" "<title>${name}(1)</title>" html "${html}")
# The same page makes the same file, whenever it is built.
string(REGEX REPLACE "<!-- CreationDate: [^\n]*-->\n" "" html "${html}")
file(WRITE "${HTML}" "${html}")
