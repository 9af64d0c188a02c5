#!/bin/sh
# Makes PREFIX a Wine prefix whose screen has DPI logical pixels per inch (Wine's
# LogPixels, for the user and for the machine), the way scripts/wine-run.sh makes
# its own prefixes otherwise. Safe to run again on the same prefix.
# Usage: wine-dpi-prefix.sh PREFIX DPI [WIDTHxHEIGHT]
#   WIDTHxHEIGHT  the virtual desktop's size; by default as much larger than
#                 1280 x 1024 as the scale, so the window fits on it as at 96 DPI
set -e
prefix=$1
dpi=$2
screen=${3:-$((1280 * dpi / 96))x$((1024 * dpi / 96))}
root=$(cd "$(dirname "$0")/../.." && pwd)
marker="$prefix/.quotarion-dpi-$dpi-$screen"
[ -f "$marker" ] && exit 0
export WINEPREFIX="$prefix" WINEDEBUG=-all
"$root/scripts/wine-run.sh" "$prefix" cmd /c exit >/dev/null 2>&1 || true
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' /v LogPixels \
    /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$screen" /f >/dev/null 2>&1
# The setting is read when Wine starts: stop this prefix's server so the next program sees it.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
touch "$marker"
