# bash completion for isokit: subcommands, their options, and files where files go.

# COMPREPLY from compgen's words, one a line: a name with spaces or '*' stays one word.
_isokit_reply() {
    mapfile -t COMPREPLY < <(compgen "$@")
}

_isokit() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    fi

    local commands="ls du extract cat info check build mount umount"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done

    local options
    case $command in
        "") options="-h --help -V --version" ;;
        ls) options="-h --help -R --recursive -l --long --json -0 --null --iso-names" ;;
        du) options="-h --help --json --iso-names" ;;
        extract) options="-h --help -C --directory -f --force -q --quiet -j --jobs --iso-names" ;;
        cat) options="-h --help --iso-names" ;;
        info|check) options="-h --help --json --iso-names" ;;
        build) options="-h --help -o --output --no-joliet --volume-id --app-id --no-version-suffix --strict-names --exclude --follow-symlinks -q --quiet -j --jobs --sync --no-sync" ;;
        mount) options="-h --help -f --foreground --iso-names -o" ;;
        umount) options="-h --help" ;;
    esac

    case $prev in
        -C|--directory) _isokit_reply -d -- "$cur"; return ;;
        -o) if [[ $command == mount ]]; then
                _isokit_reply -W "allow_other allow_root" -- "$cur"
            else
                _isokit_reply -f -- "$cur"
            fi
            return ;;
        --output) _isokit_reply -f -- "$cur"; return ;;
        --volume-id|--app-id|--exclude) COMPREPLY=(); return ;;
    esac

    if [[ $cur == -* ]]; then
        _isokit_reply -W "$options" -- "$cur"
    elif [[ -z $command ]]; then
        _isokit_reply -W "$commands" -- "$cur"
    elif [[ $command == build || $command == umount ]]; then
        _isokit_reply -d -- "$cur"
    elif [[ $command == mount ]]; then
        # IMAGE, then the directory to mount it on.
        local operands=0
        for ((i = i + 1; i < cword; i++)); do
            case ${words[i]} in
                -o) ((i++)) ;;
                -*) ;;
                *) ((operands++)) ;;
            esac
        done
        if ((operands == 0)); then _isokit_reply -f -- "$cur"; else _isokit_reply -d -- "$cur"; fi
    else
        _isokit_reply -f -- "$cur"
    fi
}
complete -o filenames -F _isokit isokit
