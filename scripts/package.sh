#!/usr/bin/env bash
# Builds Quotarion's Windows packages into build/dist/:
#   Quotarion-VERSION-win64.zip   the programs, README.txt and licences, to unpack anywhere
#   Quotarion-VERSION-setup.exe   a per-user installer (NSIS, 64-bit, no administrator rights)
#   one .sha256 file beside each (sha256sum -c checks it)
# VERSION is the CMake project version (with the build number when one is set).
#
# Options (the defaults build from the mingw preset's folder):
#   --build-dir DIR     build the programs in DIR (configured here if new)
#   --build-number N    fourth part of the file version, for telling builds apart
#   --out DIR           write the packages to DIR instead of build/dist; DIR may
#                       hold anything else: only earlier packages of this script
#                       (Quotarion-*-win64.zip, Quotarion-*-setup.exe and their
#                       .sha256 files) are replaced, nothing else there is touched
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build_dir=""
build_number=""
out="$root/build/dist"
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build_dir=$(realpath -m "$2"); shift 2 ;;
        --build-number) build_number=$2; shift 2 ;;
        --out) out=$(realpath -m "$2"); shift 2 ;;
        *) echo "usage: scripts/package.sh [--build-dir DIR] [--build-number N] [--out DIR]" >&2; exit 2 ;;
    esac
done

scripts/setup.sh

# The shipped programs only: no test program is built or packed here.
number_option=()
[ -n "$build_number" ] && number_option=(-DQUOTARION_BUILD_NUMBER="$build_number")
if [ -z "$build_dir" ]; then
    build_dir="$root/build/mingw"
    cmake --preset mingw "${number_option[@]}" >/dev/null
else
    cmake -S "$root" -B "$build_dir" --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOTARION_TESTS=OFF "${number_option[@]}" >/dev/null
fi
cmake --build "$build_dir" -j "$(nproc)" --target Quotarion QuoteServer QuotarionLauncher sqlite3

# QUOTARION_PACKAGE_VERSION and QUOTARION_FILE_VERSION, from the project version.
. "$build_dir/package.env"
version=$QUOTARION_PACKAGE_VERSION

# The provider the shipped settings start with, for README.txt to tell.
default_provider=$(sed -n 's/^Provider=\([A-Za-z0-9_-]*\).*/\1/p' packaging/QuotarionLauncher.ini)

# The files are gathered in a folder of the script's own, made fresh beside the
# build and removed at the end whatever happens; in the output folder only the
# script's own earlier packages are cleared.
mkdir -p "$out"
stage=$(mktemp -d "$build_dir/package-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/licenses"
rm -f "$out"/Quotarion-*-win64.zip "$out"/Quotarion-*-win64.zip.sha256 \
      "$out"/Quotarion-*-setup.exe "$out"/Quotarion-*-setup.exe.sha256

# Programs without their debugging sections: those hold this machine's paths.
for f in QuotarionLauncher.exe Quotarion.exe QuoteServer.exe sqlite3.dll; do
    x86_64-w64-mingw32-strip --strip-debug -o "$stage/$f" "$build_dir/bin/$f"
done

# Text files for Windows users: CRLF line ends.
crlf() { sed -e 's/\r$//' -e 's/$/\r/' "$@"; }
crlf packaging/README.txt | sed -e "s/@VERSION@/$version/g" -e "s/@DEFAULT_PROVIDER@/$default_provider/g" \
    >"$stage/README.txt"
crlf packaging/QuotarionLauncher.ini >"$stage/QuotarionLauncher.ini"
crlf packaging/licenses/SQLite.txt >"$stage/licenses/SQLite.txt"
crlf packaging/licenses/mingw-w64-winpthreads.txt >"$stage/licenses/mingw-w64-winpthreads.txt"
# The JSON library's licence goes with any shipped program that compiles it in:
# every source folder but the tests', benchmarks' and fuzzers', at any depth.
if grep -rqs --include='*.cpp' --include='*.h' --exclude-dir=tests --exclude-dir=bench --exclude-dir=fuzz \
        --exclude-dir=build --exclude-dir=third_party 'nlohmann/json' .; then
    crlf packaging/licenses/nlohmann-json.txt >"$stage/licenses/nlohmann-json.txt"
fi

zip_name="Quotarion-$version-win64.zip"
setup_name="Quotarion-$version-setup.exe"
# Files at the top of the zip, with no owner or extra attributes of this machine.
(cd "$stage" && zip -q -X -r -9 "$out/$zip_name" .)

makensis -V2 -NOCD \
    "-DVERSION=$version" "-DFILE_VERSION=$QUOTARION_FILE_VERSION" \
    "-DSTAGE=$stage" "-DICON=$root/res/quotarion.ico" "-DOUTFILE=$out/$setup_name" \
    packaging/quotarion.nsi

(cd "$out" && sha256sum "$zip_name" >"$zip_name.sha256" && sha256sum "$setup_name" >"$setup_name.sha256")
echo "package: $out/$zip_name"
echo "package: $out/$setup_name"
