#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the plain and the
# sanitizer (address + undefined behaviour) builds with Ninja, and runs the
# suite of each (the display tests under Xvfb after the others); then a
# thread-sanitizer build of the cases that start threads. Prints the wall time
# of every build and suite, and each build's ten slowest tests.
# With CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS=1 (CI), every case must run: one
# that skips fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)
# Many plain tests spend most of their time waiting (on the server stand-in,
# on the program they started, on timers): twice as many tests as cores keep
# the cores busy. Under the address sanitizer the tests are bound by the
# processor, and more of them than cores only slow each other down.
plain_test_jobs=$((jobs * 2))
timings=()

# timed <label> <command...>: runs the command and notes its wall time.
timed() {
  local label=$1; shift
  local start=$SECONDS
  "$@"
  local seconds=$((SECONDS - start))
  timings+=("$(printf '%-40s %4dm%02ds' "$label" $((seconds / 60)) $((seconds % 60)))")
  echo "== $label: $((seconds / 60))m$((seconds % 60))s"
}

# run_ctest <dir> <log> <ctest arguments...>: ctest in <dir>, its output also
# appended to <log> for the list of slowest tests. A selection that matches no
# test fails.
# Every test program runs with a sandbox root of the build's own, so that
# one that computes a path outside a test's temporary root still stays
# inside the build folder.
# A build folder without cost data of its own (a fresh clone) starts with
# tests/ctest-costs.txt, the slowest tests in ctest's cost-data form, so that
# ctest starts them first and a run does not end waiting on one of them.
run_ctest() {
  local dir=$1 log=$2; shift 2
  mkdir -p "$dir/test-root" "$dir/Testing/Temporary"
  [ -e "$dir/Testing/Temporary/CTestCostData.txt" ] || cp tests/ctest-costs.txt "$dir/Testing/Temporary/CTestCostData.txt"
  (cd "$dir" && CORVALYNTH_ROOT="$PWD/test-root" ctest --output-on-failure --no-tests=error --timeout 600 "$@") | tee -a "$log"
}

# Fails when a test wrote outside its sandbox and its mount namespace:
# - into a real system folder of ours, or where code is planted that root or
#   every login runs, or into the account databases (anything there whose
#   status changed since the marker was made);
# - into the program's own folders in a home (root's and each in /home);
# - a name new in the top level of /home or of a home since the start: a
#   test account's home, a file planted for an account. Tools that write
#   caches below a home during a run (compilers, Python) write deeper down,
#   or in folders that are there from the set-up on.
# The checkout and its build folders may lie below a home: what is in them
# does not count.
real_folders=("/opt/corvalynth" "/usr/local/lib/vst3/Corvalynth" "/usr/local/lib/vst/Corvalynth"
  "/usr/local/lib/au/Corvalynth" "/usr/local/lib/aax/Corvalynth" "/Library/Application Support/Corvalynth"
  "/usr/local/bin" "/etc/cron.d" "/etc/sudoers.d" "/etc/profile.d" "/etc/passwd" "/etc/group")
account_folders=(".cache/corvalynth" ".local/share/corvalynth" ".local/share/corvaLynth" ".vst3" ".vst")
homes() {
  echo /root
  find /home -mindepth 1 -maxdepth 1 -type d 2>/dev/null || true
}
top_level_names() {
  { echo /home; homes; } | while read -r folder; do
    find "$folder" -mindepth 1 -maxdepth 1 2>/dev/null || true
  done | sort
}
outside_checkout() {
  awk -v checkout="$PWD" '$0 != checkout && index($0, checkout "/") != 1'
}
check_real_folders() {
  local marker=$1 names=$2 changed home folder account_paths=()
  while read -r home; do
    for folder in "${account_folders[@]}"; do account_paths+=("$home/$folder"); done
  done < <(homes)
  changed=$({
    find "${real_folders[@]}" "${account_paths[@]}" -cnewer "$marker" 2>/dev/null || true
    top_level_names | comm -13 "$names" -
  } | outside_checkout)
  if [ -n "$changed" ]; then
    echo "Tests wrote outside their sandbox:"
    echo "$changed"
    return 1
  fi
}

# The ten slowest test cases of a build: the cases that ran in a process of
# their own from the ctest log ("... Passed   12.34 sec" lines), and those
# that shared one from GoogleTest's result files in <dir>/test-results
# (<testcase name=... time=... classname=...>). A ctest test that wrote such a
# file is a program's share of cases, not a case, and is left out.
slowest_tests() {
  local dir=$1 log=$2
  local results=("$dir"/test-results/*.xml)
  [ -e "${results[0]}" ] || results=()
  echo "== Ten slowest tests:"
  # awk reads all of sort's output: a reader that stops early (head) would end
  # sort with SIGPIPE, which pipefail turns into a failed run.
  {
    sed -nE 's/^.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/p' "$log" |
      while read -r seconds name; do
        [ -e "$dir/test-results/$name.xml" ] || echo "$seconds $name"
      done
    if [ ${#results[@]} -gt 0 ]; then
      sed -nE 's/^.*<testcase name="([^"]*)".* time="([0-9.]+)".* classname="([^"]*)".*$/\2 \3.\1/p' "${results[@]}"
    fi
  } | sort -rn | awk 'NR <= 10 { printf "   %8.2f s  %s\n", $1, $2 }'
}

# build_and_test <dir> <tests at once> <cmake arguments...>
build_and_test() {
  local dir=$1 test_jobs=$2; shift 2
  local log="$dir/test-times.log"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  timed "build $dir" cmake --build "$dir" --parallel "$jobs"
  : >"$log"
  rm -rf "$dir/test-results"
  timed "tests $dir" run_ctest "$dir" "$log" --parallel "$test_jobs" -LE display
  # The tests labelled "display" show real windows: each starts its own Xvfb
  # (one 1600x900x24 screen, no window manager) and GTK on its X11 back end.
  GDK_BACKEND=x11 timed "display tests $dir" run_ctest "$dir" "$log" --parallel 2 -L display
  slowest_tests "$dir" "$log"
}

# The cases that start threads (CTest label "threads"), each in a process of
# its own: the build configures its programs unsharded and builds only the
# programs that carry the label. The display cases among them stay out: GTK
# and GDK, not built with the sanitizer, trip it with their own locking (the
# threads such a case leaves are GLib's).
thread_sanitizer_test() {
  local dir=build-tsan suppressions="$PWD/tests/tsan.supp"
  local log="$dir/test-times.log"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVALYNTH_SANITIZE_THREAD=ON -DCORVALYNTH_TEST_SHARDS=OFF >/dev/null
  timed "build $dir" cmake --build "$dir" --parallel "$jobs" --target corvalynth_threads_tests
  : >"$log"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$suppressions" \
    timed "tests $dir" run_ctest "$dir" "$log" --parallel "$jobs" -L threads -LE display
  slowest_tests "$dir" "$log"
}

start=$SECONDS
marker=$(mktemp)
names=$(mktemp)
trap 'rm -f "$marker" "$names"' EXIT
top_level_names >"$names"
build_and_test build "$plain_test_jobs" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" build_and_test build-sanitize "$jobs" -DCMAKE_BUILD_TYPE=Debug -DCORVALYNTH_SANITIZE=ON
thread_sanitizer_test
check_real_folders "$marker" "$names"
echo "== Wall times:"
printf '   %s\n' "${timings[@]}"
seconds=$((SECONDS - start))
printf '   %-40s %4dm%02ds\n' "all" $((seconds / 60)) $((seconds % 60))
echo "All tests passed (plain, sanitizer and thread-sanitizer builds)."
