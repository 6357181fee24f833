#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the address and
# undefined-behaviour sanitizers (build-fuzz/), then runs each for the given
# number of seconds of processor time (default 600), several at a time.
#
#   scripts/fuzz.sh [seconds per target] [target ...]
#
# Each target starts from its seed corpus in fuzz/corpus/<target>/ and keeps
# what it finds in build-fuzz/corpus/<target>/; a crash, a hang (an input that
# takes longer than the time-out) or a sanitizer report stops that target and
# leaves the input in build-fuzz/findings/<target>/. FUZZ_JOBS sets how many
# run at once (default: half the processors).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
seconds=${1:-600}
shift || true
jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
dir=build-fuzz

CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVALYNTH_FUZZ=ON -DCORVALYNTH_TESTS=OFF >/dev/null
cmake --build "$dir" --parallel "$jobs" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for folder in fuzz/corpus/*/; do targets+=("$(basename "$folder")"); done
fi

# The JSON readers get inputs large enough to nest a million levels deep.
max_length() {
  case $1 in
    release_index|session_file|api_reply|configuration|settings_file) echo 1048576 ;;
    zip_extraction|bundle_info) echo 262144 ;;
    *) echo 65536 ;;
  esac
}

run_target() {
  local target=$1 corpus="$dir/corpus/$1" findings="$dir/findings/$1"
  mkdir -p "$corpus" "$findings"
  # The budget is processor time, not wall time, so that a busy machine
  # still gives each target its full share: the fuzzer runs until its own
  # user + system time reaches it and is then interrupted (libFuzzer ends an
  # interrupted run with its final statistics and exit status 72).
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
    "$dir/fuzz/fuzz_$target" "$corpus" "fuzz/corpus/$target" \
      -max_total_time=$(( seconds * 20 )) -timeout=10 -rss_limit_mb=4096 -max_len="$(max_length "$target")" \
      -artifact_prefix="$findings/" -print_final_stats=1 >"$dir/fuzz-$target.log" 2>&1 &
  local pid=$! ticks cpu=0 interrupted=0
  ticks=$(getconf CLK_TCK)
  while kill -0 "$pid" 2>/dev/null; do
    cpu=$(awk -v t="$ticks" '{ print int(($14 + $15) / t) }' "/proc/$pid/stat" 2>/dev/null || echo "$cpu")
    if [ "$cpu" -ge "$seconds" ]; then kill -INT "$pid" 2>/dev/null; interrupted=1; break; fi
    sleep 2
  done
  local status=0
  wait "$pid" || status=$?
  if [ "$interrupted" -eq 1 ] && [ "$status" -eq 72 ]; then status=0; fi
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/fuzz-$target.log" | grep -o '[0-9]*$' || echo 0)
  if [ "$status" -eq 0 ] && ! grep -q -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$dir/fuzz-$target.log"; then
    echo "$target: ok, ${execs:-0} inputs in ${cpu}s of processor time ($(( ${execs:-0} / (cpu > 0 ? cpu : 1) )) per second)"
  else
    echo "$target: FAILED (exit $status), see $dir/fuzz-$target.log and $findings/"
    return 1
  fi
}
export -f run_target max_length
export dir seconds

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target {}'
