#!/usr/bin/env bash
# Runs a walk through the bundled example, as a document shows it, in a scratch folder:
# every "$ command" line of the code blocks of one section runs there in turn, with the
# built programs first on PATH, and what it prints (standard output and error) must be
# the lines the block shows below it.
# Arguments: the document (Markdown, or a man page's source), a line that starts the
# section, the folder of the built programs, the example's generator, a scratch folder.
set -u
document=$1
start=$2
programs=$3
make_example=$4
scratch=$5
if ! command -v convert >/dev/null; then
    echo "skipped: the walk edits a picture with ImageMagick's convert, which is not installed"
    exit 77
fi
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
"$make_example" "$scratch" || exit 1
cd "$scratch" || exit 1
export PATH=$programs:$PATH

failures=0
commands=0
command=
shown=
# Runs the pending command, if any, and compares what it prints with what is shown.
finish() {
    [[ -z $command ]] && return
    local printed
    printed=$(sh -c "$command" 2>&1)
    if [[ $printed != "${shown%$'\n'}" ]]; then
        printf 'FAIL: %s shows for "%s":\n%sbut it printed:\n%s\n' "$document" "$command" "$shown" "$printed"
        ((failures++))
    fi
    ((commands++))
    command=
    shown=
}
in_section=false
in_block=false
while IFS= read -r line; do
    if ! $in_section; then
        [[ $line == "$start" ]] && in_section=true
        continue
    fi
    if ! $in_block; then
        [[ $line == '## '* || $line == '.Sh '* ]] && break
        [[ $line == '```' || $line == '.Bd -literal'* ]] && in_block=true
        continue
    fi
    if [[ $line == '```' || $line == '.Ed' ]]; then
        finish
        in_block=false
    elif [[ $line == '$ '* ]]; then
        finish
        command=${line#\$ }
    else
        shown+=$line$'\n'
    fi
done <"$document"
if ((commands == 0)); then
    echo "FAIL: $document has no command after \"$start\""
    exit 1
fi
((failures == 0))
