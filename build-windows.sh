#!/bin/sh
# Cross-builds the Windows program build-windows/tavorn.exe with mingw-w64.
#   ./build-windows.sh           tavorn.exe alone
#   ./build-windows.sh test      tavorn.exe and its tests, run under wine
#   ./build-windows.sh package   tavorn.exe and the .zip package (tavorn-VERSION-win64.zip)
# On Debian, as root, installs what is missing (the cross compiler; wine for the tests).
set -e
cd "$(dirname "$0")"
what=${1:-build}
build=${TAVORN_WINDOWS_BUILD:-build-windows}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

# zlib for -z's gzip files (Debian has no mingw-w64 build of libbz2, liblzma or libzstd).
packages="cmake make g++-mingw-w64-x86-64-posix libz-mingw-w64-dev"
[ "$what" = test ] && packages="$packages wine wine64 libgtest-dev tmux locales"
[ "$what" = package ] && packages="$packages zip"
# wine recommends a desktop's worth of packages that neither the build nor the tests use.
sh scripts/ensure-packages.sh --no-install-recommends $packages

tests=OFF
[ "$what" = test ] && tests=ON
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DTAVORN_TESTS=$tests >/dev/null
cmake --build "$build" -j "$jobs"

case "$what" in
test)
    # A Japanese locale for the tests of text in a double-byte code page (932): under
    # wine a process started with LC_ALL=ja_JP.UTF-8 has that ANSI code page.
    if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\?8'; then
        if [ "$(id -u)" -ne 0 ]; then
            echo "The locale ja_JP.UTF-8 is missing (sudo localedef -i ja_JP -f UTF-8 ja_JP.UTF-8)" >&2
            exit 1
        fi
        localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
    fi
    # wine keeps background processes; started here, in a prefix of the build's own, and
    # ended on the way out, so that CTest does not wait for them.
    WINEDEBUG=-all
    WINEPREFIX="$(cd "$build" && pwd)/wineprefix"
    export WINEDEBUG WINEPREFIX
    unset DISPLAY
    # wine names the host's files in the locale's encoding: without a UTF-8 locale (a fresh
    # machine sets none) names outside ASCII cannot be made or read under it.
    case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
    *UTF-8* | *utf8*) ;;
    *) export LC_ALL=C.UTF-8 ;;
    esac
    mkdir -p "$WINEPREFIX"
    trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
    wineserver -p </dev/null >/dev/null 2>&1 || true # one already running serves
    if ! wineboot -i </dev/null >/dev/null 2>&1; then
        # A prefix left half made (a start that was cut short): make it afresh.
        wineserver -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        wineserver -p </dev/null >/dev/null 2>&1 || true
        wineboot -i </dev/null >/dev/null 2>&1
    fi
    (cd "$build" && ctest --output-on-failure -j "$jobs")
    ;;
package)
    (cd "$build" && cpack -G ZIP)
    ;;
esac
