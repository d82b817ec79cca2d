# Bash completion for mendrite, mendrite-pack, mendrite-diff and mendrite-show.
# Installed once under each program's name, so that whichever is completed first
# brings in all four.

# Scans the words before the current one. Sets _mendrite_free to the number of free
# arguments among them, _mendrite_first to the first of them, _mendrite_arg_of to the
# option letter whose argument the current word is (empty when none), and
# _mendrite_ended when options have ended:
# after "--", or after the first free argument with POSIXLY_CORRECT set, as getopt
# reads the line. $1 holds the letters of the options that take an argument.
_mendrite_scan() {
    local with_arg=$1 i j word letter
    _mendrite_free=0 _mendrite_first= _mendrite_arg_of= _mendrite_ended=
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ $_mendrite_ended || $word != -?* ]]; then
            ((_mendrite_free++ == 0)) && _mendrite_first=$word
            [[ ${POSIXLY_CORRECT+set} ]] && _mendrite_ended=1
            continue
        fi
        if [[ $word == -- ]]; then
            _mendrite_ended=1
            continue
        fi
        [[ $word == --* ]] && continue
        # A cluster such as -fo: the first letter that takes an argument takes the rest
        # of the word, or the next word when it is the last letter.
        for ((j = 1; j < ${#word}; j++)); do
            letter=${word:j:1}
            [[ $with_arg == *"$letter"* ]] || continue
            if ((j == ${#word} - 1)); then
                if ((i + 1 == cword)); then
                    _mendrite_arg_of=$letter
                else
                    ((i++))
                fi
            fi
            break
        done
    done
}

# Offers -, standard output, beside the files offered, when it is the word typed.
_mendrite_stdout() {
    [[ $cur == - ]] && COMPREPLY+=(-)
}

# Offers the options in $1 when the current word is one.
_mendrite_options() {
    [[ ! $_mendrite_ended && $cur == -* ]] || return 1
    mapfile -t COMPREPLY < <(compgen -W "$1" -- "$cur")
}

# Patches that a program reads from a file: *.spt files (and folders to reach them).
_mendrite_spt() {
    _filedir spt
}

# Whether file $1 carries mendrite-pack's marker "KW" in its header: bytes 9-10 of an
# ELF file, 28-29 of a DOS one. Read with the shell's own read, so that a folder of many
# executables starts no process per file; a NUL byte ends a read, and stands as \1.
_mendrite_marked() {
    local LC_ALL=C head= piece want
    {
        while ((${#head} < 30)); do
            want=$((30 - ${#head}))
            IFS= read -r -d '' -n "$want" piece || { head+=$piece; break; }
            head+=$piece
            ((${#piece} < want)) && head+=$'\1'
        done
    } 2>/dev/null <"$1"
    [[ ${head:0:4} == $'\177ELF' && ${head:9:2} == KW || ${head:0:2} == MZ && ${head:28:2} == KW ]]
}

# Files with a patch appended: executables (or .exe files) that carry the marker. Looked
# into only when no .spt file matches, as a folder of programs holds many.
_mendrite_self_contained() {
    local reply path files=() file
    for reply in "${COMPREPLY[@]}"; do
        path=$reply
        __expand_tilde_by_ref path  # compgen leaves ~ as typed
        [[ -d $path ]] || return 0
    done
    mapfile -t files < <(compgen -f -- "$cur")
    for file in "${files[@]}"; do
        path=$file
        __expand_tilde_by_ref path
        [[ -f $path && ( -x $path || $path == *.[eE][xX][eE] ) ]] || continue
        _mendrite_marked "$path" && COMPREPLY+=("$file")
    done
    ((${#COMPREPLY[@]})) && compopt -o filenames 2>/dev/null
    return 0
}

_mendrite() {
    local cur prev words cword
    _init_completion || return
    _mendrite_scan ""
    _mendrite_options "-h -l -y --help --version" && return
    # mendrite reads a patch file from its start; a self-contained patch runs itself.
    if ((_mendrite_free == 0)); then
        _mendrite_spt
    else
        _filedir grf
    fi
}

_mendrite_pack() {
    local cur prev words cword
    _init_completion || return
    _mendrite_scan "eo"
    case $_mendrite_arg_of in
    e)
        _filedir
        local IFS=$'\n' keep=() file
        for file in "${COMPREPLY[@]}"; do
            [[ -d $file || -x $file ]] && keep+=("$file")
        done
        COMPREPLY=("${keep[@]}")
        return
        ;;
    o) _filedir; _mendrite_stdout; return ;;
    esac
    _mendrite_options "-e -f -o -h --help --version" && return
    ((_mendrite_free == 0)) && _mendrite_spt
}

_mendrite_diff() {
    local cur prev words cword
    _init_completion || return
    _mendrite_scan "nop"
    case $_mendrite_arg_of in
    n) return ;;  # a name of the user's own
    o) _mendrite_spt; _mendrite_stdout; return ;;
    p)
        mapfile -t COMPREPLY < <(compgen -W "dos windows" -- "$cur")
        _filedir
        return
        ;;
    esac
    _mendrite_options "-f -n -o -p -h --help --nearest --version" && return
    # OLD is a GRF file; NEW one too, or a folder of pictures, which _filedir offers.
    _filedir grf
}

_mendrite_show() {
    local cur prev words cword
    _init_completion || return
    _mendrite_scan "op"
    case $_mendrite_arg_of in
    o) _filedir -d; return ;;
    p)
        # The built-in palettes, or a palette file of any name.
        mapfile -t COMPREPLY < <(compgen -W "dos windows" -- "$cur")
        _filedir
        return
        ;;
    esac
    _mendrite_options "-o -p -h --help --version" && return
    if ((_mendrite_free == 0)); then
        # A patch, or a GRF file to show whole.
        _filedir '@(spt|grf)'
        _mendrite_self_contained
    elif [[ $_mendrite_first != *.[gG][rR][fF] ]]; then
        _filedir grf
    fi
}

complete -F _mendrite mendrite
complete -F _mendrite_pack mendrite-pack
complete -F _mendrite_diff mendrite-diff
complete -F _mendrite_show mendrite-show
