#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the plain and the
# sanitizer (address + undefined behaviour) builds with Ninja, and runs the
# suite of each (the display tests under Xvfb after the others); then a
# thread-sanitizer build of the cases that start threads. Run as root, it
# also runs the plain build's suite (but the display tests) as an ordinary
# account. Prints the wall time of every build and suite, each build's ten
# slowest tests, how many cases skipped and why, and the cases that failed.
# With CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS=1 (CI), every case must run: one
# that skips fails (not in the ordinary account's run, where the cases that
# need root skip).
# A suite that fails does not stop the others, nor the check that no test
# wrote outside its sandbox; the command then ends with 1 and names what
# failed. A build that fails ends it at once.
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
failures=()

# timed <label> <command...>: runs the command and notes its wall time; its
# exit status.
timed() {
  local label=$1; shift
  local start=$SECONDS status=0
  "$@" || status=$?
  local seconds=$((SECONDS - start))
  timings+=("$(printf '%-48s %4dm%02ds' "$label" $((seconds / 60)) $((seconds % 60)))")
  echo "== $label: $((seconds / 60))m$((seconds % 60))s"
  return "$status"
}

# suite <label> <command...>: a suite, timed; its failure is noted and the
# run goes on.
suite() {
  timed "$@" || failures+=("$1")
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
# package installed during the run (/usr/share but polkit's rules,
# /etc/ld.so.cache), a shell's history written, a service rewriting its
# files in /etc, a cron table an account edits or caches written below a
# home fail nothing. Listed whole:
# - the program's folders and the folders around them (/opt, /usr/local, the
#   hosts' plug-in folders below /usr/lib, the data folder of earlier builds
#   below /Library), and /mnt and /media, where the real-folder cases mount
#   their own disks;
# - of /etc what gives code or rights to an account or starts code in its
#   processes: the cron folder, sudo's files, the account databases, the
#   shells' start files (/etc/profile, /etc/profile.d, /etc/bash.bashrc),
#   the libraries preloaded into every program (/etc/ld.so.preload) and the
#   folders the loader takes libraries from (/etc/ld.so.conf.d), the login
#   environment (/etc/environment, /etc/environment.d), the login modules
#   (/etc/pam.d), the system's and the accounts' services
#   (/etc/systemd/system, /etc/systemd/user; those below
#   /usr/local/lib/systemd are below /usr/local), what every desktop session
#   starts (/etc/xdg/autostart) and polkit's rules, which say who may run
#   what as root, pkexec among them (/etc/polkit-1/rules.d, the older
#   /etc/polkit-1/localauthority, and /usr/share/polkit-1/rules.d, the one
#   folder below /usr/share listed: polkit reads it as it reads /etc's, and
#   an ordinary account lists no more of the rules folders than their names);
# - below each home (root's and each in /home) the places where code or
#   plug-ins of its account are planted (~/.ssh, autostart and user
#   services, the session's environment, ~/.local/bin, the shell's start
#   files, the plug-in folders) and the program's own folders.
# What it cannot tell apart from a case's writing: a package that installs
# into one of these places during the run (a plug-in into /usr/lib/vst3, a
# cron job into /etc/cron.d, a program into /opt, a Python package into
# /usr/local, a login module into /etc/pam.d, a polkit rule, a service), an
# administrator who edits /etc/sudoers.d, adds an account, changes a password or enables a
# service, a stick mounted below /media, a user who edits ~/.bashrc or runs
# the installer itself during the run: each fails it. The checkout, with its
# build folders, and Python's __pycache__ folders do not count.
listed_places=(/opt /usr/local /usr/lib/{vst,vst3,lxvst,clap,lv2,ladspa,dssi} /Library /mnt /media
  /etc/cron.d /etc/sudoers /etc/sudoers.d /etc/passwd /etc/group /etc/shadow /etc/gshadow
  /etc/profile /etc/profile.d /etc/bash.bashrc /etc/ld.so.preload /etc/ld.so.conf.d /etc/environment
  /etc/environment.d /etc/pam.d /etc/systemd/system /etc/systemd/user /etc/xdg/autostart
  /etc/polkit-1/rules.d /etc/polkit-1/localauthority /usr/share/polkit-1/rules.d)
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

# The ten slowest test cases of a build: those of GoogleTest's result files in
# <dir>/test-results (<testcase name=... time=... classname=...>), which every
# test program writes (a share of its cases, or one case), and the other
# tests from the ctest log ("... Passed   12.34 sec" lines). A ctest test that
# wrote such a file is left out of the log's: a program's share of cases is
# not a case, and a case is there already.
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

# case_report <label> <results folder>: how many cases GoogleTest's result
# files in the folder report skipped, with the count for each reason (CTest
# counts a program whose cases skipped as passed), and the cases that failed.
case_report() {
  python3 - "$@" <<'EOF_PYTHON'
import collections, glob, os, sys
import xml.etree.ElementTree as ElementTree

label, folder = sys.argv[1:3]
reasons = collections.Counter()
failed = []
for path in glob.glob(os.path.join(folder, "*.xml")):
    try:
        cases = list(ElementTree.parse(path).iter("testcase"))
    except ElementTree.ParseError:
        continue
    for case in cases:
        if case.find("failure") is not None:
            failed.append(f"{case.get('classname')}.{case.get('name')}")
            continue
        skipped = case.find("skipped")
        if skipped is None:
            continue
        # "<file>:<line>\n<reason>", and the scoped traces after it.
        message = (skipped.get("message") or "").split("\nGoogle Test trace:")[0]
        reason = message.split("\n", 1)[-1].strip() if "\n" in message else message.strip()
        reasons[reason or "(no reason given)"] += 1
print(f"== Skipped cases, {label}: {sum(reasons.values())}")
for reason, count in sorted(reasons.items(), key=lambda item: (-item[1], item[0])):
    print(f"   {count:5d}  {reason}")
if failed:
    print(f"== Failed cases, {label}: {len(failed)}")
    for name in sorted(failed):
        print(f"   {name}")
EOF_PYTHON
}
case_reports=()

# build_and_test <dir> <tests at once> <cmake arguments...>
build_and_test() {
  local dir=$1 test_jobs=$2; shift 2
  local log="$dir/test-times.log"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  timed "build $dir" cmake --build "$dir" --parallel "$jobs"
  : >"$log"
  rm -rf "$dir/test-results"
  suite "tests $dir" run_ctest "$dir" "$log" --parallel "$test_jobs" -LE display
  # The tests labelled "display" show real windows: each starts its own Xvfb
  # (one 1600x900x24 screen, no window manager) and GTK on its X11 back end.
  GDK_BACKEND=x11 suite "display tests $dir" run_ctest "$dir" "$log" --parallel 2 -L display
  slowest_tests "$dir" "$log"
  case_reports+=("$dir|$dir/test-results")
}

# The plain build's suite (but the display tests) once more as an ordinary
# account, when the command runs as root (as CI does): a user id that no
# account or group of the machine has, with no password entry, no groups and
# no capabilities. Skips are allowed there: CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS
# is not passed on, and the cases that need root skip with their reasons.
# It runs in a mount namespace of its own, in which
# - the checkout is read-only: the account changes nothing of root's;
# - the folders the suite writes in the build folder (account_places), /tmp,
#   the account's home and the screens' pictures (CORVALYNTH_RENDER_DIR)
#   are the account's own, below
#   <build>/ordinary-account (made anew by each run), and /dev/shm is a fresh
#   one: nothing of the run is left outside the checkout;
# - where a folder that other accounts may not enter lies on the way to the
#   checkout or to the tests' Python (root's checkout or Python below /root),
#   the outermost such folder is replaced by one that leads to them alone.
account_places=(test-root test-results Testing fixture-cache test-locales samples)

# prepare_account_folder <dir> <user id>: <dir>/ordinary-account, made anew.
prepare_account_folder() {
  local dir=$1 id=$2 place
  local account="$dir/ordinary-account"
  rm -rf "$account"
  mkdir -p "$account/home" "$account/renders" "$account/Testing/Temporary"
  for place in "${account_places[@]}"; do mkdir -p "$dir/$place" "$account/$place"; done
  cp "$dir/Testing/Temporary/CTestCostData.txt" "$account/Testing/Temporary/"
  chown -R "$id:$id" "$account"
  chown root:root "$account"
  mkdir -m 1777 "$account/tmp"
}

# test_as_account <dir> <user id> <tests at once>
test_as_account() {
  local dir=$1 id=$2 test_jobs=$3
  local build="$PWD/$dir" python folder closed ways=()
  python=$(sed -n 's/^CORVALYNTH_PYTHON_EXECUTABLE:INTERNAL=//p' "$dir/CMakeCache.txt")
  # Each folder the account needs outside the build, with the outermost
  # folder on its way that the account may not enter.
  while read -r folder; do
    closed=$(closed_on_the_way "$id" "$folder")
    [ -z "$closed" ] || ways+=("$closed" "$folder")
  done < <(echo "$PWD"; "$python" -c 'import sys; print(sys.prefix); print(sys.base_prefix)' | sort -u)
  echo "== The suite of $dir as user id $id, an ordinary account"
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  unshare --mount --propagation private -- bash -euo pipefail -c '
    checkout=$1 build=$2 id=$3 test_jobs=$4
    shift 4
    account="$build/ordinary-account"
    places=()
    while [ "$1" != "--" ]; do
      places+=("$1")
      shift
    done
    shift
    # The folders the account needs (the checkout, the tests Python), each
    # held open while what lies on their way is covered (/tmp, /dev/shm and
    # the closed folders), then put back in its place.
    needed=("$checkout") closed=() held=()
    while [ $# -gt 0 ]; do
      closed+=("$1")
      [ "$2" = "$checkout" ] || needed+=("$2")
      shift 2
    done
    for folder in "${needed[@]}"; do
      exec {fd}<"$folder"
      held+=("$fd")
    done
    exec {tmp}<"$account/tmp"
    mount --no-canonicalize --bind "/proc/self/fd/$tmp" /tmp
    mount -t tmpfs -o mode=1777 corvalynth-shm /dev/shm
    declare -A covered=()
    for folder in "${closed[@]}"; do
      case "$folder" in /tmp/* | /dev/shm/*) continue ;; esac
      [ -z "${covered[$folder]:-}" ] || continue
      mount -t tmpfs -o mode=0755 corvalynth-way "$folder"
      covered[$folder]=1
    done
    for i in "${!needed[@]}"; do
      mkdir -p "${needed[$i]}"
      mount --no-canonicalize --rbind "/proc/self/fd/${held[$i]}" "${needed[$i]}"
    done
    # The account folders first: making the checkout read-only after them
    # leaves them as they are.
    for place in "${places[@]}"; do mount --bind "$account/$place" "$build/$place"; done
    mount --bind "$account" "$account"
    mount -o remount,bind,ro "$checkout"
    cd "$build"
    exec setpriv --reuid="$id" --regid="$id" --clear-groups --inh-caps=-all \
      env -u USER -u LOGNAME -u SUDO_USER -u SUDO_UID -u SUDO_GID -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS \
      -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS \
      HOME="$account/home" TMPDIR=/tmp CORVALYNTH_ROOT="$build/test-root" CORVALYNTH_RENDER_DIR="$account/renders" \
      bash -c "test -r CTestTestfile.cmake || { echo \"User id $id cannot read the build folder $build.\"; exit 1; }
        exec ctest --output-on-failure --no-tests=error --timeout 600 --parallel $test_jobs -LE display"
  ' ordinary-account "$PWD" "$build" "$id" "$test_jobs" "${account_places[@]}" -- "${ways[@]}" |
    tee "$dir/ordinary-account/test-times.log"
}

# A user id that no account or group of the machine has.
unused_id() {
  local id=47000
  while getent passwd "$id" >/dev/null || getent group "$id" >/dev/null; do id=$((id + 1)); done
  echo "$id"
}

# closed_on_the_way <user id> <folder>: the outermost folder on the way to
# <folder> (not <folder> itself) that the user id may not enter; nothing when
# it may enter all.
closed_on_the_way() {
  local id=$1 way=/ part parts
  IFS=/ read -ra parts <<<"${2#/}"
  for part in "${parts[@]::${#parts[@]}-1}"; do
    way="${way%/}/$part"
    if ! setpriv --reuid="$id" --regid="$id" --clear-groups test -x "$way"; then
      echo "$way"
      return
    fi
  done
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
  rm -rf "$dir/test-results"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$suppressions" \
    suite "tests $dir" run_ctest "$dir" "$log" --parallel "$jobs" -L threads -LE display
  slowest_tests "$dir" "$log"
  case_reports+=("$dir|$dir/test-results")
}

start=$SECONDS
before=$(mktemp)
trap 'rm -f "$before"' EXIT
listing >"$before"
build_and_test build "$plain_test_jobs" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "$(id -u)" -eq 0 ]; then
  account_id=$(unused_id)
  prepare_account_folder build "$account_id"
  suite "tests build as an ordinary account" test_as_account build "$account_id" "$plain_test_jobs"
  case_reports+=("build as an ordinary account|build/ordinary-account/test-results")
fi
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" build_and_test build-sanitize "$jobs" -DCMAKE_BUILD_TYPE=Debug -DCORVALYNTH_SANITIZE=ON
thread_sanitizer_test
check_outside_untouched "$before" || failures+=("the check that no test wrote outside its sandbox")
for report in "${case_reports[@]}"; do
  case_report "${report%%|*}" "${report#*|}"
done
echo "== Wall times:"
printf '   %s\n' "${timings[@]}"
seconds=$((SECONDS - start))
printf '   %-48s %4dm%02ds\n' "all" $((seconds / 60)) $((seconds % 60))
if [ ${#failures[@]} -gt 0 ]; then
  echo "Failed:"
  printf '   %s\n' "${failures[@]}"
  exit 1
fi
echo "All tests passed (plain, sanitizer and thread-sanitizer builds$([ "$(id -u)" -ne 0 ] || echo ", the plain one also as an ordinary account"))."
