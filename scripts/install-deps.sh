#!/usr/bin/env bash
# Installs the Debian packages Stopline needs to build, test and run.
# This is the one list of dependencies; add new ones here and nowhere else.
# Only missing packages are installed. Works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  python3                # the scene and sound generators (scripts/make-gameplay, scripts/make-audio)
  libbullet-dev          # physics
  libsqlite3-dev         # preference store
  libcurl4-openssl-dev   # web downloads
  nlohmann-json3-dev     # scene files, remote answers, bundles
  libglm-dev             # vectors and quaternions
  libtweeny-dev          # easing curves
  libsdl2-dev            # window, input, gamepads
  libsdl2-mixer-dev      # audio mixing and clip decoding
  libimgui-dev           # interface drawing
  libstb-dev             # image encode and decode
  libcli11-dev           # command line
  libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
  libcpp-httplib-dev     # loopback servers in tests
  clang libclang-rt-14-dev     # fuzz targets (scripts/fuzz): clang with libFuzzer
  xvfb xauth libgl1-mesa-dri   # window runs without a display
  fonts-dejavu-core      # the interface font
)
# --web: also what the browser build and its tests need (the list in scripts/web-packages).
if [ "${1:-}" = "--web" ]; then
  while read -r line; do
    line="${line%%#*}"
    for p in $line; do packages+=("$p"); done
  done < "$(dirname "$0")/web-packages"
  # npm comes with some builds of nodejs; Debian's own nodejs needs the npm package beside it.
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages are already installed."
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run this script as root or install sudo." >&2
  exit 1
fi

echo "install-deps: installing ${#missing[@]} missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: done."
