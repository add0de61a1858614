#!/bin/sh
# Redraws docs/gallery.png: starts a private X server, runs halvoran-gallery on
# it, shrinks the PNG and stops the server again.
#   usage: tools/gallery/make_gallery.sh [BUILD_DIR [OUTPUT]]
# BUILD_DIR defaults to build (as `make build` leaves it), OUTPUT to docs/gallery.png.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
out=${2:-$root/docs/gallery.png}
exe=$build/tools/gallery/halvoran-gallery
if [ ! -x "$exe" ]; then
  echo "make_gallery: $exe is not built; run: ninja -C $build halvoran-gallery" >&2
  exit 1
fi

tmp=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display number itself and writes it to fd 3. The screen
# must hold the whole gallery window (about 2000 x 700).
Xvfb -displayfd 3 -screen 0 2560x1440x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
tries=0
until [ "$(wc -l <"$tmp/display")" -ge 1 ]; do
  tries=$((tries + 1))
  if [ $tries -gt 200 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "make_gallery: Xvfb did not start:" >&2
    cat "$tmp/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
display=:$(cat "$tmp/display")

DISPLAY=$display "$exe" "$tmp/gallery.png"

mkdir -p "$(dirname "$out")"
# /usr/local/bin/convert can be a stand-in: use ImageMagick's own.
if /usr/bin/convert -version 2>/dev/null | grep -q ImageMagick; then
  /usr/bin/convert "$tmp/gallery.png" -strip -define png:compression-level=9 "$out"
else
  cp "$tmp/gallery.png" "$out"
fi
echo "make_gallery: wrote $out ($(wc -c <"$out") bytes)"
