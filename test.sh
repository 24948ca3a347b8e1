#!/bin/sh
# Builds tavorn and runs every test.  On Debian, as root, installs what is missing:
# the build tools, the compression libraries, GoogleTest, and the archivers and tools the
# tests use.  At the end it
# names the tests that were skipped, and why (CTest counts them among the passed).
set -e
cd "$(dirname "$0")"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
sh scripts/ensure-packages.sh cmake make g++ libgtest-dev liblzma-dev python3 zip unzip \
    jlha-utils lhasa p7zip-full libarchive-tools tmux tzdata strace arj arc tar \
    gcab cabextract unar dosfstools mtools fdisk genisoimage xorriso \
    pkg-config zlib1g-dev libbz2-dev liblzma-dev libzstd-dev gzip bzip2 xz-utils zstd
cmake -S . -B build -DTAVORN_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
cd build
status=0
ctest --output-on-failure -j "$jobs" || status=$?
# GoogleTest writes "FILE:LINE: Skipped", the reason, then "[  SKIPPED ] NAME (N ms)".
skipped=$(awk '
    /^\[ RUN      \] / { reason = ""; inReason = 0; next }
    /: Skipped$/ { inReason = 1; next }
    /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
        if (reason == "") reason = "no reason given"
        print "  " $4 ": " reason
        inReason = 0
        next
    }
    inReason && NF { reason = reason (reason == "" ? "" : " ") $0 }
' Testing/Temporary/LastTest.log | LC_ALL=C sort -u)
if [ -n "$skipped" ]; then
    echo "Skipped tests ($(echo "$skipped" | wc -l)), and why:"
    echo "$skipped"
else
    echo "No test was skipped."
fi
exit "$status"
