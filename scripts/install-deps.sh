#!/usr/bin/env bash
# Installs what the named builds need on Debian 12 amd64, and only what is
# missing, so that a build whose packages are there needs no root:
#   i386     g++-multilib and GoogleTest for i386 from multiarch
#   amd64    the host's compiler and GoogleTest
#   aarch64  clang, lld and llvm's archiver, the arm64 cross libraries,
#            GoogleTest's sources (built for the target with the tests),
#            qemu-user to run the tests, and the host's gcc, which reads the
#            headers for the test of the library's exports
#   asan     clang with its sanitizer and libFuzzer runtimes, and the host's
#            GoogleTest
#   bench    Google Benchmark for i386 and amd64, and what draws the charts
#            (the benchmark builds need their targets' packages too)
# Every build needs cmake, make, binutils and pkg-config (the package test).
# With no target, the four test builds (what `make test` needs); --bench,
# those four and bench. g++-aarch64-linux-gnu is not wanted: on Debian 12 it
# conflicts with g++-multilib and would remove it.
#   install-deps.sh [--bench | TARGET...]
set -euo pipefail

usage() {
  echo "usage: $0 [--bench | i386|amd64|aarch64|asan|bench ...]" >&2
  exit 2
}

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(i386 amd64 aarch64 asan)
elif [[ ${targets[*]} == --bench ]]; then
  targets=(i386 amd64 aarch64 asan bench)
fi

# Libraries that exist per architecture are named with theirs: unqualified,
# an installed i386 copy alone would count as installed.
native=$(dpkg --print-architecture)
packages=(cmake make binutils pkg-config)
for t in "${targets[@]}"; do
  case $t in
    i386) packages+=(g++ g++-multilib libgtest-dev:i386) ;;
    amd64) packages+=(g++ "libgtest-dev:$native") ;;
    aarch64) packages+=(clang lld llvm qemu-user googletest libc6-dev-arm64-cross
                        libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross
                        gcc) ;;
    asan) packages+=(g++ clang libclang-rt-14-dev "libgtest-dev:$native") ;;
    bench) packages+=("libbenchmark-dev:$native" libbenchmark-dev:i386 gnuplot-nox python3) ;;
    *) usage ;;
  esac
done

missing() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done | sort -u
}
mapfile -t wanted < <(missing)
[[ ${#wanted[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "missing Debian packages for ${targets[*]}: ${wanted[*]}" >&2
  echo "run this script as root (or install them) first" >&2
  exit 1
fi
# One installer at a time (make -j runs a build's set-up beside another's);
# what another one installed meanwhile is not asked for again.
exec 9>/var/lock/gl_transform-install-deps.lock
flock 9
mapfile -t wanted < <(missing)
[[ ${#wanted[@]} -eq 0 ]] && exit 0
if [[ " ${wanted[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${wanted[@]}"
