#!/bin/sh
# Makes drive T: for the Windows end-to-end tests under wine: a fresh directory DIR,
# linked as dosdevices/t: into the wine prefix, holding links that the Windows tests
# cannot make themselves (wine's CreateSymbolicLinkW makes none): a link to a file, to a
# directory, to nothing, and a link that loops.  Beside it, DIR-share is the share
# \\tavorn-test\share (wine's dosdevices/unc/SERVER/SHARE links).
set -e
dir=$1
devices="${WINEPREFIX:-$HOME/.wine}/dosdevices"
rm -rf "$dir" "$dir-share"
mkdir -p "$dir/links/real" "$dir-share" "$devices/unc/tavorn-test"
printf 'hello' >"$dir/links/real/f.txt"
ln -s real "$dir/links/dirlink"
ln -s real/f.txt "$dir/links/filelink.txt"
ln -s nowhere "$dir/links/dangling.txt"
ln -s . "$dir/links/real/loop"
ln -sfn "$dir" "$devices/t:"
ln -sfn "$dir-share" "$devices/unc/tavorn-test/share"
