#!/usr/bin/env bash
# A real window on an X server: Xvfb, the xcb platform, window_viewer showing
# an interlaced RGBA image read through the plugin, its picture taken from
# the screen and compared with the image. Xvfb is always stopped.
#
#   window_test.sh VIEWER MAKE_SAMPLE_PNG PLUGIN_PATH SCREENSHOT.png
set -euo pipefail

viewer=$1 make_sample=$2 plugin_path=$3 screenshot=$4
work=$(mktemp -d)
xvfb_pid=
cleanup() {
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$make_sample" "$work/sample.png" --interlace
mkdir -m 700 "$work/runtime"

# Xvfb picks a free display and writes its number to the descriptor given.
timeout 60 Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
if [[ ! -s $work/display ]]; then
    echo "window_test: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
display=:$(head -n 1 "$work/display")

status=0
XDG_RUNTIME_DIR=$work/runtime DISPLAY=$display QT_QPA_PLATFORM=xcb QT_PLUGIN_PATH=$plugin_path \
    timeout 30 "$viewer" "$work/sample.png" "$screenshot" || status=$?
if ((status == 0)); then
    echo "window_test: the window on $display shows the image; screenshot $screenshot"
fi
exit "$status"
