#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the plain and the
# sanitizer (address + undefined behaviour) builds with Ninja, and runs the
# suite of each (the display tests under Xvfb after the others); then a
# light thread-sanitizer build of the threading tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --parallel "$jobs"
  (cd "$dir" && ctest --output-on-failure --parallel "$jobs" --timeout 600 -LE display)
  # The tests labelled "display" show real windows: each starts its own Xvfb
  # (one 1600x900x24 screen, no window manager) and GTK on its X11 back end.
  (cd "$dir" && GDK_BACKEND=x11 ctest --output-on-failure --parallel 2 --timeout 600 -L display)
}

# Only the threading tests (queues, main-thread calls, executors, named pipes,
# the command client and the parallel inflate of zip archives).
thread_sanitizer_test() {
  local dir=build-tsan suppressions="$PWD/tests/tsan.supp"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVALYNTH_SANITIZE_THREAD=ON >/dev/null
  cmake --build "$dir" --parallel "$jobs" --target foundation_thread_tests privileged_tests repository_tests
  (cd "$dir" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$suppressions" \
    ctest --output-on-failure --parallel "$jobs" --timeout 600 \
      -R '^(ThreadCallback|TaskQueue|TaskQueueStress|ImmediateTaskExecutor|BackgroundTaskExecutor|ProcessTaskQueues|NamedPipes|CommandClientRole|CommandClientLoop|PrivilegedCommands|ScriptedReplies|ParallelInflate)\.')
}

build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" build_and_test build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCORVALYNTH_SANITIZE=ON
thread_sanitizer_test
echo "All tests passed (plain, sanitizer and thread-sanitizer builds)."
