#!/usr/bin/env bash
# Builds everything three times (plain, AddressSanitizer + UndefinedBehaviorSanitizer,
# ThreadSanitizer) and runs the test suite in each build.
set -euo pipefail
cd "$(dirname "$0")/.."
# The daemon's folders are layers; fails fast, before any build, when an include points up.
./scripts/check-layers.sh
./scripts/install-deps.sh

jobs=$(nproc)

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_suite() {
  local dir=$1; shift
  echo "=== tests in $dir $*"
  ctest --test-dir "$dir" --output-on-failure --timeout 600 "$@"
}

configure_and_build build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Tests labelled "unreliable" do not pass every time here; they run by hand.
run_suite build/plain -LE unreliable

configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DZEMBRAD_SANITIZE=address,undefined \
  -DZEMBRAD_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite build/asan -LE 'no-sanitizer|unreliable'

# ThreadSanitizer runs the concurrency tests only, so only they are built.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEMBRAD_SANITIZE=thread \
  -DZEMBRAD_BUILD_BENCHMARKS=OFF >/dev/null
mapfile -t tsan_targets < <(ctest --test-dir build/tsan -N -L concurrency | awk '/Test +#/ {print $3}')
cmake --build build/tsan -j "$jobs" --target "${tsan_targets[@]}"
# The kernel's large mmap randomisation breaks the ThreadSanitizer runtime; setarch -R
# turns randomisation off for the test processes.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  setarch "$(uname -m)" -R ctest --test-dir build/tsan --output-on-failure --timeout 600 -L concurrency
