#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every fuzz target at once, each for
# the same time, then prints how many inputs each one ran.
#
#   fuzz/run_fuzzers.sh [SECONDS]      (default 600; FORK=n runs n workers a
#                                       target; NO_BUILD=1 runs the last build)
#
# Each target grows a working corpus in build/fuzz/corpus/TARGET, started
# from the seeds in fuzz/corpus/TARGET. An input that breaks a target is
# saved in build/fuzz/artifacts/TARGET/; copy it into fuzz/corpus/TARGET once
# it is fixed, so that the test command replays it from then on.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
fork=${FORK:-0}
targets=(decoder combine terminal_keys command_line format)

if [ "${NO_BUILD:-0}" != 1 ]; then
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz || exit 1
fi

out=build/fuzz
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
  cp -n fuzz/corpus/"$t"/* "$out/corpus/$t"/ 2>/dev/null
  args=(-max_total_time="$seconds" -max_len=16384 -timeout=30 -rss_limit_mb=4096
        -dict=fuzz/ruvo.dict -print_final_stats=1 -artifact_prefix="$out/artifacts/$t/")
  [ "$fork" -gt 0 ] && args+=(-fork="$fork" -ignore_crashes=1)
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/fuzz/fuzz_$t" "${args[@]}" "$out/corpus/$t" >"$out/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
done

printf '%-14s %14s %10s %s\n' target executions exec/s found
for t in "${targets[@]}"; do
  log="$out/$t.log"
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{s += $2} END {print s + 0}')
  if [ "$runs" -eq 0 ]; then
    # Forked workers report their totals on the progress lines instead.
    runs=$(grep -o '#[0-9]*' "$log" | tail -1 | tr -d '#')
  fi
  rate=$(grep -o 'stat::average_exec_per_sec: [0-9]*' "$log" | awk '{print $2}' | tail -1)
  found=$(ls "$out/artifacts/$t" | wc -l)
  printf '%-14s %14s %10s %s\n' "$t" "${runs:-0}" "${rate:--}" "$found"
done
exit $status
