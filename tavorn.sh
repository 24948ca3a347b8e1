#!/bin/sh
# Builds tavorn and runs it: with no argument on the sample tree, else with the
# arguments given.  On Debian, as root, installs the build tools that are missing.
set -e
cd "$(dirname "$0")"
sh scripts/ensure-packages.sh cmake make g++
cmake -S . -B build-run -DTAVORN_TESTS=OFF >/dev/null
cmake --build build-run --target tavorn -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
if [ "$#" -eq 0 ]; then
    exec ./build-run/tavorn samples '*.*'
fi
exec ./build-run/tavorn "$@"
