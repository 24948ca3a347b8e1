#!/bin/sh
# Builds tavorn in the repository (build-run/) and runs it: with no argument on the
# repository's sample tree, else with the arguments given, in the directory the script
# was started from, so that paths on the command line mean what they mean there.  On
# Debian, as root, installs the build tools that are missing.
set -e
repo=$(cd "$(dirname "$0")" && pwd)
sh "$repo/scripts/ensure-packages.sh" cmake make g++
cmake -S "$repo" -B "$repo/build-run" -DTAVORN_TESTS=OFF >/dev/null
cmake --build "$repo/build-run" --target tavorn \
    -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
if [ "$#" -eq 0 ]; then
    cd "$repo"
    exec ./build-run/tavorn samples '*.*'
fi
exec "$repo/build-run/tavorn" "$@"
