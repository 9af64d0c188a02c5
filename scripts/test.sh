#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
# the pure logic natively (with sanitizers), then the Windows test programs and
# the Windows packages under Wine, then the same Windows test programs built by
# the second compiler (Clang with lld; the packages are made from the GCC build
# only, so their tests run once).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/common.sh

if [ "${1:-}" != "--run-only" ]; then
    scripts/setup.sh
    quotarion_build_host
    quotarion_build
    quotarion_build_clang
    # The Windows packages, which the package tests unpack and install, and a
    # newer build of them (build number 1) for the upgrade test.
    scripts/package.sh
    scripts/package.sh --build-dir build/mingw-next --build-number 1 --out build/dist-next

    # From here on nothing needs the network. Where the system allows it (as
    # root), the tests run in a network namespace of their own: every connection
    # they make stays on a loopback only they have, port 80 is theirs even while
    # the user's own service holds it, and the service test that needs a
    # non-loopback address of this machine can add one there.
    if [ -z "${QUOTARION_TEST_NETNS:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
        command -v ip >/dev/null && unshare --net true 2>/dev/null; then
        exec env QUOTARION_TEST_NETNS=1 unshare --net bash -c 'ip link set lo up && exec "$0" --run-only' "$root/scripts/test.sh"
    fi
fi

prefixes=("$root/build/mingw/wineprefix" "$root/build/clang/wineprefix")
cleanup() {
    for prefix in "${prefixes[@]}"; do
        WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    done
    quotarion_stop_display
}
trap cleanup EXIT
quotarion_display
# Each build's Wine prefix is made ready before its tests, and its server kept
# alive while they run: each test program then starts in a fraction of a second,
# and no background process of Wine outlives a test while holding ctest's output
# open.
# The server alone is not enough: once no program of the prefix runs, Wine ends
# its desktop and services within seconds, and the next test program starts
# them again, with its own output, while they may still be going down. So one
# idle program (cmd.exe reading a pipe nobody writes) runs in the prefix while
# its tests run, and the server's stop afterwards ends it.
# Only one build's prefix is alive at a time: each prefix has its own virtual
# desktop, a window as large as the display, and two of them alive at once lie
# on each other, so a test reading the screen would see the other desktop.
keep_prefix() {
    local prefix=$1 idle
    scripts/wine-run.sh "$prefix" cmd /c exit >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -p
    idle=$(mktemp -u)
    mkfifo "$idle"
    exec 7<>"$idle"
    WINEPREFIX="$prefix" WINEDEBUG=-all wine cmd.exe <&7 >/dev/null 2>&1 &
    exec 7<&-
    rm -f "$idle"
    WINEPREFIX="$prefix" WINEDEBUG=-all wine cmd /c exit >/dev/null 2>&1 || true
}
end_prefix() {
    WINEPREFIX="$1" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$1" wineserver -w >/dev/null 2>&1 || true
}

status=0
ctest --preset host || status=1
keep_prefix "${prefixes[0]}"
ctest --preset mingw || status=1
end_prefix "${prefixes[0]}"
keep_prefix "${prefixes[1]}"
ctest --preset clang -E '^package_' || status=1
end_prefix "${prefixes[1]}"
exit $status
