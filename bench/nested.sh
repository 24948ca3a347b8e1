#!/usr/bin/env bash
# Times tavorn -z on archives inside archives against what users run today: `find -name
# '*.zip' -exec unzip -l` over each ZIP and over each ZIP inside it (taken out with unzip
# -p), with `find -exec tar tzf` for the tarballs, and `ugrep -z -l --zmax=2`, warm and
# cold, on a tree of a few hundred tarballs made with `tar czf` of parts of /usr/share
# and of ZIPs holding ZIPs.
#
#   bench/nested.sh [--rounds N] [--cold]
#
# The tree (kept in /tmp/tavorn-bench-nested, made once): the tarballs of packed.sh (one
# of each of the first 300 directories of /usr/share/doc and of each other directory of
# /usr/share under 40 MB), and 150 ZIPs each holding four ZIPs by `zip -r` of the next
# directories of /usr/share/doc, the outer ZIPs deflated and stored by turns.  --cold
# drops the page, dentry and inode caches before every run (root only).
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
    echo "nested.sh: --cold needs root to drop the caches" >&2
    exit 1
fi
sh scripts/ensure-packages.sh cmake make g++ tar gzip findutils time zip unzip ugrep
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAVORN_TESTS=OFF >/dev/null
cmake --build build-bench -j 4 >/dev/null
tavorn=$PWD/build-bench/tavorn

tree=/tmp/tavorn-bench-nested
if [ ! -f "$tree/.done" ]; then
    rm -rf "$tree"
    mkdir -p "$tree"
    sh bench/make-tarballs.sh "$tree"
    # The ZIPs of ZIPs: four packages of /usr/share/doc in each.
    work=$(mktemp -d)
    mkdir -p "$tree/zips"
    k=0
    ls -d /usr/share/doc/*/ | tail -n +301 | head -600 | while read -r p; do
        name=$(basename "$p")
        (cd /usr/share/doc && zip -q -r "$work/$name.zip" "$name" 2>/dev/null) || true
        k=$((k + 1))
        if [ $((k % 4)) = 0 ]; then
            level=$([ $((k / 4 % 2)) = 0 ] && echo -9 || echo -0)
            (cd "$work" && zip -q "$level" "$tree/zips/set$((k / 4)).zip" ./*.zip && rm -f ./*.zip)
        fi
    done
    rm -rf "$work"
    touch "$tree/.done"
fi
tarballs=$(find "$tree" -name '*.tar.gz' | wc -l)
zips=$(find "$tree" -name '*.zip' | wc -l)
size=$(du -sm "$tree" | cut -f1)
echo "tree: $tarballs tarballs and $zips ZIPs of ZIPs, $size MB"

drop() { [ "$cold" = 1 ] && { sync; echo 3 > /proc/sys/vm/drop_caches; } || true; }
# Seconds and peak KiB of one run of the command, its output to a file: to /dev/null
# ugrep (as grep) would stop at its first match.
out=$(mktemp)
times=$(mktemp)
timed() {
    drop
    /usr/bin/time -o "$times" -f '%e %M' "$@" >"$out" 2>/dev/null || true
    echo "$(tail -1 "$times") ($(wc -l <"$out") lines)"
}
# The pipeline: every tarball's list, every ZIP's and that of every ZIP inside it.
# (The ZIP taken out goes to $INNER, a file of its own.)
pipeline='find "$0" -name "*.tar.gz" -exec tar tzf {} \; ;
find "$0" -name "*.zip" -exec sh -c '\''for z; do unzip -l "$z";
  unzip -Z1 "$z" | grep -i "[.]zip$" | while read -r m; do
    unzip -p "$z" "$m" > "$INNER"; unzip -l "$INNER"; done; done'\'' sh {} + '
INNER=$(mktemp)
export INNER
trap 'rm -f "$INNER" "$out" "$times"' EXIT
# The C files each finds, which must be the same count (ugrep lists the empty ones not).
a=$("$tavorn" -z -a -p "$tree" '*.C' | grep -c -v '\\' || true)
b=$(sh -c "$pipeline" "$tree" | grep -c -i '[.]c$' || true)
# ugrep with one search thread (-J1) and a bound of 60 s: with more, or sometimes with
# one, its decompression threads stop for good on this tree (ugrep 3.11.2).
ug() { timeout 60 ugrep -J1 -r -z -l --zmax=2 -g '*.c,*.C' '' "$tree" </dev/null; }
c=$(ug 2>/dev/null | wc -l || true)
echo "C files: tavorn $a, find+tar+unzip $b, ugrep $c lines (the non-empty C files, and each archive at its third level that holds one)"
for i in $(seq "$rounds"); do
    echo "tavorn $(timed "$tavorn" -z -a -p "$tree" '*.C')"
    echo "find+tar+unzip $(timed sh -c "$pipeline" "$tree")"
    echo "ugrep $(timed sh -c "timeout 60 ugrep -J1 -r -z -l --zmax=2 -g '*.c,*.C' '' '$tree' </dev/null")"
done
