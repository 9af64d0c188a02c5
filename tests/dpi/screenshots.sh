#!/usr/bin/env bash
# Screenshots of Quotarion as a user sees it at one screen scale: the main window
# with three stocks (no quote service, so the cells stay empty and every run looks
# the same), then the About box, then the add-stock dialog.
# Usage: tests/dpi/screenshots.sh BIN_DIR DPI OUT_PREFIX [WORK_DIR]
#   BIN_DIR     folder holding Quotarion.exe and sqlite3.dll
#   DPI         96, 120, 144, 192, ...: Wine's LogPixels, set in a fresh prefix
#   OUT_PREFIX  the pictures are OUT_PREFIX-main.png, -about.png and -add.png
# It starts an Xvfb of its own, as much larger than 1280 x 1024 as the scale (or
# of QUOTARION_TEST_SCREEN, WIDTHxHEIGHT), and needs window_probe.exe
# (QUOTARION_PROBE, default build/mingw/test-tools/).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/common.sh"
bin=$(cd "$1" && pwd)
dpi=$2
out=$3
work=${4:-$(mktemp -d)}
probe=${QUOTARION_PROBE:-$root/build/mingw/test-tools/window_probe.exe}
screen=${QUOTARION_TEST_SCREEN:-$((1280 * dpi / 96))x$((1024 * dpi / 96))}
prefix="$work/prefix-$dpi-$screen"
run() { "$root/scripts/wine-run.sh" "$prefix" "$@"; }

quotarion_xvfb "$screen"

"$root/tests/dpi/wine-dpi-prefix.sh" "$prefix" "$dpi" "$screen"
export WINEPREFIX="$prefix"
wineserver -p

app="$work/app-$dpi"
rm -rf "$app"
mkdir -p "$app"
cp "$bin/Quotarion.exe" "$bin/sqlite3.dll" "$app/"
cp "$probe" "$app/"
sqlite3 "$app/quotarion.db" \
    "create table stocks (iKey INTEGER PRIMARY KEY, ticker TEXT);
     insert into stocks (iKey,ticker) values (NULL,'GOOG'),(NULL,'MSFT'),(NULL,'AAPL');"

title="Quotarion v1.2"
(cd "$app" && exec "$root/scripts/wine-run.sh" "$prefix" ./Quotarion.exe) >/dev/null 2>&1 &
app_pid=$!
cleanup() {
    kill "$app_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    quotarion_stop_display
}
trap cleanup EXIT

# Polls window_probe until it succeeds (the window is there) or 60 s pass.
until_probe() {
    local i
    for i in $(seq 1 300); do
        (cd "$app" && run ./window_probe.exe "$@") >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    echo "screenshots: window_probe $* never succeeded" >&2
    return 1
}
# Saves the screen once two captures a moment apart agree: the windows have
# finished painting and Wine has handed every pixel to the X server.
settled_screenshot() {
    local previous="" current i
    for i in $(seq 1 100); do
        current=$(xwd -root -silent -display "$DISPLAY" | md5sum)
        [ "$current" = "$previous" ] && break
        previous=$current
        sleep 0.2
    done
    quotarion_screenshot "$1"
}

until_probe has "$title" SysListView32
# The rows are there once the store's tickers are listed.
for i in $(seq 1 100); do
    [ "$(cd "$app" && run ./window_probe.exe rows "$title" 2>/dev/null | wc -l)" -ge 3 ] && break
    sleep 0.2
done
settled_screenshot "$out-main.png"

until_probe command "$title" 40005   # About
until_probe has "About Quotarion" Static
settled_screenshot "$out-about.png"
until_probe command "About Quotarion" 2   # Close

until_probe command "$title" 40006   # Tools > Add Stock
until_probe has "Add new stock" Edit
settled_screenshot "$out-add.png"
until_probe command "Add new stock" 2   # Cancel
until_probe command "$title" 40010   # Exit
wait "$app_pid" 2>/dev/null || true
