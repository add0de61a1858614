#!/bin/sh
# Every test: the main build under a virtual display, the unit tests again under
# AddressSanitizer/UBSan and ThreadSanitizer, and bounded fuzzing runs.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)

step() { printf '\n==== %s\n' "$*"; }

step "main build"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
step "main tests"
# One private X server for the window tests; each test may start its own too.
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" \
  ctest --test-dir build --output-on-failure -j "$jobs"

step "unit tests under ASan + UBSan"
cmake -S . -B build-asan -G Ninja -DHR_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE nosan

step "time service under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DHR_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan

if [ -d fuzz ] && ls fuzz/*/CMakeLists.txt >/dev/null 2>&1; then
  step "fuzzing (bounded)"
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DHR_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-fuzz
  sh scripts/fuzz.sh build-fuzz "${FUZZ_SECONDS:-60}"
fi
step "all tests passed"
