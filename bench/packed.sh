#!/usr/bin/env bash
# Times tavorn -z against the pipeline users write today to find files inside compressed
# TAR files, `find -name '*.tar.gz' -exec tar tzf {} \;`, warm and cold, on a tree of a
# few hundred tarballs made with `tar czf` of parts of /usr/share.
#
#   bench/packed.sh [--rounds N] [--cold]
#
# The tree (kept in /tmp/tavorn-bench-packed, made once): one tarball of each of the first
# 300 directories of /usr/share/doc, and of each other directory of /usr/share under 40 MB,
# in folders of 100.  --cold drops the page, dentry and inode caches before every run (root only).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=5
cold=0
while [ $# -gt 0 ]; do
    case $1 in
    --rounds) rounds=$2; shift ;;
    --cold) cold=1 ;;
    *) echo "usage: $0 [--rounds N] [--cold]" >&2; exit 2 ;;
    esac
    shift
done
if [ "$cold" = 1 ] && { [ "$(id -u)" -ne 0 ] || [ ! -w /proc/sys/vm/drop_caches ]; }; then
    echo "packed.sh: --cold needs root to drop the caches" >&2
    exit 1
fi
sh scripts/ensure-packages.sh cmake make g++ tar gzip findutils time
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAVORN_TESTS=OFF >/dev/null
cmake --build build-bench -j 4 >/dev/null
tavorn=$PWD/build-bench/tavorn

tree=/tmp/tavorn-bench-packed
if [ ! -f "$tree/.done" ]; then
    rm -rf "$tree"
    mkdir -p "$tree"
    sh bench/make-tarballs.sh "$tree"
    touch "$tree/.done"
fi
count=$(find "$tree" -name '*.tar.gz' | wc -l)
size=$(du -sm "$tree" | cut -f1)
echo "tree: $count tarballs, $size MB packed"

drop() { [ "$cold" = 1 ] && { sync; echo 3 > /proc/sys/vm/drop_caches; } || true; }
# Seconds and peak KiB of one run of the command, its output to /dev/null.
timed() {
    drop
    /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1
}
# The C files each finds, which must be the same count.
a=$("$tavorn" -z -a -p "$tree" '*.C' | grep -c -v '\\' || true)
b=$(find "$tree" -name '*.tar.gz' -exec tar tzf {} \; | grep -c -i '[.]c$' || true)
echo "C files: tavorn $a, find+tar $b"
for i in $(seq "$rounds"); do
    echo "tavorn $(timed "$tavorn" -z -a -p "$tree" '*.C')"
    echo "find+tar $(timed sh -c "find '$tree' -name '*.tar.gz' -exec tar tzf {} \\; | grep -i '[.]c\$'")"
done
