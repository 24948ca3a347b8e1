#!/bin/sh
# Remakes the two archives of samples/ with real archivers (Info-ZIP zip and jlha-utils).
set -e
here=$(cd "$(dirname "$0")/../samples" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src" "$tmp/doc"
printf 'old main\n' > "$tmp/src/oldmain.c"
printf 'readme of the old release\n' > "$tmp/readme.txt"
printf 'history\n' > "$tmp/doc/history.txt"
touch -d "1994-03-05 14:20" "$tmp/src/oldmain.c" "$tmp/readme.txt" "$tmp/doc/history.txt" "$tmp/src" "$tmp/doc"
rm -f "$here/games/oldrel.zip" "$here/games/game.lzh"
(cd "$tmp" && TZ=UTC zip -q -X -r "$here/games/oldrel.zip" readme.txt src doc)
printf 'game data\n' > "$tmp/game.dat"
printf 'start the game\n' > "$tmp/play.bat"
printf 'game main\n' > "$tmp/src/game.c"
touch -d '1996-11-23 09:45' "$tmp/game.dat" "$tmp/play.bat" "$tmp/src/game.c"
(cd "$tmp" && TZ=UTC jlha c2 "$here/games/game.lzh" game.dat play.bat src/game.c >/dev/null)
