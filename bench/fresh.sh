#!/usr/bin/env bash
# How fresh live quotes stay (bench/bench_fresh.py): QuoteServer.exe under Wine
# against the local HTTPS replay, 30 and 253 tickers polled every 3 s, markets
# open and closed, with batches, per ticker, and with the batch endpoint gone;
# then 253 tickers with a price stream (a local wss server, Debian's
# python3-websockets, which serves /usr/bin/python3): steady, gone silent and
# back, and refused.
# Runs in a network namespace of its own where the system allows it (the
# replay and the service listen on loopback ports). Extra arguments go to the
# script (--quick: fewer minutes per scenario).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -z "${QUOTARION_BENCH_NETNS:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
    command -v ip >/dev/null && unshare --net true 2>/dev/null; then
    exec env QUOTARION_BENCH_NETNS=1 unshare --net bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
. scripts/common.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target QuoteServer trust_root -j2 >/dev/null
prefix="$root/build/mingw/wineprefix"
export WINEPREFIX="$prefix"
cleanup() {
    wineserver -k 2>/dev/null || true
    quotarion_stop_display
}
trap cleanup EXIT
quotarion_display
# As scripts/test.sh: a prefix made once and a server kept alive, so that no
# background process of Wine holds the script's output open.
scripts/wine-run.sh "$prefix" cmd /c exit >/dev/null 2>&1 || true
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p
WINEDEBUG=-all wine cmd /c exit >/dev/null 2>&1 || true
/usr/bin/python3 bench/bench_fresh.py --exe build/mingw/bin/QuoteServer.exe --prefix "$prefix" \
    --runner "$root/scripts/wine-run.sh" --trust build/mingw/bin/trust_root.exe "$@"
