#!/usr/bin/env bash
# Times the walk alone on real folder shapes: tavorn (with and without its read-ahead)
# against bfs, find, fd and the floor program (floor.c) with 1, 4 and 64 threads, on all
# cores and pinned to one, and counts tavorn's system calls.
#
#   bench/shapes.sh                      builds tavorn (Release) in build-bench and times it
#   bench/shapes.sh --tavorn PATH        times that binary instead (say, an older build)
#   bench/shapes.sh --label TEXT         what the binary is, for the table's heading
#   bench/shapes.sh --only NAME[,NAME]   only these shapes (see the list below)
#   bench/shapes.sh --rounds 5           timed rounds (default 5)
#   bench/shapes.sh --limit 120          seconds a run may take before it is killed
#   bench/shapes.sh --archives           then the archive cases of run.sh on the 200k tree
#   bench/shapes.sh --out FILE           also write the tables to FILE
#   bench/shapes.sh --cold               drop the page, dentry and inode caches before
#                                        every timed run (root only; stops if it cannot)
#   bench/shapes.sh --cores 4            pin every command to cores 0-3 (1,4: both
#                                        settings; default: all cores, and core 0)
#
# Shapes: flat-100k short-100k flat-1m camera-100k millis-100k sess-20k chain-2000
# chain-5000 chain-8000 chain-20000 (made by make_shapes.py in SHAPES_DIR), tree-200k (run.sh's
# tree, made by make_tree.py in BENCH_DIR) and usr (/usr, when present).
# Environment: SHAPES_DIR (default /tmp/tavorn-shapes), BENCH_DIR (default
# /tmp/tavorn-bench), BUILD_DIR (default build-bench in the source tree; the floor is
# built there too).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(dirname "$here")"
shapes_dir="${SHAPES_DIR:-/tmp/tavorn-shapes}"
bench_dir="${BENCH_DIR:-/tmp/tavorn-bench}"
build_dir="${BUILD_DIR:-$src/build-bench}"
tavorn=""
only=""
out=""
archives=0
cold=0
pass=()
while [ $# -gt 0 ]; do
    case "$1" in
    --tavorn) tavorn="$2"; shift ;;
    --only) only="$2"; shift ;;
    --out) out="$2"; shift ;;
    --archives) archives=1 ;;
    --rounds|--limit|--label|--slow) pass+=("$1" "$2"); shift ;;
    --no-strace) pass+=("$1") ;;
    --cores) pass+=("$1" "$2"); shift ;;
    --cold) cold=1; pass+=("$1") ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
    shift
done

# Cold runs drop the caches, which only root can; said before anything is built.
if [ "$cold" = 1 ] && { [ "$(id -u)" -ne 0 ] || [ ! -w /proc/sys/vm/drop_caches ]; }; then
    echo "shapes.sh: --cold needs root to drop the caches (/proc/sys/vm/drop_caches);" \
        "no cold figures without it" >&2
    exit 1
fi

# The Debian packages of the tools timed and used (taskset is in util-linux, cc in gcc).
sh "$src/scripts/ensure-packages.sh" findutils bfs fd-find strace util-linux python3 gcc \
    cmake make g++ unzip lhasa time

mkdir -p "$build_dir"
cc -O2 -Wall -Wextra -pthread -o "$build_dir/floor" "$here/floor.c"
if [ -z "$tavorn" ]; then
    cmake -S "$src" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTAVORN_TESTS=OFF >/dev/null
    make -C "$build_dir" -j4 tavorn >/dev/null
    tavorn="$build_dir/tavorn"
fi

python3 "$here/make_shapes.py" "$shapes_dir"
tree="$bench_dir/tree-200000"
mkdir -p "$bench_dir"
python3 "$here/make_tree.py" "$tree"

shapes=()
while read -r name path; do
    shapes+=("$name" "$path")
done < <(python3 "$here/make_shapes.py" "$shapes_dir" --list)
shapes+=(tree-200k "$tree")
[ -d /usr ] && shapes+=(usr /usr)

chosen=()
for ((i = 0; i < ${#shapes[@]}; i += 2)); do
    if [ -z "$only" ] || [[ ",$only," == *",${shapes[i]},"* ]]; then
        chosen+=(--shape "${shapes[i]}" "${shapes[i+1]}")
    fi
done
[ ${#chosen[@]} -gt 0 ] || { echo "no shape called $only" >&2; exit 2; }

tables="$(mktemp)"
archive_lines="$(mktemp)"
trap 'rm -f "$tables" "$archive_lines"' EXIT
python3 "$here/shapes.py" --tavorn "$tavorn" --floor "$build_dir/floor" "${chosen[@]}" \
    "${pass[@]}" | tee "$tables"
if [ "$archives" = 1 ]; then
    echo | tee -a "$tables"
    echo "### Archive cases, 200k tree (bench.py --only members)" | tee -a "$tables"
    echo | tee -a "$tables"
    python3 "$here/bench.py" "$tree" --tavorn "$tavorn" --only members | tee "$archive_lines"
    grep -v '^  done:' "$archive_lines" >> "$tables"
fi
[ -z "$out" ] || cp "$tables" "$out"
