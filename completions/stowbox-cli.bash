# bash completion for stowbox-cli

# Offers the profile names that start with the word being typed, each as one word of the line: escaped
# ("Mozilla\ Firefox") when typed bare, as is after an opening quote (the quote keeps the blanks).
_stowbox_cli_profiles() {
    local IFS=$'\n' typed=$cur quoted="" name
    if [[ $cur == [\"\']* ]]; then
        quoted=1
        typed=${cur:1}
    fi
    COMPREPLY=()
    for name in $(stowbox-cli profiles 2>/dev/null | cut -f3); do
        [[ $name == "$typed"* ]] || continue
        if [[ -n $quoted ]]; then
            COMPREPLY+=("$name")
        else
            COMPREPLY+=("$(printf '%q' "$name")")
        fi
    done
}

_stowbox_cli() {
    local cur prev words cword
    _init_completion || return

    local commands="profiles backup list restore history prune reg scheduler custom config"
    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local command=${words[1]}
    local action=""
    [[ $cword -ge 3 ]] && action=${words[2]}
    case $prev in
        --profile | --add-profile | --enable | --disable)
            _stowbox_cli_profiles
            return
            ;;
        --log | --add-path)
            _filedir
            return
            ;;
        --output)
            if [[ " ${words[*]} " == *" --incremental "* ]]; then
                _filedir bk
            else
                _filedir -d
            fi
            return
            ;;
        --target-root)
            _filedir -d
            return
            ;;
        --threads | --hourly | --daily | --start | --path | --keep-last | --keep-daily | --keep-weekly | --keep-monthly | --copy-to | --remote)
            return
            ;;
        --weekly)
            COMPREPLY=($(compgen -W "mon tue wed thu fri sat sun" -- "$cur"))
            return
            ;;
    esac

    local options=""
    case $command in
        profiles) options="--details --count --enable --enable-all --disable --json -H --help --version" ;;
        backup) options="--profile --custom --no-custom --incremental --keep-desktop-ini --force --threads --log --copy-to --help --version" ;;
        history) options="--json -H --help --version" ;;
        prune) options="--keep-last --keep-daily --keep-weekly --keep-monthly --remote --dry-run --help --version" ;;
        list) options="--profile --json --raw -H --help --version" ;;
        restore) options="--profile --erase-dirs --no-trash --dry-run --target-root --path --outside-home --threads --help --version" ;;
        reg | scheduler | custom | config)
            if [[ $cword -eq 2 ]]; then
                case $command in
                    reg) options="list get set delete --help --version" ;;
                    scheduler) options="show set items reset --help --version" ;;
                    custom) options="list add-path add-reg remove clear --help --version" ;;
                    config) options="list get set reset --help --version" ;;
                esac
                COMPREPLY=($(compgen -W "$options" -- "$cur"))
                return
            fi
            case $command:$action in
                scheduler:show) options="--json" ;;
                scheduler:set) options="--enable --disable --hourly --daily --weekly --monthly --start --output --incremental --new --keep-last --keep-daily --keep-weekly --keep-monthly --copy-to --prune-remote --notify-success" ;;
                scheduler:items) options="--clear --add-profile --add-custom --add-path" ;;
                reg:set) [[ $cword -eq 5 ]] && options="REG_SZ REG_EXPAND_SZ REG_MULTI_SZ REG_DWORD REG_QWORD REG_BINARY REG_NONE" ;;
                custom:add-path) _filedir; return ;;
                config:list) options="--json" ;;
                config:get | config:set | config:reset)
                    # The setting's name (the first word of each line of config list); a value is free text.
                    [[ $cword -eq 3 ]] && options=$(stowbox-cli config list 2>/dev/null | awk '{print $1}')
                    ;;
            esac
            COMPREPLY=($(compgen -W "$options --help --version" -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
        backup | list | restore) _filedir bk ;;
        history | prune) _filedir -d ;;
    esac
}
complete -F _stowbox_cli stowbox-cli
