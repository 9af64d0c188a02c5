# Shared by the run and test commands: configure and build, and an X display.
# Source it; it expects $root to be the source folder.

quotarion_build() {
    # Windows build (cross, mingw-w64): the program, its service and the test programs.
    cmake --preset mingw >/dev/null
    cmake --build --preset mingw -j "$(nproc)"
}

quotarion_build_clang() {
    # The same Windows build by the second compiler (Clang with lld): its test programs.
    cmake --preset clang >/dev/null
    cmake --build --preset clang -j "$(nproc)"
}

quotarion_build_host() {
    # Host build: the pure logic with sanitizers, its tests and fuzzers.
    cmake --preset host >/dev/null
    cmake --build --preset host -j "$(nproc)"
}

# Starts an Xvfb with a screen of SIZE (WIDTHxHEIGHT) on a display number that
# Xvfb picks itself (-displayfd), so runs side by side never race for the same
# one; waits until it accepts clients, then sets DISPLAY and QUOTARION_XVFB_PID.
quotarion_xvfb() {
    local size=$1 numberFile i
    numberFile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$numberFile" >/dev/null 2>&1 &
    QUOTARION_XVFB_PID=$!
    for i in $(seq 1 100); do
        if [ -s "$numberFile" ]; then
            export DISPLAY=":$(tr -d '[:space:]' <"$numberFile")"
            rm -f "$numberFile"
            return 0
        fi
        kill -0 "$QUOTARION_XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$numberFile"
    echo "Xvfb did not start" >&2
    return 1
}

# Starts Xvfb when no display is set; sets QUOTARION_XVFB_PID.
quotarion_display() {
    QUOTARION_XVFB_PID=""
    if [ -n "${DISPLAY:-}" ]; then
        return 0
    fi
    quotarion_xvfb 1280x1024
}

quotarion_stop_display() {
    if [ -n "${QUOTARION_XVFB_PID:-}" ]; then
        kill "$QUOTARION_XVFB_PID" 2>/dev/null || true
        wait "$QUOTARION_XVFB_PID" 2>/dev/null || true
        QUOTARION_XVFB_PID=""
    fi
}

# Saves a screenshot of the whole display as PNG.
quotarion_screenshot() {
    xwd -root -silent -display "$DISPLAY" | convert xwd:- "png:$1"
}
