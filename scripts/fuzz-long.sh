#!/usr/bin/env bash
# Runs each fuzzer long, one after another, at low priority:
#   scripts/fuzz-long.sh [RUNS] [MAX_SECONDS] [FUZZER...]
# RUNS executions each (default 10,000,000), each stopped after MAX_SECONDS
# (default 0: no limit). The corpus grows in build/fuzz/corpus/<fuzzer>,
# seeded from fuzz/corpus/<fuzzer>; a crash leaves its input in
# build/fuzz/crashes/. Prints the executions reached and the outcome.
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
seconds=${2:-0}
shift $(( $# < 2 ? $# : 2 ))
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(serial_lines_fuzzer handle_line_fuzzer hub_replies_fuzzer
                                     phone_lines_fuzzer sender_text_fuzzer atspi_replies_fuzzer
                                     kwin_answers_fuzzer portal_answers_fuzzer shell_answers_fuzzer)

./scripts/fuzz-build.sh || exit 1
mkdir -p build/fuzz/crashes build/fuzz/logs
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=0
for fuzzer in "${fuzzers[@]}"; do
  corpus=build/fuzz/corpus/$fuzzer
  log=build/fuzz/logs/$fuzzer.log
  mkdir -p "$corpus"
  started=$(date +%s)
  nice -n 19 "build/fuzz/fuzz/$fuzzer" -runs="$runs" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix=build/fuzz/crashes/"$fuzzer"- \
    "$corpus" "fuzz/corpus/$fuzzer" >"$log" 2>&1
  status=$?
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log")
  outcome=ok
  [ $status -eq 0 ] || { outcome="FAILED (status $status, see $log)"; failed=1; }
  echo "$fuzzer: ${execs:-?} executions in $(( $(date +%s) - started )) s (${rate:-?}/s), $outcome"
done
exit $failed
