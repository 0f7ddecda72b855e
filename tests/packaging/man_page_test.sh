#!/usr/bin/env bash
# The manual page describes the commands and options that pngfilter --help
# lists, each with the same owner (one command, or every command) and the
# values --help lists for it, and renders without groff warnings.
#
#   man_page_test.sh TOOL MANPAGE
set -euo pipefail

tool=$1 page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --help: "  COMMAND ..." under Commands:, its options indented below it;
# the options of every command under Options:. One line each: NAME OWNER.
"$tool" --help | awk '
    /^Commands:/ { section = "commands"; next }
    /^Options:/ { section = "options"; next }
    /^[^ ]/ { section = "" }
    section == "commands" && /^  [a-z]/ { command = $1; print "command", command; next }
    section == "commands" && /^ +-[-a-zA-Z]/ { print $1, command; next }
    section == "options" && /^ +-[-a-zA-Z]/ { print $1, "every" }' | sort >"$work/help"

# The page: .TP items under COMMANDS; under OPTIONS, each .TP item with its
# owner in "(COMMAND)" on the next line, or every command.
sed 's/\\-/-/g' "$page" | awk '
    /^\.SH / { section = $2; next }
    prev == ".TP" && section == "COMMANDS" { print "command", $2 }
    prev == ".TP" && section == "OPTIONS" && $2 ~ /^-/ { option = $2; owner = "every"; pending = 1; prev = $0; next }
    pending { if ($1 == ".RB" && $2 == "(") owner = $3; print option, owner; pending = 0 }
    { prev = $0 }' | sort >"$work/page"

status=0
while read -r name owner; do
    if ! grep -qE -- "^$name " "$work/page"; then
        echo "man_page_test: pngfilter --help lists $name ($owner), docs/pngfilter.1 does not:" \
            "add it under $([[ $name == command ]] && echo COMMANDS || echo OPTIONS)" >&2
        status=1
    elif ! grep -qx -- "$name $owner" "$work/page"; then
        echo "man_page_test: $name belongs to $owner in pngfilter --help but to" \
            "$(grep -E -- "^$name " "$work/page" | cut -d' ' -f2) in docs/pngfilter.1" >&2
        status=1
    fi
done < <(grep -v '^command ' "$work/help")
while read -r name owner; do
    grep -qE -- "^$name " "$work/help" && continue
    echo "man_page_test: docs/pngfilter.1 describes $name ($owner), pngfilter --help does" \
        "not: drop it from the page or add it to the usage text" >&2
    status=1
done < <(grep -v '^command ' "$work/page")
# The values --help lists for an option ("--format FMT  png, pam, ppm or
# pgm ..."), each named in the page's item of that option.
"$tool" --help | sed -nE 's/^ +(-[-a-zA-Z0-9]+) [A-Z][A-Z.]* +([a-z0-9]+(, [a-z0-9]+)* or [a-z0-9]+)([ (;]|$).*/\1 \2/p' |
    sed 's/,//g; s/ or / /' >"$work/values"
while read -r name values; do
    item=$(sed 's/\\-/-/g' "$page" | awk -v o="$name" '
        /^\.(TP|SS|SH)/ { if (inside) done = 1; if ($0 ~ /^\.TP/) next_is_item = 1; next }
        done { next }
        next_is_item { inside = ($2 == o); next_is_item = 0; next }
        inside { print }' | sed -E 's/^\.[A-Z]+ //; s/\\f[A-Z]//g')
    for value in $values; do
        grep -qw -- "$value" <<<"$item" || {
            echo "man_page_test: pngfilter --help lists the value $value of $name," \
                "docs/pngfilter.1 does not name it in the item of $name" >&2
            status=1
        }
    done
done <"$work/values"
# The commands, both ways.
diff <(grep '^command ' "$work/help" | cut -d' ' -f2 | sort) \
    <(grep '^command ' "$work/page" | cut -d' ' -f2 | sort) \
    >"$work/commands.diff" || {
    sed -n 's/^< /man_page_test: a command of --help missing in docs\/pngfilter.1: /p;
             s/^> /man_page_test: a command of docs\/pngfilter.1 missing in --help: /p' \
        "$work/commands.diff" >&2
    status=1
}

if command -v groff >/dev/null; then
    groff -man -Tutf8 -ww -z "$page" 2>"$work/groff.log" || true
    if [[ -s "$work/groff.log" ]]; then
        sed 's/^/man_page_test: groff: /' "$work/groff.log" >&2
        status=1
    fi
fi
((status == 0)) && echo "man_page_test: $(grep -vc '^command ' "$work/help") options and" \
    "$(grep -c '^command ' "$work/help") commands, the same in --help and the page"
exit "$status"
