#!/usr/bin/env bash
# Which folder of the module may include which (the README's "Inside the
# module"): platform/ nothing of the others; png/ and decode/ of filter/ only
# the calls of the host's routines; png/ nothing of decode/; filter/ all of
# them. Of include/ the module takes only the C interface.
#
#   include_rules_test.sh SOURCE
set -euo pipefail

cd "$1/src"
status=0
while IFS=: read -r file line text; do
    target=$(sed -nE 's/^#include "([^"]+)".*/\1/p' <<<"$text")
    [[ -n "$target" ]] || continue
    from=${file%%/*}
    allowed=0
    case "$target" in
        pngfilter/host_interface.h) allowed=1 ;;
        pngfilter/*) ;;
        "$from"/*) allowed=1 ;;
        platform/*) [[ $from != platform ]] && allowed=1 ;;
        filter/host_stream_calls.h | filter/output_routines.h)
            [[ $from == png || $from == decode ]] && allowed=1 ;;
        png/*) [[ $from == decode || $from == filter ]] && allowed=1 ;;
        decode/*) [[ $from == filter ]] && allowed=1 ;;
    esac
    if ((!allowed)); then
        echo "include_rules_test: src/$file:$line includes $target, which $from/ may not include" >&2
        status=1
    fi
done < <(grep -rn '^#include "' --include='*.h' --include='*.cpp' .  | sed 's:^\./::')
((status == 0)) && echo "include_rules_test: every include of src/ keeps to the folders' rules"
exit "$status"
