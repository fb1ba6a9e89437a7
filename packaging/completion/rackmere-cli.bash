# Bash completion for rackmere-cli: its commands, each command's options, the formats of
# export and import, and file names where a command takes a file. Installed as
# bash-completion/completions/rackmere-cli, loaded when rackmere-cli is first completed; it
# needs nothing but bash itself.

_rackmere_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="create list show export import backup restore copy check optimize help"
    local command= i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        -f | --file) ((i++)) ;;
        -*) ;;
        *)
            command=${COMP_WORDS[i]}
            break
            ;;
        esac
    done

    COMPREPLY=()
    case $prev in
    -f | --file | -o | --output)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --format)
        if [[ $command == import ]]; then
            mapfile -t COMPREPLY < <(compgen -W "json csv csv-services" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "text json csv csv-services ssh-config hosts ansible" -- "$cur")
        fi
        return
        ;;
    --keep | --id)
        return
        ;;
    esac

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "-f --file -h --help -V --version" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        fi
        return
    fi

    local options="-f --file -h --help"
    case $command in
    list) options+=" --json" ;;
    show) options+=" --json --id" ;;
    export) options+=" --format -o --output --safe-for-spreadsheets" ;;
    import) options+=" --format --dry-run --update --skip-existing" ;;
    backup) options+=" --keep" ;;
    copy) options+=" --replace" ;;
    help)
        mapfile -t COMPREPLY < <(compgen -W "${commands% help}" -- "$cur")
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    case $command in
    create | import | backup | restore | copy)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        ;;
    esac
}
complete -F _rackmere_cli rackmere-cli
