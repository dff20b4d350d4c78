#!/usr/bin/env bash
# Installs a configured build into a fresh prefix, then builds and runs the
# consumer against it twice: through find_package and through pkg-config.
#   check.sh BUILD_DIR WORK_DIR C_COMPILER [TOOLCHAIN_FILE]
set -euo pipefail
build=$1 work=$2 cc=$3 toolchain=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

args=(-S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc")
[[ -n "$toolchain" ]] && args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
cmake "${args[@]}" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer"

flags=()
[[ -n "$toolchain" ]] && flags+=(-m32)
pc=$(find "$prefix" -name gl_transform.pc)
read -r -a pkg <<<"$(PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_LIBDIR= \
  pkg-config --define-prefix --cflags --libs gl_transform)"
"$cc" "${flags[@]}" -std=c11 -Wall -Werror "$here/main.c" "${pkg[@]}" -o "$work/consumer-pc"
"$work/consumer-pc"
"$prefix/bin/transform-points" --scale 2 <<<"1.5 -1" | grep -qx "3 -2"
echo "installed package works"
