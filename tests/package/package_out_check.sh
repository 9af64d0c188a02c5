#!/usr/bin/env sh
# scripts/package.sh --out DIR into a folder that already holds the user's own
# files (one named like the script's old staging folder among them): they all stay,
# and DIR ends with exactly one zip and one installer, each with its checksum,
# also after a second run replaced the first run's packages.
# Usage: package_out_check.sh ROOT BUILD_DIR BUILD_NUMBER
set -eu
root=$1
build_dir=$2
number=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "my notes" >"$out/notes.txt"
mkdir -p "$out/stage" "$out/photos"
echo "kept" >"$out/stage/mine.txt"
echo "jpeg" >"$out/photos/a.jpg"
fail() { echo "package_out_check: $*" >&2; ls -laR "$out" >&2; exit 1; }
for run in 1 2; do
    "$root/scripts/package.sh" --build-dir "$build_dir" --build-number "$number" --out "$out" >/dev/null \
        || fail "package.sh failed (run $run)"
    [ "$(cat "$out/notes.txt" 2>/dev/null)" = "my notes" ] || fail "the user's file is gone (run $run)"
    [ "$(cat "$out/stage/mine.txt" 2>/dev/null)" = "kept" ] || fail "the user's stage folder was touched (run $run)"
    [ "$(cat "$out/photos/a.jpg" 2>/dev/null)" = "jpeg" ] || fail "the user's folder is gone (run $run)"
    [ "$(ls "$out" | grep -c '^Quotarion-.*-win64\.zip$')" = 1 ] || fail "not one zip (run $run)"
    [ "$(ls "$out" | grep -c '^Quotarion-.*-setup\.exe$')" = 1 ] || fail "not one installer (run $run)"
    (cd "$out" && sha256sum -c --quiet Quotarion-*.sha256) || fail "checksums (run $run)"
    [ "$(ls "$out" | wc -l)" = 7 ] || fail "something else was left in the folder (run $run)"
done
ls "$build_dir" | grep -q '^package-stage' && fail "the staging folder was left in $build_dir"
echo "package_out_check: ok"
