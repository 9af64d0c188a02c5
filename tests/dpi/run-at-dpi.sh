#!/usr/bin/env bash
# Runs a Windows test program at a screen scale: in a Wine prefix of its own whose
# LogPixels is DPI (made on first use by wine-dpi-prefix.sh), on an Xvfb display of
# its own as much larger than 1280 x 1024 as the scale, so the scaled windows fit
# on the screen and screenshots of them show what Wine draws. QUOTARION_TEST_SCREEN
# (WIDTHxHEIGHT) gives the screen another size; the program sees it in the same
# variable, and the prefix must have been made with it (one prefix per size).
# Usage: run-at-dpi.sh PREFIX DPI PROGRAM [ARGS...]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
prefix=$1
dpi=$2
shift 2
screen=${QUOTARION_TEST_SCREEN:-$((1280 * dpi / 96))x$((1024 * dpi / 96))}
"$here/wine-dpi-prefix.sh" "$prefix" "$dpi" "$screen"
. "$root/scripts/common.sh"
quotarion_xvfb "$screen"
trap 'WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true; quotarion_stop_display' EXIT
export QUOTARION_TEST_DPI="$dpi"
"$root/scripts/wine-run.sh" "$prefix" "$@"
