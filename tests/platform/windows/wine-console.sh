#!/bin/sh
# tavorn.exe writing to a console under wine: wine gives a program started from a
# terminal a console on that terminal, so the program runs in a tmux pane (a terminal
# whose locale is UTF-8) and the pane's text is read back.  ZIP members stored in code
# page 437 (tests/fixtures/zip/py-cp437.zip, made by Python's zipfile) show as their
# letters and a UTF-8 member as its characters, each name padded to its column;
# the listing in a pipe keeps the stored bytes.  Exit 77 (skipped) without tmux.
#   sh wine-console.sh TAVORN.EXE FIXTURE-ZIP
set -eu
exe=$1
fixture=$2
command -v tmux >/dev/null 2>&1 || { echo "tmux is missing" >&2; exit 77; }
work=$(mktemp -d)
server="tmux -L tavorn-wine-$$ -f /dev/null"
trap '$server kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir "$work/in"
cp "$fixture" "$work/in/dos.zip"
env="env -i PATH=/usr/bin:/bin HOME=$HOME LANG=C.UTF-8 WINEPREFIX=${WINEPREFIX:-$HOME/.wine} WINEDEBUG=-all"
$server new-session -d -x 150 -y 40 \
    "cd '$work' && $env wine '$exe' -a in '*.*'; echo done-\$((6*7)); sleep 60"
i=0
until $server capture-pane -p | grep -q done-42; do
    i=$((i + 1))
    [ $i -lt 300 ] || { echo "no end of the run on the console:" >&2; $server capture-pane -p >&2; exit 1; }
    sleep 0.2
done
screen=$($server capture-pane -p)
rest='                                    2  Jun-10-93   9:05p'
failed=0
for line in "  * MÜLLER.TXT$rest" "  * üBER.TXT  $rest"; do
    printf '%s\n' "$screen" | grep -qxF "$line" || { echo "not on the console: '$line'" >&2; failed=1; }
done
# wine's console counts every character as one cell, so the wide name is checked
# without its padding.
printf '%s\n' "$screen" | grep -q '^  \* 日本\.txt  *2  Jun-10-93   9:05p$' ||
    { echo "not on the console: 日本.txt" >&2; failed=1; }
[ $failed -eq 0 ] || { printf '%s\n' "$screen" >&2; exit 1; }
# In a pipe the stored bytes stay.
piped=$(cd "$work" && WINEDEBUG=-all wine "$exe" -a -p in '*.*' | od -An -c | tr -s ' \n' ' ')
case "$piped" in
*'M 232 L L E R'*'201 B E R'*) ;;
*) echo "the stored bytes changed in a pipe: $piped" >&2; exit 1 ;;
esac
