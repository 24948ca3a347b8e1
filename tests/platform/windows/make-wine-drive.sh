#!/bin/sh
# Makes drive T: for the Windows end-to-end tests under wine: a fresh directory DIR,
# linked as dosdevices/t: into the wine prefix, holding links that the Windows tests
# cannot make themselves (wine's CreateSymbolicLinkW makes none): a link to a file, to a
# directory, to nothing, and a link that loops.  Beside it, DIR-share is the share
# \\tavorn-test\share (wine's dosdevices/unc/SERVER/SHARE links), and DIR-root is drive
# R:, an empty root that the root spellings' test fills and walks whole.
set -e
dir=$1
devices="${WINEPREFIX:-$HOME/.wine}/dosdevices"
rm -rf "$dir" "$dir-share" "$dir-root"
mkdir -p "$dir/links/real" "$dir-share" "$dir-root" "$devices/unc/tavorn-test"
printf 'hello' >"$dir/links/real/f.txt"
ln -s real "$dir/links/dirlink"
ln -s real/f.txt "$dir/links/filelink.txt"
ln -s nowhere "$dir/links/dangling.txt"
ln -s . "$dir/links/real/loop"
ln -sfn "$dir" "$devices/t:"
ln -sfn "$dir-root" "$devices/r:"
ln -sfn "$dir-share" "$devices/unc/tavorn-test/share"
