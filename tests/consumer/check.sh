#!/usr/bin/env bash
# Installs a build into a fresh prefix, builds and runs the consumer against
# it through find_package, moves the prefix, runs the installed tool there
# and builds and runs the consumer again through pkg-config. Each program is
# checked to use the library in the installed form (static or shared).
#   check.sh [--rebuild-as static|shared SOURCE_DIR CXX_COMPILER]
#            BUILD_DIR WORK_DIR C_COMPILER TOOLCHAIN_FILE C_FLAGS [EMULATOR...]
# --rebuild-as first configures and builds the library and the tool afresh
# in that form (no tests) from SOURCE_DIR, so one test build proves both
# forms; BUILD_DIR is then unused. TOOLCHAIN_FILE may be empty; C_FLAGS are
# what a compile and link for the target needs (-m32, --target=...); the
# programs run under EMULATOR if given.
set -euo pipefail
form= source_dir= cxx=
if [[ ${1:-} == --rebuild-as ]]; then
  form=$2 source_dir=$3 cxx=$4
  shift 4
fi
build=$1 work=$2 cc=$3 toolchain=$4
read -r -a flags <<<"$5"
shift 5
run=("$@")
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"

if [[ -n $form ]]; then
  build=$work/build
  shared=OFF
  [[ $form == shared ]] && shared=ON
  args=(-S "$source_dir" -B "$build" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
        -DBUILD_SHARED_LIBS=$shared -DGL_TRANSFORM_TESTS=OFF -DGL_TRANSFORM_BENCH=OFF)
  [[ -n "$toolchain" ]] && args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  cmake "${args[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
  cmake --build "$build" -j 2 >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
fi

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

shopt -s nullglob
shared_libs=("$prefix"/lib*/libgl_transform.so)
static_libs=("$prefix"/lib*/libgl_transform.a)
shopt -u nullglob
if [[ ${#shared_libs[@]} -eq 1 && ${#static_libs[@]} -eq 0 ]]; then
  kind=shared
  libdir=$(dirname "${shared_libs[0]}")
elif [[ ${#static_libs[@]} -eq 1 && ${#shared_libs[@]} -eq 0 ]]; then
  kind=static
  libdir=$(dirname "${static_libs[0]}")
else
  echo "expected one libgl_transform, static or shared, under $prefix" >&2
  exit 1
fi
if [[ -n $form && $kind != "$form" ]]; then
  echo "asked for a $form build, installed a $kind library" >&2
  exit 1
fi

# A shared library must be what the program loads, and a static one must
# leave no such dependency.
check_form() {
  local needed
  needed=$(readelf -d "$1" | grep -c 'NEEDED.*\[libgl_transform\.so' || true)
  if [[ $kind == shared && $needed -ne 1 || $kind == static && $needed -ne 0 ]]; then
    echo "$1: $needed NEEDED entries for libgl_transform in a $kind install" >&2
    exit 1
  fi
}

args=(-S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc")
[[ -n "$toolchain" ]] && args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
cmake "${args[@]}" >/dev/null
cmake --build "$work/cmake" >/dev/null
check_form "$work/cmake/consumer"
"${run[@]}" "$work/cmake/consumer"

# The installed tool finds the library beside it wherever the prefix is.
tool=$prefix/bin/transform-points
check_form "$tool"
if [[ $kind == shared ]]; then
  runpath=$(readelf -d "$tool" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  if [[ $runpath != "\$ORIGIN/../$(basename "$libdir")" ]]; then
    echo "$tool: run path \"$runpath\", not relative to the tool" >&2
    exit 1
  fi
fi
moved=$work/moved
mv "$prefix" "$moved"
libdir=$moved/${libdir#"$prefix"/}
"${run[@]}" "$moved/bin/transform-points" --scale 2 <<<"1.5 -1" | grep -qx "3 -2"

# pkg-config as the README has it, on the moved prefix: the .pc file must
# find it from where it lies. pkg-config gives no run-time path; a user of
# the shared library adds one.
pc=$(find "$moved" -name gl_transform.pc)
read -r -a pkg <<<"$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs gl_transform)"
[[ $kind == shared ]] && pkg+=("-Wl,-rpath,$libdir")
"$cc" "${flags[@]}" -std=c11 -Wall -Werror "$here/main.c" "${pkg[@]}" -o "$work/consumer-pc"
check_form "$work/consumer-pc"
"${run[@]}" "$work/consumer-pc"
echo "installed $kind package works"
