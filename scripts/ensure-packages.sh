#!/bin/sh
# Makes sure the Debian packages named on the command line are installed: as root it
# installs the missing ones with apt-get; otherwise it names them and fails.
#   scripts/ensure-packages.sh [--no-install-recommends] PACKAGE...
recommends=""
if [ "$1" = --no-install-recommends ]; then
    recommends=$1
    shift
fi
missing=""
for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing:$missing" >&2
    apt-get update -qq >/dev/null &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $recommends $missing >/dev/null || exit 1
    exit 0
fi
echo "These packages are missing:$missing" >&2
echo "Install them (for example: sudo apt-get install $recommends$missing) and try again." >&2
exit 1
