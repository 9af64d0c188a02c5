#!/usr/bin/env sh
# The name look-up guard of the test runs (support/lookup_guard.c).
#   lookup_guard_check.sh setup GUARD LOG   shows that the guard refuses and records a
#       real provider's name while letting localhost through, then empties LOG for
#       the run
#   lookup_guard_check.sh check LOG         fails, listing them, when any test of the
#       run looked up a name that leaves this machine
set -eu
mode=$1
if [ "$mode" = setup ]; then
    guard=$2
    log=$3
    probe=$(mktemp)
    trap 'rm -f "$probe"' EXIT
    if QUOTARION_LOOKUP_LOG="$probe" LD_PRELOAD="$guard" getent ahosts finnhub.io >/dev/null 2>&1; then
        echo "lookup guard: finnhub.io was looked up" >&2
        exit 1
    fi
    grep -q '"finnhub.io"' "$probe" || { echo "lookup guard: the refusal was not recorded" >&2; exit 1; }
    QUOTARION_LOOKUP_LOG="$probe" LD_PRELOAD="$guard" getent ahosts localhost >/dev/null \
        || { echo "lookup guard: localhost was refused" >&2; exit 1; }
    [ "$(wc -l <"$probe")" -eq 1 ] || { echo "lookup guard: localhost was recorded" >&2; exit 1; }
    : >"$log"
    echo "lookup guard: ready, recording to $log"
else
    log=$2
    if [ -s "$log" ]; then
        echo "lookup guard: the tests looked up names that leave this machine:" >&2
        cat "$log" >&2
        exit 1
    fi
    echo "lookup guard: no name outside this machine was looked up"
fi
