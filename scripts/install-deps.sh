#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and
# the fuzz targets need (the built-in fonts are made from fonts-dejavu-core
# with python3-fonttools). Only missing packages are installed; apt-get update
# runs first when something is missing. Without root the command is printed.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ make pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libpng-dev libjpeg-dev libtiff-dev
  libopenexr-dev libimath-dev
  libboost-dev libboost-date-time-dev
  clang libclang-rt-14-dev
  python3-fonttools fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "deps: missing: ${missing[*]}"
cmd="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo -n sh -c "$cmd"
  else
    echo "deps: not root; run as root:"
    echo "  $cmd"
    exit 1
  fi
else
  export DEBIAN_FRONTEND=noninteractive
  apt-get update </dev/null
  apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi
