#!/bin/sh
# Cross-builds halvoran-rack.exe for Windows x86-64 with mingw-w64.
#   sh scripts/windows/build.sh            the exe
#   sh scripts/windows/build.sh all        the exe and the test programs
# Third-party sources come from Debian's source packages (needs the deb-src
# entry that scripts/setup.sh adds); they and the static SDL2 are kept in the
# build folder, so only the first run pays for them.
set -eu
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${HR_WIN_BUILD:-$root/build-windows}
deps=$build/_deps
toolchain=$root/cmake/mingw-w64.cmake
jobs=$(nproc)

step() { printf '\n==== %s\n' "$*"; }

# 1. Sources: imgui (1.86, backends included), abseil, libsdl2.
mkdir -p "$deps/src"
for pkg in imgui abseil libsdl2; do
  if [ ! -f "$deps/src/.$pkg.done" ]; then
    step "fetching the $pkg source package"
    (cd "$deps/src" && apt-get source -q "$pkg" >"$deps/src/$pkg.log" 2>&1) || {
      cat "$deps/src/$pkg.log" >&2
      echo "apt-get source $pkg failed (is the deb-src entry there? run scripts/setup.sh)" >&2
      exit 1
    }
    touch "$deps/src/.$pkg.done"
  fi
done

# 2. SDL2, static, installed into the build folder.
if [ ! -f "$deps/sdl2/.done" ]; then
  step "building SDL2 (static)"
  sdl_src=$(ls -d "$deps"/src/libsdl2-*/ | head -n 1)
  rm -rf "$deps/sdl2-build" "$deps/sdl2"
  cmake -S "$sdl_src" -B "$deps/sdl2-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$deps/sdl2" \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL2_DISABLE_UNINSTALL=ON \
    >"$deps/sdl2-configure.log" 2>&1 || { tail -n 40 "$deps/sdl2-configure.log" >&2; exit 1; }
  cmake --build "$deps/sdl2-build" -j "$jobs" >"$deps/sdl2-build.log" 2>&1 ||
    { tail -n 40 "$deps/sdl2-build.log" >&2; exit 1; }
  cmake --install "$deps/sdl2-build" >/dev/null
  touch "$deps/sdl2/.done"
fi

# 3. The program.
step "configuring $build"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DHR_WIN_DEPS="$deps" -DHR_BENCH=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
[ $# -gt 0 ] || set -- halvoran-rack
step "building $*"
cmake --build "$build" -j "$jobs" --target "$@"
