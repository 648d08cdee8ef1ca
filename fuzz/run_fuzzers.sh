#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every fuzz target, each for the same
# time, as many at once as there are processors, then prints how many inputs
# each one ran. Exits non-zero if a target fails to build or breaks, and
# then shows the end of that target's log.
#
#   fuzz/run_fuzzers.sh [SECONDS]      (default 600; FORK=n runs n workers a
#                                       target; JOBS=n runs n targets at once;
#                                       NO_BUILD=1 runs the last build)
#
# Each target grows a working corpus in build/fuzz/corpus/TARGET, started
# from the seeds in fuzz/corpus/TARGET. An input that breaks a target is
# saved in build/fuzz/artifacts/TARGET/; copy it into fuzz/corpus/TARGET once
# it is fixed, so that the test command replays it from then on.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
fork=${FORK:-0}
targets=(decoder combine mail terminal_keys command_line format)

if [ "${NO_BUILD:-0}" != 1 ]; then
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz || exit 1
fi

# On a machine with fewer processors than targets the targets take turns,
# so that each still gets a whole processor for its time.
jobs=${JOBS:-$(nproc)}
[ "$jobs" -ge 1 ] || jobs=1

out=build/fuzz
declare -A target_of=()
failed=()
# Waits for one running target and notes it if it failed.
reap_one() {
  local pid
  if ! wait -n -p pid; then failed+=("${target_of[$pid]}"); fi
  unset "target_of[$pid]"
}
for t in "${targets[@]}"; do
  while [ ${#target_of[@]} -ge "$jobs" ]; do reap_one; done
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
  cp -n fuzz/corpus/"$t"/* "$out/corpus/$t"/ 2>/dev/null
  args=(-max_total_time="$seconds" -max_len=16384 -timeout=30 -rss_limit_mb=4096
        -dict=fuzz/ruvo.dict -print_final_stats=1 -artifact_prefix="$out/artifacts/$t/")
  [ "$fork" -gt 0 ] && args+=(-fork="$fork" -ignore_crashes=1)
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/fuzz/fuzz_$t" "${args[@]}" "$out/corpus/$t" >"$out/$t.log" 2>&1 &
  target_of[$!]=$t
done
while [ ${#target_of[@]} -gt 0 ]; do reap_one; done

status=0
for t in "${failed[@]}"; do
  status=1
  echo "fuzz_$t failed; the end of $out/$t.log:"
  tail -n 60 "$out/$t.log"
done

printf '%-14s %14s %10s %s\n' target executions exec/s found
for t in "${targets[@]}"; do
  log="$out/$t.log"
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{s += $2} END {print s + 0}')
  if [ "$runs" -eq 0 ]; then
    # Forked workers report their totals on the progress lines instead.
    runs=$(grep -o '#[0-9]*' "$log" | tail -1 | tr -d '#')
  fi
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | awk '{print $2}' | tail -1)
  found=$(ls "$out/artifacts/$t" | wc -l)
  printf '%-14s %14s %10s %s\n' "$t" "${runs:-0}" "${rate:--}" "$found"
done
exit $status
