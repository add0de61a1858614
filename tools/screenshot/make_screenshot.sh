#!/bin/sh
# Remakes docs/rack.png from the program itself: a private Xvfb, a chrony peer on
# loopback (so the lamp is green) and a rack with one clock per display style.
# Usage: tools/screenshot/make_screenshot.sh [PROGRAM]   (default: build/src/main/halvoran-rack,
# built first when missing). Needs the packages of scripts/setup.sh; run as root (chronyd).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$root/build/src/main/halvoran-rack}
if [ ! -x "$program" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
  cmake --build "$root/build" --target halvoran-rack
fi
mkdir -p "$root/docs"
exec /usr/bin/python3 "$root/tools/screenshot/make_screenshot.py" --program "$program" --out "$root/docs/rack.png"
