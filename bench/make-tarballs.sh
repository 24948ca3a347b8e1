#!/bin/sh
# Fills DIR with gzipped TAR files of real software documentation, a hundred a directory
# (set0, set1, ...): the first 300 packages of /usr/share/doc and every other part of
# /usr/share under 40 MB, one tarball each.  Used by packed.sh and nested.sh.
#
#   bench/make-tarballs.sh DIR
set -eu
tree=$1
mkdir -p "$tree"
n=0
add() { # DIR-PARENT NAME
    d=$tree/set$((n / 100))
    mkdir -p "$d"
    tar czf "$d/$2.tar.gz" -C "$1" "$2" 2>/dev/null || true
    n=$((n + 1))
}
for p in $(ls -d /usr/share/doc/*/ | head -300); do
    add /usr/share/doc "$(basename "$p")"
done
for p in /usr/share/*/; do
    name=$(basename "$p")
    [ "$name" = doc ] && continue
    [ "$(du -sm "$p" 2>/dev/null | cut -f1)" -lt 40 ] && add /usr/share "$name"
done
