#!/bin/sh
# Builds tavorn and runs every test.  On Debian, as root, installs what is missing:
# the build tools, GoogleTest, and the archivers and tools the tests use.
set -e
cd "$(dirname "$0")"
sh scripts/ensure-packages.sh cmake make g++ libgtest-dev python3 zip unzip \
    jlha-utils lhasa p7zip-full libarchive-tools tmux tzdata strace
cmake -S . -B build -DTAVORN_TESTS=ON >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
cd build
ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)"
