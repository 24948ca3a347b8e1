#!/bin/sh
# Times 20,000 lines written by tavorn.exe to a console under wine: the program runs in
# a tmux pane (wine gives a program started from a terminal a console on it, its "unix"
# console), timed around the wine command inside the pane; then the same with standard
# output to a file, which is wine's start and the walk without the console.  Each
# binary in turn, round after round; medians.
#   sh bench/wine-console.sh [--rounds 5] EXE [EXE...]   (build-windows.sh builds one)
# Environment: WINEPREFIX (default: a prefix of its own in /tmp/tavorn-wine-bench).
set -eu
rounds=5
if [ "${1:-}" = --rounds ]; then
    rounds=$2
    shift 2
fi
[ $# -ge 1 ] || { sed -n '2,8p' "$0"; exit 2; }
command -v tmux >/dev/null 2>&1 || { echo "wine-console.sh: tmux is missing" >&2; exit 1; }
export WINEPREFIX="${WINEPREFIX:-/tmp/tavorn-wine-bench}"
mkdir -p "$WINEPREFIX"
WINEDEBUG=-all wineboot -i </dev/null >/dev/null 2>&1 || true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for d in $(seq -w 0 19); do
    mkdir -p "$work/tree/d$d"
    (cd "$work/tree/d$d" && seq -f 'f%04g.txt' 0 999 | xargs touch)
done

# One run in a pane: the seconds the wine command took.  $2 is where standard output
# goes: the console, or a file.
run() {
    server="tmux -L tavorn-bench-$$-$1-$2 -f /dev/null"
    redirect=""
    [ "$2" = file ] && redirect=">'$work/out.txt'"
    rm -f "$work/time"
    $server new-session -d -x 150 -y 40 "cd '$work' && env -i PATH=/usr/bin:/bin HOME=$HOME \
LANG=C.UTF-8 WINEPREFIX=$WINEPREFIX WINEDEBUG=-all sh -c 'a=\$(date +%s.%N); wine \"$exe\" -n -p tree \"*.*\" \
$redirect; b=\$(date +%s.%N); echo \$a \$b >\"$work/time.part\"; mv \"$work/time.part\" \"$work/time\"'; sleep 30"
    i=0
    until [ -e "$work/time" ]; do
        i=$((i + 1))
        [ $i -lt 3000 ] || { echo "no end of the run" >&2; exit 1; }
        sleep 0.1
    done
    $server kill-server >/dev/null 2>&1 || true
    awk '{ printf "%.3f\n", $2 - $1 }' "$work/time"
}

n=0
for exe in "$@"; do
    n=$((n + 1))
    : >"$work/console-$n"
    : >"$work/file-$n"
done
for r in $(seq "$rounds"); do
    n=0
    for exe in "$@"; do
        n=$((n + 1))
        run "$n" console >>"$work/console-$n"
        run "$n" file >>"$work/file-$n"
    done
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%.3f [%.3f-%.3f]", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
echo "| tavorn.exe | 20,000 lines to the console, s | to a file, s |"
echo "|---|---:|---:|"
n=0
for exe in "$@"; do
    n=$((n + 1))
    echo "| $exe | $(median "$work/console-$n") | $(median "$work/file-$n") |"
done
