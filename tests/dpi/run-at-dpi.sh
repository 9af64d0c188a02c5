#!/bin/sh
# Runs a Windows test program at a screen scale: in a Wine prefix of its own whose
# LogPixels is DPI (made on first use by wine-dpi-prefix.sh), on an Xvfb display of
# its own as much larger than 1280 x 1024 as the scale, so the scaled windows fit
# on the screen and screenshots of them show what Wine draws.
# Usage: run-at-dpi.sh PREFIX DPI PROGRAM [ARGS...]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
prefix=$1
dpi=$2
shift 2
"$here/wine-dpi-prefix.sh" "$prefix" "$dpi"
n=170
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do
    n=$((n + 1))
done
Xvfb ":$n" -screen 0 "$((1280 * dpi / 96))x$((1024 * dpi / 96))x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true; kill $xvfb 2>/dev/null || true' EXIT
i=0
while [ ! -e "/tmp/.X11-unix/X$n" ] && [ $i -lt 50 ]; do
    sleep 0.1
    i=$((i + 1))
done
export DISPLAY=":$n" QUOTARION_TEST_DPI="$dpi"
"$root/scripts/wine-run.sh" "$prefix" "$@"
