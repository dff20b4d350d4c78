#!/usr/bin/env bash
# Google Benchmark for the aarch64 benchmark build: Debian's arm64 packages,
# downloaded and unpacked into DIR, never installed (the host stays an amd64
# system; the cross tree has no Google Benchmark). DIR/usr is then the prefix
# the aarch64 configure is given. Adds the arm64 architecture to apt's lists
# when it is missing, which needs root; does nothing once DIR is unpacked.
#   arm64-benchmark.sh DIR
set -euo pipefail
[[ $# -eq 1 && -n $1 ]] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1
packages=(libbenchmark-dev:arm64 libbenchmark1debian:arm64)
stamp=$dir/unpacked
[[ -f $stamp ]] && exit 0

need_root() {
  if [[ $(id -u) -ne 0 ]]; then
    echo "$0: $1; run this script as root first" >&2
    exit 1
  fi
}
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  need_root "apt does not know the arm64 architecture"
  dpkg --add-architecture arm64
  apt-get update -qq
fi
# Lists read before the architecture was added hold no arm64 packages.
if ! apt-cache show "${packages[0]}" >/dev/null 2>&1; then
  need_root "apt's lists hold no arm64 packages"
  apt-get update -qq
fi

rm -rf "$dir"
mkdir -p "$dir/debs"
(cd "$dir/debs" && apt-get download -qq -o APT::Sandbox::User=root "${packages[@]}")
for deb in "$dir"/debs/*.deb; do
  dpkg-deb -x "$deb" "$dir"
done
ls "$dir/debs" >"$stamp"
