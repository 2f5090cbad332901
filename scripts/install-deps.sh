#!/usr/bin/env bash
# Installs what Kelvane needs to build, test and run on Debian 12, and only what is missing.
#
#   bash scripts/install-deps.sh
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config
  libcli11-dev libopenmpi-dev openmpi-bin
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
  libxrl-dev
  xvfb xauth xterm fonts-ipafont-gothic fonts-liberation
  clang clang-format libclang-rt-14-dev
  time imagemagick
  nlohmann-json3-dev poppler-utils
  libhdf5-dev python3-h5py
  python3-dev pybind11-dev python3-numpy python3-pytest python3-matplotlib
  locales
  lintian
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg -s "$package" 2>/dev/null | grep -q '^Status: install ok installed'; then
    missing+=("$package")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all packages are installed"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
