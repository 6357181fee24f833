#!/usr/bin/env bash
# Builds the installer, serves a demo catalogue from the server stand-in and
# runs the installer on it in a sandbox root (never the real system folders).
# With a display it opens the installer window; without one, or with
# --unattended, it installs unattended and then shows what went where.
#
#   scripts/demo.sh                    the installer window on the demo catalogue
#   scripts/demo.sh --unattended       the unattended installation instead
#   CORVALYNTH_SERVER=https://… CORVALYNTH_PLUGINS="A, B" scripts/demo.sh --unattended
#                                      a real server's release index instead
# Further arguments go to the installer (e.g. --aaxPath <folder>).
set -euo pipefail
cd "$(dirname "$0")/.."

unattended=0
if [ "${1:-}" = "--unattended" ]; then
  unattended=1
  shift
elif [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: installing unattended instead of opening the installer window."
  unattended=1
fi

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)" --target corvalynth_app

program="$PWD/build/Corvalynth Installer.app/Contents/MacOS/Corvalynth Installer"
sandbox=$(mktemp -d /tmp/corvalynth-demo-XXXXXX)
root="$sandbox/root"
# The program's default folders (foundation/files/Paths.h), inside the sandbox.
data="$root/opt/corvalynth"
vst3="$root/usr/local/lib/vst3/Corvalynth"
vst2="$root/usr/local/lib/vst/Corvalynth"
user_presets="$sandbox/home/.local/share/corvalynth/presets"
mkdir -p "$data" "$sandbox/home"

server=${CORVALYNTH_SERVER:-}
plugins=${CORVALYNTH_PLUGINS:-Echo Lane, Glass Pad, Tide Bank}
if [ -z "$server" ]; then
  echo "Building the demo catalogue and starting the server stand-in..."
  python3 tools/fixtures.py demo "$sandbox/www" >/dev/null
  # The server lives as long as this script, which waits for the window: no
  # time limit of its own.
  python3 tools/standin_server.py --root "$sandbox/www" --port-file "$sandbox/port" --parent-pid $$ \
    --lifetime 0 >/dev/null &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    [ -s "$sandbox/port" ] && break
    sleep 0.1
  done
  [ -s "$sandbox/port" ] || { echo "The server stand-in did not start." >&2; exit 1; }
  server="http://127.0.0.1:$(cat "$sandbox/port")/"
fi
# The program takes its server from the first line of "server.txt".
echo "$server" >"$data/server.txt"

status=0
if [ "$unattended" = 0 ]; then
  echo "Opening the installer window on $server (sandbox: $sandbox)"
  CORVALYNTH_ROOT="$root" HOME="$sandbox/home" "$program" --skipUpdate "$@" || status=$?
else
  echo "Installing \"$plugins\" from $server into $root"
  CORVALYNTH_ROOT="$root" HOME="$sandbox/home" "$program" --skipUpdate --quiet install --plugins "$plugins" \
    --vst2Path "$vst2" "$@" || status=$?
fi
echo "The installer ended with exit code $status."

echo
echo "Installed:"
show() {
  local title=$1 folder=$2
  [ -d "$folder" ] || return 0
  local entries
  entries=$(find "$folder" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
  [ -n "$entries" ] || return 0
  echo "  $title: ${folder#"$sandbox/"}"
  sed 's/^/      /' <<<"$entries"
}
show "VST3" "$vst3"
show "VST2" "$vst2"
show "Driftcell core and data folder" "$data"
show "Content banks" "$data/banks"
show "Support files" "$data/dependencies"
for presets in "$data"/presets/*/"Factory Presets"; do
  [ -d "$presets" ] && show "Presets of $(basename "$(dirname "$presets")")" "$presets"
done
for presets in "$user_presets"/*/"Factory Banks"; do
  [ -d "$presets" ] && show "AU presets of $(basename "$(dirname "$presets")")" "$presets"
done
echo
echo "Log: ${data}/corvaLynth.log"
echo "Sandbox: $sandbox (CORVALYNTH_ROOT=$root, HOME=$sandbox/home)"
exit "$status"
