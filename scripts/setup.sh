#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: when everything is present it prints nothing and changes nothing.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ lld
  libboost-all-dev libcurl4-openssl-dev libzip-dev libdeflate-dev libplist-dev
  libgtk-3-dev libcairo2-dev libfreetype-dev libfontconfig-dev libharfbuzz-dev
  libhowardhinnant-date-dev libpng-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-roboto-unhinted fonts-dejavu-core fonts-liberation2
  python3 curl unzip xvfb xauth xdotool imagemagick
  libxi-dev libxtst-dev  # the display tests' tablet pen: an input device of their own on the X server
  strace  # the test that watches an install flush before its renames
  libarchive-tools  # bsdtar, a peer of the install benchmark
  pkexec  # the default elevation launcher: asks for the password of an administrator
  locales  # the sources from which the tests make a decimal-comma locale
  e2fsprogs mount  # mkfs.ext2 and mount: the tests' loop-mounted disk images
  util-linux  # unshare and setpriv: the real-folder namespace, root without its file capabilities
  acl  # setfacl: the real-folder tests give another account write access by an ACL
  clang-14 libfuzzer-14-dev  # the fuzzing build (scripts/fuzz.sh)
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing Debian packages: ${missing[*]}"
install_command="apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  bash -c "$install_command" >/dev/null
elif command -v sudo >/dev/null; then
  sudo bash -c "$install_command" >/dev/null
else
  # A Debian installed with a root password has no sudo: root's own
  # password, through su, does the same.
  cat >&2 <<EOF_ADVICE
Installing these packages needs root, and this machine has no sudo. Install
them as root, with root's password, then run this command again:

    su -l -c '$install_command'
EOF_ADVICE
  exit 1
fi
