#!/usr/bin/env bash
# Times tavorn against fdfind -j4 and a 64-thread directory reader (floor.c) on the synthetic tree seen through sshfs over loopback,
# cold (sshfs mounted anew and the server's caches dropped before every run) and warm
# (the same mount, run again), in alternating rounds, pinned to four cores.
#
#   bench/sshfs.sh [ROUNDS] [SCALE]    rounds per case (5), tree scale as run.sh (1)
#
# Needs root (sshd on 127.0.0.1:2222 with a key of its own, mount, drop_caches) and
# /dev/fuse. Environment: BENCH_DIR as run.sh, TAVORN_BIN (a tavorn binary to time instead
# of building one), CPUS (the cores to pin to, default 0-3).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(dirname "$here")"
rounds="${1:-5}"
scale="${2:-1}"
bench_dir="${BENCH_DIR:-/tmp/tavorn-bench}"
cpus="${CPUS:-0-3}"

sh "$src/scripts/ensure-packages.sh" sshfs openssh-server fd-find python3 cmake make g++

if [ -n "${TAVORN_BIN:-}" ]; then
    tavorn="$TAVORN_BIN"
else
    cmake -S "$src" -B "$src/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
    make -C "$src/build-bench" -j"$(nproc)" tavorn >/dev/null
    tavorn="$src/build-bench/tavorn"
fi

read -r files dirs zips lhas < <(python3 -c "
s = float('$scale')
print(*(max(1, round(n * s)) for n in (200000, 20000, 2000, 500)))")
tree="$bench_dir/tree-$files"
mkdir -p "$bench_dir"
python3 "$here/make_tree.py" "$tree" --files "$files" --dirs "$dirs" --zips "$zips" \
    --lhas "$lhas"

work="$(mktemp -d)"
cc -O2 -pthread -o "$work/floor" "$here/floor.c"
mnt="$work/mnt"
mkdir -p "$mnt"
ssh-keygen -q -t ed25519 -N '' -f "$work/host" >/dev/null
ssh-keygen -q -t ed25519 -N '' -f "$work/user" >/dev/null
cp "$work/user.pub" "$work/authorized_keys"
mkdir -p /run/sshd
/usr/sbin/sshd -p 2222 -o ListenAddress=127.0.0.1 -h "$work/host" \
    -o AuthorizedKeysFile="$work/authorized_keys" -o PidFile="$work/sshd.pid" \
    -o StrictModes=no -o PermitRootLogin=prohibit-password
trap 'fusermount -u "$mnt" 2>/dev/null || true; kill "$(cat "$work/sshd.pid")" 2>/dev/null || true; rm -rf "$work"' EXIT

mount_tree() {
    sshfs -p 2222 -o IdentityFile="$work/user" -o StrictHostKeyChecking=no \
        -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR "root@127.0.0.1:$tree" "$mnt"
}
cold() {
    fusermount -u "$mnt" 2>/dev/null || true
    sync
    echo 3 >/proc/sys/vm/drop_caches
    mount_tree
}
seconds() {
    local start end
    start=$(date +%s.%N)
    taskset -c "$cpus" "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    python3 -c "print('%.3f' % ($end - $start))"
}

declare -A times
cases=(tavorn fd floor)
run_case() {
    case "$1" in
    tavorn) seconds "$tavorn" -n -p "$mnt" '*.TXT' ;;
    fd) seconds fdfind -j4 -u -i -g '*.txt' "$mnt" ;;
    floor) seconds "$work/floor" -j 64 "$mnt" ;;
    esac
}

mount_tree
for ((r = 0; r < rounds; r++)); do
    for c in "${cases[@]}"; do
        cold
        times[cold-$c]+="$(run_case "$c") "
        times[warm-$c]+="$(run_case "$c") "
    done
    # Rotate the order, so no case always runs first.
    cases=("${cases[@]:1}" "${cases[0]}")
done

count=$("$tavorn" -n -p "$mnt" '*.TXT' | grep -c . || true)
echo "sshfs over loopback, $files files in $dirs directories, cores $cpus, $rounds rounds; tavorn lines: $count"
for kind in cold warm; do
    python3 - "$kind" "${times[$kind-tavorn]}" "${times[$kind-fd]}" "${times[$kind-floor]}" <<'EOF'
import statistics, sys
kind = sys.argv[1]
t, f, g = ([float(x) for x in a.split()] for a in sys.argv[2:5])
mt, mf, mg = statistics.median(t), statistics.median(f), statistics.median(g)
print("%s: tavorn %.3f s [%.3f-%.3f], fdfind -j4 %.3f s [%.3f-%.3f], floor -j 64 %.3f s "
      "[%.3f-%.3f]; tavorn/fd %.2f, tavorn/floor %.2f" %
      (kind, mt, min(t), max(t), mf, min(f), max(f), mg, min(g), max(g), mt / mf, mt / mg))
EOF
done
