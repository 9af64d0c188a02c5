#!/usr/bin/env bash
# Start-up time and idle processor time of Quotarion at 96 DPI, each as a ratio to
# another build of it measured in the same run, turn about (for a change that must
# cost nothing, such as scaling for the screen: the other build is the one before).
# Usage: bench/startup.sh BASELINE_BIN [RUNS]
#   BASELINE_BIN  folder holding the other build's Quotarion.exe and sqlite3.dll
#   RUNS          starts of each build (default 9)
# Start-up: from starting the process until its window lists the three stored
# stocks (seen by window_probe, polled; the same delay for both builds). Idle: the
# processor time the process then takes over QUOTARION_BENCH_IDLE seconds
# (default 10), with no quote service answering. Run it through
# /work/tools/isolated.sh or in a network namespace of its own: it uses port 80.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/common.sh
baseline=$(cd "$1" && pwd)
runs=${2:-9}
idleSeconds=${QUOTARION_BENCH_IDLE:-10}
current="$root/build/mingw/bin"
probe="$root/build/mingw/test-tools/window_probe.exe"
work=$(mktemp -d)
prefix="$work/prefix"
cleanup() {
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    quotarion_stop_display
    rm -rf "$work"
}
trap cleanup EXIT
quotarion_display
export WINEPREFIX="$prefix" WINEDEBUG=-all
scripts/wine-run.sh "$prefix" cmd /c exit >/dev/null 2>&1 || true
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p

for kind in baseline current; do
    src=$baseline
    [ $kind = current ] && src=$current
    mkdir -p "$work/$kind"
    cp "$src/Quotarion.exe" "$src/sqlite3.dll" "$probe" "$work/$kind/"
done

cpu_us() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%d\n", ns / 1000 }'
}
now_ms() { date +%s%3N; }

# One start of a build: prints start-up milliseconds and idle processor microseconds.
measure() {
    local dir="$work/$1" start pid up i
    rm -f "$dir/quotarion.db"
    sqlite3 "$dir/quotarion.db" "create table stocks (iKey INTEGER PRIMARY KEY, ticker TEXT);
        insert into stocks (iKey,ticker) values (NULL,'GOOG'),(NULL,'MSFT'),(NULL,'AAPL');"
    start=$(now_ms)
    (cd "$dir" && exec wine ./Quotarion.exe) >/dev/null 2>&1 &
    for i in $(seq 1 600); do
        [ "$(cd "$dir" && wine ./window_probe.exe rows "Quotarion v1.2" 2>/dev/null | wc -l)" -ge 3 ] && break
    done
    up=$(( $(now_ms) - start ))
    pid=""
    for i in $(seq 1 50); do
        pid=$(pgrep -f "Quotarion.exe" | while read -r p; do
            case "$(readlink "/proc/$p/exe" 2>/dev/null)" in */wine*) ;; *) continue ;; esac
            tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix" && echo "$p" && break
        done)
        [ -n "$pid" ] && break
        sleep 0.1
    done
    local before after
    before=$(cpu_us "$pid")
    sleep "$idleSeconds"
    after=$(cpu_us "$pid")
    (cd "$dir" && wine ./window_probe.exe command "Quotarion v1.2" 40010) >/dev/null 2>&1 || true
    for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    echo "$up $((after - before))"
}

# Turn about, the first build of each round alternating, so neither always
# starts right after the other has ended; medians, so one slow start of Wine
# does not decide.
: > "$work/baseline.txt"
: > "$work/current.txt"
for r in $(seq 1 "$runs"); do
    order="baseline current"
    [ $((r % 2)) = 0 ] && order="current baseline"
    for kind in $order; do
        read -r up idle < <(measure $kind)
        echo "run $r $kind: start-up $up ms, idle $idle us over ${idleSeconds} s"
        echo "$up $idle" >> "$work/$kind.txt"
    done
done
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
bu=$(cut -d' ' -f1 "$work/baseline.txt" | median)
cu=$(cut -d' ' -f1 "$work/current.txt" | median)
bi=$(cut -d' ' -f2 "$work/baseline.txt" | median)
ci=$(cut -d' ' -f2 "$work/current.txt" | median)
awk -v bu="$bu" -v cu="$cu" -v bi="$bi" -v ci="$ci" 'BEGIN {
    printf "start-up (median): %.0f ms against %.0f ms, ratio %.3f\n", cu, bu, cu / bu
    printf "idle (median): %.0f us against %.0f us, ratio %.3f\n", ci, bi, (bi ? ci / bi : 0)
}'
