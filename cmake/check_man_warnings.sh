#!/bin/sh
# Renders each man page given and fails, showing them, on any warning, or when the page
# does not name the licence and the project's version in its footer. MAN names the man
# program (default: man).
status=0
for page in "$@"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 "${MAN:-man}" --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings"
    status=1
  fi
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 "${MAN:-man}" -l "$page" 2>/dev/null)
  for wanted in "MIT License" "LICENSE" "/usr/share/doc/mendrite/copyright"; do
    case $text in
    *"$wanted"*) ;;
    *) echo "$page: the page does not name \"$wanted\""; status=1 ;;
    esac
  done
  case $(printf '%s\n' "$text" | tail -n 1) in
  "Mendrite "[0-9]*) ;;
  *) echo "$page: its footer does not name Mendrite and its version"; status=1 ;;
  esac
done
exit $status
