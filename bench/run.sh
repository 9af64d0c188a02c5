#!/usr/bin/env bash
# Runs the benchmarks and prints each figure as a ratio to a baseline measured in
# the same run: the parsers natively (optimised, no sanitizers) and under Wine,
# the engine (timer pass, socket layer, memory of the I/O thread) under Wine, the
# quote service's answers from the live cache against the simulated market, the
# processes (QuoteServer.exe against nginx, a quote cycle's round trip, idle
# processor time against a blank window; bench/process.sh), and how fresh live
# quotes stay within the provider's budget (bench/fresh.sh, against per-ticker
# requests measured in the same run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# The process benchmarks listen on loopback ports, port 80 among them: where the
# system allows it they run in a network namespace of their own, so that nothing
# else on the machine is disturbed (and nothing disturbs them).
if [ -z "${QUOTARION_BENCH_NETNS:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
    command -v ip >/dev/null && unshare --net true 2>/dev/null; then
    exec env QUOTARION_BENCH_NETNS=1 unshare --net bash -c 'ip link set lo up && exec "$0"' "$0"
fi
scripts/setup.sh
scripts/bench-setup.sh

cmake -S . -B build/bench-host -DCMAKE_BUILD_TYPE=Release -DQUOTARION_SANITIZE=OFF -DQUOTARION_TESTS=OFF >/dev/null
cmake --build build/bench-host --target bench_parsers -j "$(nproc)" >/dev/null
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target Quotarion QuoteServer bench_parsers bench_engine bench_live bench_window \
    bench_cycle bench_blocking_server -j "$(nproc)" >/dev/null

# The tests' name look-up guard: the benchmarks, too, never look up a name that
# leaves this machine; one that tries is refused, recorded and fails the run.
if cmake --build --preset mingw --target lookup_guard >/dev/null 2>&1 &&
    [ -f build/mingw/test-tools/lookup_guard.so ]; then
    export LD_PRELOAD="$root/build/mingw/test-tools/lookup_guard.so"
    export QUOTARION_LOOKUP_LOG="$root/build/mingw/bench-lookups.log"
    : >"$QUOTARION_LOOKUP_LOG"
    trap 'sh "$root/tests/lookup_guard_check.sh" check "$QUOTARION_LOOKUP_LOG" || exit 1' EXIT
fi

prefix="$root/build/mingw/wineprefix"
echo "== parsers, native"
build/bench-host/bin/bench_parsers
echo "== parsers, Windows build under Wine"
(cd build/mingw/bin && "$root/scripts/wine-run.sh" "$prefix" ./bench_parsers.exe)
echo "== engine, Windows build under Wine"
(cd build/mingw/bin && "$root/scripts/wine-run.sh" "$prefix" ./bench_engine.exe)
echo "== quote service, live cache against the simulated market, under Wine"
(cd build/mingw/bin && "$root/scripts/wine-run.sh" "$prefix" ./bench_live.exe)
echo "== quote service, quote cycle and idle processor time (processes under Wine)"
bench/process.sh
echo "== live quotes' freshness: QuoteServer.exe against a local HTTPS replay (bench/fresh.sh)"
bench/fresh.sh
