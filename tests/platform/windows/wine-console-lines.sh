#!/bin/sh
# tavorn.exe writing many lines to a console under wine (a tmux pane, as in
# wine-console.sh): every line on the console once and in order, written in batches
# (wine's console trace counts the program's WriteConsoleW calls: far fewer than the
# lines), and each prompt on the console, after the line it asks about, while it waits
# for its key.  Exit 77 (skipped) without tmux.
#   sh wine-console-lines.sh TAVORN.EXE
set -eu
exe=$1
command -v tmux >/dev/null 2>&1 || { echo "tmux is missing" >&2; exit 77; }
work=$(mktemp -d)
server="tmux -L tavorn-lines-$$ -f /dev/null"
first=$server
trap '$first kill-server >/dev/null 2>&1 || true; $server kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
lines=2000
mkdir "$work/in"
(cd "$work/in" && seq -f 'f%04g.txt' 0 $((lines - 1)) | xargs touch)
awk -v n=$lines 'BEGIN { for (i = 0; i < n; i++) printf "IN\\F%04d.TXT\n", i }' >"$work/expected"
env="env -i PATH=/usr/bin:/bin HOME=$HOME LANG=C.UTF-8 WINEPREFIX=${WINEPREFIX:-$HOME/.wine}"
# Waits until the pane's last line with text is $1.
wait_for() {
    i=0
    until [ "$($server capture-pane -p | grep . | tail -n 1)" = "$1" ]; do
        i=$((i + 1))
        [ $i -lt 300 ] || { echo "not last on the console: '$1'" >&2; $server capture-pane -p >&2; exit 1; }
        sleep 0.2
    done
}

# The trace goes to standard error, a file here: only standard output is the console.
$server start-server \; set-option -g history-limit $((lines + 100)) \; new-session -d -x 100 -y 40 \
    "cd '$work' && $env WINEDEBUG=trace+console wine '$exe' -n -p in '*.*' 2>trace; echo done-\$((6*7)); sleep 60"
wait_for done-42
$server capture-pane -p -S - | grep -v '^done-42$' | grep . >"$work/shown" || true
cmp -s "$work/expected" "$work/shown" ||
    { echo "the console does not show the lines once each in order:" >&2; diff "$work/expected" "$work/shown" | head -n 20 >&2; exit 1; }
calls=$(grep -c ':WriteConsoleW' "$work/trace" || true)
[ "$calls" -ge 1 ] || { echo "no WriteConsoleW in wine's trace: the console was not written" >&2; exit 1; }
[ "$calls" -le $((lines / 10)) ] ||
    { echo "$calls WriteConsoleW calls for $lines lines: not written in batches" >&2; exit 1; }
$server kill-server

# The prompt: on the console after its line, each time, before the key is read (a server
# of its own: the first may still be going away).
server="tmux -L tavorn-prompt-$$ -f /dev/null"
$server new-session -d -x 100 -y 40 "cd '$work' && $env WINEDEBUG=-all wine '$exe' -v -p in '*.*'; echo done-\$((6*7)); sleep 60"
wait_for 'IN\F0000.TXT  More ?'
$server send-keys y
wait_for 'IN\F0001.TXT  More ?'
$server send-keys y
wait_for 'IN\F0002.TXT  More ?'
$server send-keys n
wait_for done-42
