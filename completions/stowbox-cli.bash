# bash completion for stowbox-cli
_stowbox_cli() {
    local cur prev words cword
    _init_completion || return

    local commands="profiles backup list restore reg scheduler custom"
    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local command=${words[1]}
    case $prev in
        --profile)
            local names
            names=$(stowbox-cli profiles 2>/dev/null | cut -f3)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$names" -- "$cur"))
            return
            ;;
        --log | --output | --add-path)
            _filedir
            return
            ;;
        --target-root)
            _filedir -d
            return
            ;;
    esac

    local options=""
    case $command in
        profiles) options="--details --count --enable --enable-all --disable --json -H --help" ;;
        backup) options="--profile --custom --no-custom --incremental --keep-desktop-ini --log --help" ;;
        list) options="--profile --json -H --help" ;;
        restore) options="--profile --erase-dirs --dry-run --target-root --help" ;;
        reg) options="list get set delete --help" ;;
        scheduler) options="show set items reset --help" ;;
        custom) options="list add-path add-reg remove clear --help" ;;
    esac
    if [[ $cur == -* || $command == reg || $command == scheduler || $command == custom ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
        backup | list | restore) _filedir bk ;;
    esac
}
complete -F _stowbox_cli stowbox-cli
