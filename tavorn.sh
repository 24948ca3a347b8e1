#!/bin/sh
# Builds tavorn in the repository (build-run/) and runs it: with no argument on the
# repository's sample tree, else with the arguments given, in the directory the script
# was started from, so that paths on the command line mean what they mean there.  On
# Debian, as root, installs the build tools that are missing.  The sample tree gets one
# date (1 May 2024, 12:00 local time), so that its listing is the same in every checkout.
set -e
repo=$(cd "$(dirname "$0")" && pwd)
sh "$repo/scripts/ensure-packages.sh" cmake make g++
cmake -S "$repo" -B "$repo/build-run" -DTAVORN_TESTS=OFF >/dev/null
cmake --build "$repo/build-run" \
    -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
find "$repo/samples" -exec touch -d '2024-05-01 12:00' {} + 2>/dev/null || true
if [ "$#" -eq 0 ]; then
    cd "$repo"
    exec ./build-run/tavorn samples '*.*'
fi
exec "$repo/build-run/tavorn" "$@"
