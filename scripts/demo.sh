#!/usr/bin/env bash
# Builds the installer and runs it in a sandbox root.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)" --target corvalynth_app

sandbox=$(mktemp -d /tmp/corvalynth-demo-XXXXXX)
mkdir -p "$sandbox/root" "$sandbox/home"
CORVALYNTH_ROOT="$sandbox/root" HOME="$sandbox/home" \
  "build/Corvalynth Installer.app/Contents/MacOS/Corvalynth Installer" "$@"
echo "Sandbox: $sandbox"
