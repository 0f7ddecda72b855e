#!/usr/bin/env bash
# When an installation (or the uninstall target) runs ldconfig: only for
# root, without DESTDIR, when the library folder is one that the dynamic
# linker searches, as `ldconfig -v` lists them (also when reached through a
# symbolic link). Stand-ins for id and ldconfig on PATH give the user and the
# folder list; packaging/ldconfig.cmake decides.
#
#   ldconfig_test.sh SOURCE
set -euo pipefail

source=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/linker/lib" "$work/other/lib"
ln -s "$work/linker" "$work/link"
printf '#!/bin/sh\necho "$STAND_IN_UID"\n' >"$work/bin/id"
cat >"$work/bin/ldconfig" <<'STAND_IN'
#!/bin/sh
if [ "$1" = -v ]; then
    printf '%s: (from stand-in.conf:1)\n\tlibz.so.1 -> libz.so.1.2.13\n/lib: (from <builtin>:0)\n' "$STAND_IN_FOLDER"
    exit 0
fi
echo "ldconfig $*" >>"$STAND_IN_LOG"
STAND_IN
chmod +x "$work/bin/id" "$work/bin/ldconfig"
cat >"$work/run.cmake" <<STAND_IN
cmake_minimum_required(VERSION 3.25)
include("$source/packaging/ldconfig.cmake")
pngfilter_ldconfig("\${LIBDIR}")
STAND_IN

status=0
# case | library folder | DESTDIR | uid | ldconfig runs
cases=(
    "root, a folder of the linker|$work/linker/lib||0|yes"
    "root, that folder through a link|$work/link/lib||0|yes"
    "root, another folder|$work/other/lib||0|no"
    "root, staged with DESTDIR|$work/linker/lib|$work/stage|0|no"
    "not root|$work/linker/lib||1000|no"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r what libdir destdir uid want <<<"$entry"
    rm -f "$work/ldconfig.log"
    if ! PATH="$work/bin:$PATH" STAND_IN_UID=$uid STAND_IN_FOLDER="$work/linker/lib" \
        STAND_IN_LOG="$work/ldconfig.log" DESTDIR=$destdir \
        cmake -DLIBDIR="$libdir" -P "$work/run.cmake" >"$work/out.log" 2>&1; then
        cat "$work/out.log" >&2
        echo "ldconfig_test: $what: the script failed" >&2
        status=1
        continue
    fi
    got=no
    [[ -f "$work/ldconfig.log" ]] && got=yes
    if [[ $got != "$want" ]]; then
        echo "ldconfig_test: $what: ldconfig ran: $got, expected $want" >&2
        status=1
    elif [[ $got == yes && $(cat "$work/ldconfig.log") != "ldconfig " ]]; then
        echo "ldconfig_test: $what: ran as '$(cat "$work/ldconfig.log")', not as plain ldconfig" >&2
        status=1
    fi
done
((status == 0)) && echo "ldconfig_test: ${#cases[@]} cases"
exit "$status"
