#!/usr/bin/env bash
# Builds tavorn (Release), makes the synthetic tree and times tavorn against find, bfs,
# fdfind and the find -exec unzip -l / lhasa l pipelines.
#
#   bench/run.sh                 default scale: 200,000 files, 20,000 directories,
#                                2,000 ZIP and 500 LHA archives
#   bench/run.sh --small         a tenth of that, for a quick run
#   bench/run.sh --scale 0.5     any fraction or multiple of the default
#   bench/run.sh --rounds 9      timed rounds of each walk case (default 7)
#   bench/run.sh --archive-rounds 5   timed rounds of each archive case (default 3)
#   bench/run.sh --only walk     only the cases whose title contains "walk"
#
# Environment: BENCH_DIR (where trees live, default /tmp/tavorn-bench), BUILD_DIR (the
# build directory, default build-bench in the source tree), TAVORN_BIN (a tavorn binary
# to time instead of building one).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(dirname "$here")"
bench_dir="${BENCH_DIR:-/tmp/tavorn-bench}"
build_dir="${BUILD_DIR:-$src/build-bench}"
scale=1
pass=()
while [ $# -gt 0 ]; do
    case "$1" in
    --small) scale=0.1 ;;
    --scale) scale="$2"; shift ;;
    --rounds|--archive-rounds|--only) pass+=("$1" "$2"); shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
    shift
done

# The Debian packages of the peers and of the build; a peer that is missing is left out.
sh "$src/scripts/ensure-packages.sh" findutils bfs fd-find unzip lhasa python3 cmake make \
    g++ time || echo "(the peers in the missing packages are left out)" >&2

if [ -n "${TAVORN_BIN:-}" ]; then
    tavorn="$TAVORN_BIN"
else
    cmake -S "$src" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
    make -C "$build_dir" -j"$(nproc)" tavorn >/dev/null
    tavorn="$build_dir/tavorn"
fi

read -r files dirs zips lhas < <(python3 -c "
s = float('$scale')
print(*(max(1, round(n * s)) for n in (200000, 20000, 2000, 500)))")
tree="$bench_dir/tree-$files"
mkdir -p "$bench_dir"
python3 "$here/make_tree.py" "$tree" --files "$files" --dirs "$dirs" --zips "$zips" \
    --lhas "$lhas"
python3 "$here/bench.py" "$tree" --tavorn "$tavorn" "${pass[@]}"
