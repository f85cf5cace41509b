# bash completion for stowboxsch
_stowboxsch() {
    local cur prev words cword
    _init_completion || return
    [[ $cword -eq 1 ]] && COMPREPLY=($(compgen -W "install uninstall --help --version" -- "$cur"))
}
complete -F _stowboxsch stowboxsch
