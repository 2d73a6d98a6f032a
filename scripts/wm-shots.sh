#!/usr/bin/env bash
# The message boxes under a real window manager: the window manager with its
# default settings on a virtual display of its own, and the boxes' screenshot
# test on Qt's X11 platform. Each box's shot is the whole screen with the
# title bar the window manager drew, saved as
# BUILD/wm-shots/WM/MessageBox-xcb-N.png, so a caption the title bar cuts can
# be seen there.
#
#   scripts/wm-shots.sh BUILD WM      (WM: openbox or icewm)
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD-FOLDER openbox|icewm" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
wm=$2
case $wm in
    openbox | icewm) ;;
    *)
        echo "wm-shots: unknown window manager \"$wm\" (openbox or icewm)" >&2
        exit 2
        ;;
esac
shots="$build/wm-shots/$wm"
rm -rf "$shots"
mkdir -p "$shots"

# The virtual display: Xvfb picks a free display number itself and writes it
# out, so runs side by side never share one; it is open once xprop reaches it.
# Without -noreset the server starts over when xprop leaves, and a window
# manager that connects just then is turned away.
work=$(mktemp -d /tmp/parvane-wm.XXXXXX)
xvfb=
wm_pid=
stop() {
    for pid in $wm_pid $xvfb; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap stop EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
open=
for _ in $(seq 300); do
    if [ -s "$work/display" ]; then
        DISPLAY=":$(tr -d '\n' <"$work/display")"
        export DISPLAY
        if xprop -root >/dev/null 2>&1; then open=1; break; fi
    fi
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$open" ]; then
    echo "wm-shots: Xvfb did not open a display (${DISPLAY:-none}):" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi

# No settings of the user's: each window manager with its own defaults.
mkdir -p "$work/config"
case $wm in
    openbox) XDG_CONFIG_HOME=$work/config openbox --sm-disable >"$shots/wm.log" 2>&1 & ;;
    icewm) ICEWM_PRIVCFG=$work/config icewm >"$shots/wm.log" 2>&1 & ;;
esac
wm_pid=$!
up=
for _ in $(seq 300); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then up=1; break; fi
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$up" ]; then
    echo "wm-shots: $wm did not come up on $DISPLAY:" >&2
    cat "$shots/wm.log" "$work/xvfb.log" >&2
    exit 1
fi

rm -f "$build"/MessageBox-xcb-*.png
status=0
PARVANE_TEST_QPA=xcb "$build/gui_tests" --gtest_filter=MessageBoxes.TheRealBoxSpeaksRussianAndFitsItsCaption ||
    status=$?
for shot in "$build"/MessageBox-xcb-*.png; do
    [ -e "$shot" ] && mv "$shot" "$shots/"
done
if [ "$status" -ne 0 ]; then
    echo "wm-shots: the message boxes failed under $wm; the screens are in $shots" >&2
    exit "$status"
fi
echo "wm-shots: $wm: the screens are in $shots"
