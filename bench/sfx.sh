#!/usr/bin/env bash
# What looking into every .EXE under -e costs: a tree of mingw-built executables (a
# stripped and an unstripped build of a small C program, copied thousands of times, one in
# ten with an archive appended), walked by `tavorn -e TREE '*.TXT'` with this build and
# with a build of BASE (the commit before self-extractors were opened), warm and with the
# caches dropped before every run (root only).
#
#   bench/sfx.sh [COUNT] [BASE]     COUNT executables (default 3000), BASE commit (default
#                                   the first parent of the commit that added bench/sfx.sh)
#
# Environment: BENCH_DIR (default /tmp/tavorn-sfx-bench), ROUNDS (warm, default 15),
# COLD_ROUNDS (default 5), OTHER (a commit built and timed beside them, e.g. an earlier
# build of the self-extractors).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(dirname "$here")"
count="${1:-3000}"
base="${2:-$(git -C "$src" log --format=%H --diff-filter=A -1 -- archive/SelfExtractor.cpp)^}"
dir="${BENCH_DIR:-/tmp/tavorn-sfx-bench}"
rounds="${ROUNDS:-15}"
cold_rounds="${COLD_ROUNDS:-5}"

other="${OTHER:-}"

"$src/scripts/ensure-packages.sh" gcc-mingw-w64-x86-64 zip jlha-utils gcab p7zip-full cmake g++ \
    python3 >/dev/null

# The two builds, Release, side by side.
mkdir -p "$dir"
# The base is built again when it is another commit than the one built there before.
base_commit="$(git -C "$src" rev-parse "$base")"
if [ ! -x "$dir/base/build/tavorn" ] || [ "$(cat "$dir/base/COMMIT" 2>/dev/null)" != "$base_commit" ]; then
    rm -rf "$dir/base" && mkdir -p "$dir/base"
    git -C "$src" archive "$base" | tar -x -C "$dir/base"
    echo "$base_commit" >"$dir/base/COMMIT"
    cmake -S "$dir/base" -B "$dir/base/build" -DCMAKE_BUILD_TYPE=Release -DTAVORN_TESTS=OFF >/dev/null
    cmake --build "$dir/base/build" -j6 --target tavorn >/dev/null
fi
if [ -n "$other" ]; then
    rm -rf "$dir/other" && mkdir -p "$dir/other"
    git -C "$src" archive "$other" | tar -x -C "$dir/other"
    cmake -S "$dir/other" -B "$dir/other/build" -DCMAKE_BUILD_TYPE=Release -DTAVORN_TESTS=OFF >/dev/null
    cmake --build "$dir/other/build" -j6 --target tavorn >/dev/null
fi
cmake -S "$src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DTAVORN_TESTS=OFF >/dev/null
cmake --build "$dir/build" -j6 --target tavorn >/dev/null

# The tree: COUNT executables in directories of 100, a text file in each directory.
tree="$dir/tree5-$count"
if [ ! -d "$tree" ]; then
    work="$dir/work" && rm -rf "$work" && mkdir -p "$work/src"
    printf '#include <stdio.h>\nint main(void) { puts("setup"); return 0; }\n' >"$work/stub.c"
    x86_64-w64-mingw32-gcc -Os -s -o "$work/stripped.exe" "$work/stub.c"
    x86_64-w64-mingw32-gcc -O2 -o "$work/symbols.exe" "$work/stub.c"
    for i in 1 2 3 4 5 6 7 8; do head -c $((i * 700)) /dev/urandom | base64 >"$work/src/FILE$i.TXT"; done
    (cd "$work/src" && zip -q ../a.zip ./*.TXT && lha aq ../a.lzh ./*.TXT &&
        gcab -c ../a.cab ./*.TXT && 7z a -bd ../a.7z ./*.TXT >/dev/null)
    cp "$src/tests/fixtures/rar/read_format_rar.rar" "$work/a.rar"
    kinds=(zip lzh cab rar 7z)
    mkdir -p "$tree.part"
    for ((i = 0; i < count; i++)); do
        d="$tree.part/D$((i / 100))"
        [ -d "$d" ] || { mkdir -p "$d"; echo readme >"$d/README.TXT"; }
        stub="$work/stripped.exe"
        [ $((i % 2)) -eq 1 ] && stub="$work/symbols.exe"
        if [ $((i % 10)) -eq 0 ]; then
            cat "$stub" "$work/a.${kinds[$(((i / 10) % 5))]}" >"$d/P$i.EXE"
        else
            cp "$stub" "$d/P$i.EXE"
        fi
    done
    mv "$tree.part" "$tree"
fi

# The floor: a program that opens each .EXE, reads its first 4 KiB and closes it, and
# does nothing else (one thread).
cat >"$dir/floor.c" <<'EOC'
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char** argv) {
    char buf[4096], path[4096];
    DIR* top = opendir(argv[1]);
    struct dirent* d;
    while (top && (d = readdir(top))) {
        if (d->d_name[0] == '.')
            continue;
        snprintf(path, sizeof path, "%s/%s", argv[1], d->d_name);
        int dfd = open(path, O_RDONLY | O_DIRECTORY);
        DIR* sub = dfd >= 0 ? fdopendir(dfd) : NULL;
        struct dirent* e;
        while (sub && (e = readdir(sub))) {
            size_t l = strlen(e->d_name);
            if (l < 4 || strcmp(e->d_name + l - 4, ".EXE") != 0)
                continue;
            int f = openat(dfd, e->d_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (f >= 0 && pread(f, buf, sizeof buf, 0) >= 0)
                close(f);
        }
        if (sub)
            closedir(sub);
    }
    return argc > 1 ? 0 : 1;
}
EOC
cc -O2 -o "$dir/floor" "$dir/floor.c"

python3 - "$dir/base/build/tavorn" "$dir/build/tavorn" "$tree" "$rounds" "$cold_rounds" "$dir/floor" \
    "${other:+$dir/other/build/tavorn}" <<'EOF'
import os, statistics, subprocess, sys, time
base, new, tree, rounds, cold_rounds, floor = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
other = sys.argv[7] if len(sys.argv) > 7 and sys.argv[7] else None
args = ["-e", tree, "*.TXT"]

def run(binary):
    start = time.perf_counter()
    command = [floor, tree] if binary == floor else [binary] + args
    out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return time.perf_counter() - start, out.stdout

def drop():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")

builds = [base] + ([other] if other else []) + [new]
for binary in builds:
    run(binary)
_, out = run(new)
members = sum(1 for line in out.decode(errors="replace").splitlines() if line.startswith("  * "))
print(f"tree: {tree} ({sum(len(f) for _, _, f in os.walk(tree))} files); members found by this build: {members}")
for label, n, cold in (("warm", rounds, False), ("cold", cold_rounds, True)):
    if cold and os.geteuid() != 0:
        print("cold: needs root (drop_caches); skipped")
        continue
    times = {x: [] for x in builds + [floor]}
    for _ in range(n):
        for binary in builds + [floor]:  # alternating rounds
            if cold:
                drop()
            times[binary].append(run(binary)[0])
    b, t, f = (statistics.median(times[x]) for x in (base, new, floor))
    o = f", other {statistics.median(times[other]) * 1000:.1f} ms" if other else ""
    print(f"{label}: base {b * 1000:.1f} ms{o}, this build {t * 1000:.1f} ms ({100 * (t - b) / b:+.0f} %), "
          f"floor (open, read 4 KiB, close each .EXE) {f * 1000:.1f} ms; medians of {n} alternating rounds")
EOF
