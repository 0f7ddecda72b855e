#!/usr/bin/env bash
# The bash completion offers the commands, each command's options and the
# options of every command as pngfilter --help lists them, the values of
# --format and --inflater, and file names; with bash-completion's helpers
# loaded and without them.
#
#   completion_test.sh TOOL COMPLETION
set -uo pipefail

tool=$(realpath "$1") completion=$(realpath "$2")
"$tool" --help >/dev/null || { echo "completion_test: $tool --help fails" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch photo.png photo.txt libother.so
mkdir pictures

status=0
complete_words() {  # WORDS...: runs the completion for the last word (may be empty) into COMPREPLY
    COMP_WORDS=("$tool" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _pngfilter
}
check() {  # WANT WORDS...: completing the last word (may be empty) offers WANT
    local want=$1
    shift
    complete_words "$@"
    local got=""
    ((${#COMPREPLY[@]} == 0)) ||
        got=$(printf '%s\n' "${COMPREPLY[@]}" | sed 's:/$::' | sort -u | tr '\n' ' ')
    if [[ "$got" != "$want" ]]; then
        echo "completion_test ($mode): pngfilter $* <TAB> offers '$got', not '$want'" >&2
        status=1
    fi
}
check_has() {  # WANT WORDS...: as check, but WANT need only be among the offers
    local want=$1
    shift
    complete_words "$@"
    local word
    for word in $want; do
        grep -qx -- "$word" <<<"$(printf '%s\n' "${COMPREPLY[@]}")" || {
            echo "completion_test ($mode): pngfilter $* <TAB> offers '${COMPREPLY[*]}', without '$word'" >&2
            status=1
        }
    done
}
words() { tr ' ' '\n' <<<"$*" | sed '/^$/d' | sort -u | tr '\n' ' '; }

# What --help lists: the commands, and each one's options with every command's:
# every word of their lines that is an option, wherever it stands (the first,
# or another name in "(also --jobs N)", "(-q: ...)"), so that no name of an
# option goes unoffered.
commands=$("$tool" --help | awk '/^Commands:/ { f = 1; next } /^[^ ]/ { f = 0 } f && /^  [a-z]/ { print $1 }')
# shellcheck disable=SC2016 # an awk program
options_in='{ for (i = 1; i <= NF; i++) { w = $i; gsub(/^[(]|[),;:]+$/, "", w); if (w ~ /^-[a-zA-Z]$|^--[a-z][-a-z]*$/) print w } }'
common=$("$tool" --help | awk '/^Options:/ { f = 1; next } /^[^ ]/ { f = 0 } f '"$options_in")

run_cases() {
    mode=$1
    unset _pngfilter_help_read
    # shellcheck disable=SC1090
    source "$completion"
    check "$(words "$commands")" ""
    local command own
    for command in $commands; do
        own=$("$tool" --help | awk -v c="$command" '/^Commands:/ { f = 1; next } /^[^ ]/ { f = 0 }
            f && /^  [a-z]/ { in_c = ($1 == c) } f && in_c '"$options_in")
        check "$(words "$common $own")" "$command" "-"
    done
    check "$(words "$common")" "-"
    check "$(words "$commands")" help ""
    check "pam pgm png ppm " render photo.png out.png --format ""
    check_has "isal zlib" info --inflater ""
    check "zlib " info --inflater z
    check "" info --rows-per-call ""
    check "libother.so pictures " --module ""
    check "photo.png photo.txt " info photo
    check "photo.png " render photo.png photo.p
    check "pictures " dump pic
}

run_cases "without bash-completion"
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
    # shellcheck disable=SC1091
    source /usr/share/bash-completion/bash_completion
    run_cases "with bash-completion"
fi
((status == 0)) && echo "completion_test: commands, options, values and file names offered"
exit "$status"
