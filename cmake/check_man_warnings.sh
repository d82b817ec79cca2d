#!/bin/sh
# Renders each man page given and fails, showing them, on any warning. MAN names the
# man program (default: man).
status=0
for page in "$@"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 "${MAN:-man}" --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings"
    status=1
  fi
done
exit $status
