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

# The check that no test wrote outside its sandbox and its namespaces: a
# listing (path, type, owner, group, mode, size, modification and change
# times) of every place where a case that broke out would leave its mark,
# taken before the builds and after the suites, must not change. The cases
# run confined (sandbox roots inside the build folders, the real-folder
# cases in private namespaces), so the listing holds only what a case could
# have done and what nothing else on the machine changes in ordinary use: a
# package installed during the run (/usr/share, /etc/ld.so.cache), a shell's
# history written, a service rewriting its files in /etc, a cron table an
# account edits or caches written below a home fail nothing. Listed whole:
# - the program's folders and the folders around them (/opt, /usr/local, the
#   hosts' plug-in folders below /usr/lib, the data folder of earlier builds
#   below /Library), and /mnt and /media, where the real-folder cases mount
#   their own disks;
# - of /etc what gives code or rights to an account or starts code in its
#   processes: the cron folder, sudo's files, the account databases, the
#   profile scripts, the libraries preloaded into every program
#   (/etc/ld.so.preload), the login environment (/etc/environment,
#   /etc/environment.d), the login modules (/etc/pam.d), the system's and
#   the accounts' services (/etc/systemd/system, /etc/systemd/user; those
#   below /usr/local/lib/systemd are below /usr/local) and what every
#   desktop session starts (/etc/xdg/autostart);
# - below each home (root's and each in /home) the places where code or
#   plug-ins of its account are planted (~/.ssh, autostart and user
#   services, the session's environment, ~/.local/bin, the shell's start
#   files, the plug-in folders) and the program's own folders.
# What it cannot tell apart from a case's writing: a package that installs
# into one of these places during the run (a plug-in into /usr/lib/vst3, a
# cron job into /etc/cron.d, a program into /opt, a Python package into
# /usr/local, a login module into /etc/pam.d, a service), an administrator
# who edits /etc/sudoers.d, adds an account, changes a password or enables a
# service, a stick mounted below /media, a user who edits ~/.bashrc or runs
# the installer itself during the run: each fails it. The checkout, with its
# build folders, and Python's __pycache__ folders do not count.
listed_places=(/opt /usr/local /usr/lib/{vst,vst3,lxvst,clap,lv2,ladspa,dssi} /Library /mnt /media
  /etc/cron.d /etc/sudoers /etc/sudoers.d /etc/passwd /etc/group /etc/shadow /etc/gshadow /etc/profile.d
  /etc/ld.so.preload /etc/environment /etc/environment.d /etc/pam.d /etc/systemd/system /etc/systemd/user
  /etc/xdg/autostart)
home_places=(.ssh .config/autostart .config/systemd .config/environment.d .local/bin .bashrc .bash_profile
  .bash_login .profile .vst .vst3 .lxvst .clap .lv2 .cache/corvalynth .local/share/corvalynth
  .local/share/corvaLynth)
homes() {
  echo /root
  find /home -mindepth 1 -maxdepth 1 -type d 2>/dev/null || true
}
outside_checkout() {
  awk -F '\t' -v checkout="$PWD" '$1 != checkout && index($1, checkout "/") != 1'
}
listing() {
  local home place places=("${listed_places[@]}")
  while read -r home; do
    for place in "${home_places[@]}"; do places+=("$home/$place"); done
  done < <(homes)
  { find "${places[@]}" -xdev -name __pycache__ -prune -o -printf '%p\t%y %u %g %m %s %T@ %C@\n' 2>/dev/null || true; } |
    outside_checkout | LC_ALL=C sort -u
}
# check_outside_untouched <listing before>
check_outside_untouched() {
  local before=$1 changed
  changed=$(listing | diff "$before" - | grep '^[<>]' || true)
  if [ -n "$changed" ]; then
    echo "Tests wrote outside their sandbox (< before the run, > after it):"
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
before=$(mktemp)
trap 'rm -f "$before"' EXIT
listing >"$before"
build_and_test build "$plain_test_jobs" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" build_and_test build-sanitize "$jobs" -DCMAKE_BUILD_TYPE=Debug -DCORVALYNTH_SANITIZE=ON
thread_sanitizer_test
check_outside_untouched "$before"
echo "== Wall times:"
printf '   %s\n' "${timings[@]}"
seconds=$((SECONDS - start))
printf '   %-40s %4dm%02ds\n' "all" $((seconds / 60)) $((seconds % 60))
echo "All tests passed (plain, sanitizer and thread-sanitizer builds)."
