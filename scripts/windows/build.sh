#!/bin/sh
# Cross-builds halvoran-rack.exe for Windows x86-64 with mingw-w64.
#   sh scripts/windows/build.sh            the exe
#   sh scripts/windows/build.sh all        the exe, its packages and every test
#                                          program that runs on Windows
# Third-party sources come from Debian's source packages (needs the deb-src
# entry that scripts/setup.sh adds); they and the static SDL2 and OpenSSL are
# kept in the build folder, so only the first run pays for them.
set -eu
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${HR_WIN_BUILD:-$root/build-windows}
deps=$build/_deps
toolchain=$root/cmake/mingw-w64.cmake
jobs=$(nproc)

step() { printf '\n==== %s\n' "$*"; }

# 1. Sources: imgui (1.86, backends included), abseil, libsdl2, openssl.
mkdir -p "$deps/src"
for pkg in imgui abseil libsdl2 openssl; do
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

# 3. OpenSSL 3, static, libraries and headers only, installed into the build
# folder. Left out: what TLS 1.3 with certificate checks, the key exporter and
# AES-SIV do not need. No configuration file is read on its own and nothing is
# loaded at run time (no engines, modules or DSOs); the built-in folder is one
# that only administrators can write, since OpenSSL trusts what it finds there.
openssl_opts="no-shared no-module no-dso no-engine no-legacy no-tests
 no-autoload-config no-ui-console no-async no-comp no-ssl3 no-dtls no-srp
 no-srtp no-sctp no-nextprotoneg no-ct no-cms no-ts no-cmp no-ocsp no-idea
 no-camellia no-seed no-aria no-bf no-cast no-rc2 no-rc4 no-md4 no-mdc2
 no-whirlpool no-rmd160 no-sm2 no-sm3 no-sm4 no-gost no-scrypt no-siphash
 no-ocb no-ec2m"
openssl_opts=$(echo $openssl_opts)
if [ ! -f "$deps/openssl/.done" ] || [ "$(cat "$deps/openssl/.done")" != "$openssl_opts" ]; then
  step "building OpenSSL (static)"
  ssl_src=$(ls -d "$deps"/src/openssl-*/ | head -n 1)
  rm -rf "$deps/openssl-build" "$deps/openssl"
  mkdir -p "$deps/openssl-build"
  started=$(date +%s)
  # shellcheck disable=SC2086
  (cd "$deps/openssl-build" && perl "$ssl_src/Configure" mingw64 \
    --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix \
    --prefix="$deps/openssl" --libdir=lib \
    --openssldir="C:/Program Files/Common Files/SSL" $openssl_opts) \
    >"$deps/openssl-configure.log" 2>&1 || { tail -n 40 "$deps/openssl-configure.log" >&2; exit 1; }
  make -C "$deps/openssl-build" -j "$jobs" build_libs >"$deps/openssl-build.log" 2>&1 ||
    { tail -n 40 "$deps/openssl-build.log" >&2; exit 1; }
  make -C "$deps/openssl-build" install_dev >"$deps/openssl-install.log" 2>&1 ||
    { tail -n 40 "$deps/openssl-install.log" >&2; exit 1; }
  rm -rf "$deps/openssl-build"
  echo "OpenSSL built in $(( $(date +%s) - started )) s"
  echo "$openssl_opts" >"$deps/openssl/.done"
fi

# 4. The program.
step "configuring $build"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DHR_WIN_DEPS="$deps" -DHR_BENCH=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
[ $# -gt 0 ] || set -- halvoran-rack
if [ "$*" = all ]; then
  # Test programs that only make sense on POSIX systems are left out: those
  # that start X servers of their own (tests/shell/support/x_server.cpp), and
  # these, which drive the C library's TZ, fork shell scripts or read /proc.
  posix_only='faces_test_zone_db|main_test_entry'
  for t in $(grep -o 'CMakeFiles/[A-Za-z0-9_]*\.dir/[^ :]*x_server\.cpp\.obj' "$build/build.ninja" |
             sed 's#CMakeFiles/\([A-Za-z0-9_]*\)\.dir/.*#\1#' | sort -u); do
    posix_only="$posix_only|$t"
  done
  echo "not for Windows: $posix_only"
  echo "$posix_only" >"$build/posix-only.txt"
  tests=$(ninja -C "$build" -t targets all | sed -n 's#^\(tests/[^:]*\.exe\): .*#\1#p' |
    grep -Ev "/($posix_only)\.exe$" || true)
  [ -n "$tests" ] || { echo "no test programs" >&2; exit 1; }
  step "building the exe, its packages and the test programs"
  cmake --build "$build" -j "$jobs" --target halvoran-rack windows-packages
  # shellcheck disable=SC2086
  ninja -C "$build" -j "$jobs" $tests
  exit 0
fi
step "building $*"
cmake --build "$build" -j "$jobs" --target "$@"
