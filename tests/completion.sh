#!/usr/bin/env bash
# Sources the completion file in a real bash with bash-completion loaded and checks
# what it offers for command lines typed in a folder of patches, GRF files and others.
# Arguments: the completion file, a scratch folder.
set -u
completion_file=$1
scratch=$2
library=/usr/share/bash-completion/bash_completion
if [[ ! -f $library ]]; then
    echo "skipped: bash-completion is not installed ($library)"
    exit 77
fi
# shellcheck source=/dev/null
source "$library"
# shellcheck source=/dev/null
source "$completion_file"

rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 1
touch fix.spt OLD.SPT tiles.grf TREES.GRF ./-odd.grf notes.txt
mkdir gfx
# Self-contained patches: the marker where mendrite-pack writes it, in an ELF file and
# in a Windows one; and executables that carry none.
printf '\177ELF\2\1\1\0\0KW\300\6\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' >packed
printf 'MZ\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0KW\300\6' >packed.exe
printf '\177ELF\2\1\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' >tool
printf '#!/bin/sh\n' >script.sh
chmod +x packed tool script.sh
export HOME=$scratch  # for names typed with ~
unset POSIXLY_CORRECT  # only the cases that name it have it

failures=0
# Completes `line` (the cursor at its end) and compares the offers, sorted, with `want`.
check() {
    local env=$1 line=$2 want=$3 got program function
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    program=${COMP_WORDS[0]}
    function=$(complete -p "$program" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    if [[ -z $function ]]; then
        echo "FAIL: no completion for $program"
        ((failures++))
        return
    fi
    if [[ -n $env ]]; then export "${env?}"; fi
    PATH=${completion_path:-$PATH} "$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    if [[ -n $env ]]; then unset "${env%%=*}"; fi
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line'${env:+ with $env}: offers [$got], wants [$want]"
        ((failures++))
    fi
}

grf="-odd.grf TREES.GRF gfx tiles.grf"
spt="OLD.SPT fix.spt gfx"
# environment | command line | what it offers
cases=(
    "|mendrite -|--help --version -h -l -y"
    "|mendrite --v|--version"
    "|mendrite |$spt"
    "|mendrite -y fix.spt |$grf"
    "|mendrite fix.spt t|tiles.grf"
    "|mendrite fix.spt -|--help --version -h -l -y"
    "POSIXLY_CORRECT=1|mendrite fix.spt -|-odd.grf"
    "POSIXLY_CORRECT=1|mendrite -l -|--help --version -h -l -y"
    "|mendrite fix.spt -- -|-odd.grf"
    "|mendrite -- |$spt"
    "|mendrite-pack -|--help --version -e -f -h -o"
    "|mendrite-pack -e |gfx packed script.sh tool"
    "|mendrite-pack -o out |$spt"
    "|mendrite-pack -oout |$spt"
    "|mendrite-pack -o n|notes.txt"
    "|mendrite-pack -o -|- -odd.grf"
    "|mendrite-pack fix.spt |"
    "|mendrite-diff -|--help --nearest --version -f -h -n -o -p"
    "|mendrite-diff -p w|windows"
    "|mendrite-diff --ne|--nearest"
    "|mendrite-diff -n |"
    "|mendrite-diff -fo |$spt"
    "|mendrite-diff -o -|-"
    "|mendrite-diff -n tiles |$grf"
    "|mendrite-diff -o new.spt tiles.grf T|TREES.GRF"
    "|mendrite-diff -p n|notes.txt"
    "|mendrite-diff tiles.grf g|gfx"
    "|mendrite-diff --nearest -p dos tiles.grf |$grf"
    "|mendrite-show -|--help --version -h -o -p"
    "|mendrite-show -o |gfx"
    "|mendrite-show -p w|windows"
    "|mendrite-show -p n|notes.txt"
    "|mendrite-show |-odd.grf OLD.SPT TREES.GRF fix.spt gfx tiles.grf"
    "|mendrite-show p|packed packed.exe"
    "|mendrite-show -o out T|TREES.GRF"
    "|mendrite-show tiles.grf |"
    "|mendrite-show -o out TREES.GRF -p dos |"
    "|mendrite-show -p dos fix.spt |$grf"
    "|mendrite-show -o out packed T|TREES.GRF"
    "|mendrite ~/f|~/fix.spt"
    "|mendrite-show ~/pa|~/packed ~/packed.exe"
)
run_cases() {
    local c env line want
    for c in "$@"; do
        IFS='|' read -r env line want <<<"$c"
        check "$env" "$line" "$want"
    done
}
run_cases "${cases[@]}"

# A folder of programs and no patch file: mendrite-show looks into the executables, in
# at most one process for all of them. Every command the completion may start is
# counted on its way to the real one; any other is not found, which loses its offers.
mkdir programs programs/sub && cd programs || exit 1
for ((i = 0; i < 300; i++)); do cp ../tool "prog$i"; done
cp ../packed packed && cp ../packed.exe packed.exe && cp ../packed '*' && cp ../packed 'two words'
printf 'MZ\0\0' >short.exe  # ends before the marker
cp ../packed.exe unmarked.exe && printf '\0\0' | dd of=unmarked.exe bs=1 seek=28 conv=notrunc status=none
chmod -x packed.exe
shims=$scratch/shims
mkdir "$shims"
for tool in od head tail dd hexdump xxd cat cut tr awk gawk mawk sed grep perl python3 file stat find ls wc sort; do
    real=$(command -v "$tool") || continue
    printf '#!%s\necho %s >>"%s/started"\nexec %s "$@"\n' "$BASH" "$tool" "$scratch" "$real" >"$shims/$tool"
    chmod +x "$shims/$tool"
done
completion_path=$shims
run_cases \
    "|mendrite-show |* packed packed.exe sub two words" \
    "|mendrite-show pa|packed packed.exe" \
    "|mendrite-show t|two words" \
    "|mendrite-show pr|" \
    "|mendrite-show -o view |* packed packed.exe sub two words"
completion_path=
started=0
[[ -f $scratch/started ]] && started=$(wc -l <"$scratch/started")
if ((started > 5)); then
    echo "FAIL: five completions in a folder of 300 programs started $started processes:"
    sort "$scratch/started" | uniq -c
    ((failures++))
fi
((failures == 0)) || exit 1
echo "all completions as expected"
