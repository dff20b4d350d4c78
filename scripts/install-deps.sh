#!/usr/bin/env bash
# Installs what the builds need on Debian 12 amd64, and only what is missing:
#   i386     g++-multilib and GoogleTest for i386 from multiarch
#   amd64    the host's compiler and GoogleTest
#   sanitizers and fuzzing  clang with its runtime libraries (amd64)
#   aarch64  clang, lld and llvm's archiver, the arm64 cross libraries,
#            GoogleTest's sources (built for the target with the tests) and
#            qemu-user to run the tests
# With --bench, also Google Benchmark for i386 and amd64, and what draws the
# chart. g++-aarch64-linux-gnu is not wanted: on Debian 12 it conflicts with
# g++-multilib and would remove it.
#   install-deps.sh [--bench]
set -euo pipefail

# Libraries that exist per architecture are named with theirs: unqualified,
# an installed i386 copy alone would count as installed.
native=$(dpkg --print-architecture)
packages=(cmake make g++ g++-multilib binutils pkg-config
          "libgtest-dev:$native" libgtest-dev:i386 googletest
          clang lld llvm qemu-user libclang-rt-14-dev
          libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross)
case "${1:-}" in
  "") ;;
  --bench) packages+=("libbenchmark-dev:$native" libbenchmark-dev:i386 gnuplot-nox python3) ;;
  *) echo "usage: $0 [--bench]" >&2; exit 2 ;;
esac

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
