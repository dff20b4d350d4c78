#!/usr/bin/env bash
# Installs what the build needs on Debian 12 amd64, and only what is missing:
# the 32-bit toolchain and the i386 builds of GoogleTest and Google Benchmark
# from multiarch, and the host's own copies for the 64-bit build.
set -euo pipefail

packages=(cmake make g++ g++-multilib pkg-config
          libgtest-dev libbenchmark-dev
          libgtest-dev:i386 libbenchmark-dev:i386
          clang libclang-rt-14-dev)  # the sanitized build and the fuzz targets
if [[ "${1:-}" == "--bench" ]]; then packages+=(gnuplot-nox python3); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "run this script as root (or install them) first" >&2
  exit 1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
