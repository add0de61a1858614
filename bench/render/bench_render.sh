#!/bin/sh
# Frames per second, CPU and memory of the real program under Xvfb (llvmpipe), for a
# rack of 1 Led, 1 Flip, 4 mixed, 4 Nixie and 12 mixed clocks, 10 s each.
#   usage: bench/render/bench_render.sh [BUILD_DIR] [-- bench_render.py options and racks]
# BUILD_DIR defaults to build; the program and the frame counter are built there
# first. Needs Xvfb and xdotool (scripts/setup.sh installs both). Not a test.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  build=$1
  shift
fi
[ "${1:-}" = "--" ] && shift
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target halvoran-rack hr_swap_counter >/dev/null
exec /usr/bin/python3 "$root/bench/render/bench_render.py" --program "$build/src/main/halvoran-rack" \
  --counter-lib "$build/bench/render/swap_counter.so" "$@"
