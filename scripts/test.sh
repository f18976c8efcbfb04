#!/usr/bin/env bash
# Builds everything three times (plain, AddressSanitizer + UndefinedBehaviorSanitizer,
# ThreadSanitizer) and runs the test suite in each build (the plain one also
# boots a virtual machine for the ALSA sequencer tests and the USB serial
# device tests, label "vm"); then
# builds the fuzzers and runs each for a short fixed time; last the Debian 13
# lane (tests/trixie/run-lane.sh, as root: through sudo for another user):
# its root is made in the background from the start, while this machine's
# builds run, and it builds and tests after them. ZEMBRAD_TRIXIE_LANE=0
# leaves that lane out.
set -euo pipefail
cd "$(dirname "$0")/.."
# The daemon's folders are layers; fails fast, before any build, when an include points up.
./scripts/check-layers.sh
./scripts/install-deps.sh
# Every C++ file as .clang-format lays it out; fails in a second, before any build.
./scripts/check-format.sh

jobs=$(nproc)

# The Debian 13 root (debootstrap, packages, kernel) is network and disk
# bound: it is made beside the builds below, in a process group of its own
# that is stopped if this script ends early.
trixie_lane=${ZEMBRAD_TRIXIE_LANE:-1}
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
trixie_prepare=
trixie_log=$(mktemp)
stop_trixie_prepare() {
  # KILL: the lane's namespaces ignore TERM; the next lane repairs a cut-short
  # package installation.
  if [ -n "$trixie_prepare" ]; then "${as_root[@]}" kill -KILL -- "-$trixie_prepare" 2>/dev/null || true; fi
  rm -f "$trixie_log"
}
trap stop_trixie_prepare EXIT
if [ "$trixie_lane" = 1 ]; then
  [ ${#as_root[@]} -eq 0 ] || sudo -v  # asked now: the root is made without a terminal
  setsid "${as_root[@]}" tests/trixie/run-lane.sh prepare >"$trixie_log" 2>&1 </dev/null &
  trixie_prepare=$!
fi

# The ALSA sequencer and USB serial device tests boot Debian's own kernel in
# a virtual machine, where Debian's udev (unpacked, never installed) names
# the device; both packages are fetched here, where the network is, and
# cached for later runs ($ZEMBRAD_VM_CACHE, else ~/.cache/zembrad-vm).
echo "=== kernel for the virtual machine tests: $(tests/vm/prepare-kernel.sh)"
echo "=== udev for the virtual machine tests: $(tests/vm/prepare-udev.sh)"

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

# Each fuzzer for 25 s from its seeds; what it finds goes to a scratch corpus.
./scripts/fuzz-build.sh
fuzz_scratch=$(mktemp -d)
trap 'rm -rf "$fuzz_scratch"; stop_trixie_prepare' EXIT
for fuzzer in serial_lines_fuzzer handle_line_fuzzer hub_replies_fuzzer phone_lines_fuzzer \
              sender_text_fuzzer composer_text_fuzzer atspi_replies_fuzzer kwin_answers_fuzzer \
              portal_answers_fuzzer shell_answers_fuzzer; do
  echo "=== fuzzing $fuzzer for 25 s"
  mkdir -p "$fuzz_scratch/$fuzzer"
  status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build/fuzz/fuzz/$fuzzer" -max_total_time=25 -print_final_stats=1 \
    -artifact_prefix="$fuzz_scratch/$fuzzer-" "$fuzz_scratch/$fuzzer" "fuzz/corpus/$fuzzer" \
    >"$fuzz_scratch/$fuzzer.log" 2>&1 || status=$?
  grep -E 'stat::number_of_executed_units' "$fuzz_scratch/$fuzzer.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$fuzz_scratch/$fuzzer.log"
    echo "$fuzzer failed"
    exit 1
  fi
done

if [ -n "$trixie_prepare" ]; then
  status=0
  wait "$trixie_prepare" || status=$?
  trixie_prepare=
  cat "$trixie_log"
  [ "$status" -eq 0 ] || { echo "the Debian 13 root could not be made"; exit 1; }
  echo "=== the Debian 13 lane"
  "${as_root[@]}" tests/trixie/run-lane.sh run
fi
