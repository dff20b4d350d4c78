#!/usr/bin/env bash
# Checks on the built shared library, read from its ELF tables.
#   shared_library_check.sh exports LIBRARY GCC GCC_FLAGS INCLUDE_DIR...
#     the defined dynamic symbols are exactly the functions that the public
#     headers declare, as this build's configuration header selects them (a
#     build without the x87 kernels declares none of theirs): an internal
#     name that leaks and a public one left hidden both show
#   shared_library_check.sh dynamic LIBRARY SONAME
#     the soname is SONAME, nothing asks the loader to patch the code, and
#     the C++ runtime is not among the libraries it needs
# Prints "ok" on success; otherwise what differs, with status 1.
set -euo pipefail
mode=$1 lib=$2

case $mode in
exports)
  cc=$3
  read -r -a flags <<<"$4"
  shift 4
  includes=()
  for d in "$@"; do includes+=(-I "$d"); done
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  api=$tmp/api exported=$tmp/exported
  # The public API: every function the installed headers declare extern,
  # as GCC lists them (-aux-info), with this build's configuration header.
  headers=(gl_transform.h gl_x87.h gl_dispatch.h)
  for h in "${headers[@]}"; do echo "#include \"transform/$h\""; done |
    "$cc" "${flags[@]}" "${includes[@]}" -x c - -fsyntax-only -aux-info "$tmp/declared"
  pattern=$(IFS='|'; echo "${headers[*]}" | sed 's/\./\\./g')
  grep -E "^/\* [^ ]*transform/($pattern):[0-9]+:[A-Z]+ \*/ extern " "$tmp/declared" |
    sed -E 's|^/\*[^*]*\*/ extern ||; s/;.*//' |
    sed -E 's/.*\(\*([A-Za-z_][A-Za-z0-9_]*) \(.*/\1/; t
            s/^([^(]*[^A-Za-z0-9_(])?([A-Za-z_][A-Za-z0-9_]*) \(.*/\2/; t
            s/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)$/\1/' |
    sort -u >"$api"
  # Defined global and weak symbols of the dynamic table, version suffixes
  # dropped.
  readelf --dyn-syms -W "$lib" |
    awk '($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" { sub(/@.*/, "", $8); print $8 }' |
    sort -u >"$exported"
  # The reading of the headers must have found the dispatcher and kernels,
  # or two empty lists would agree.
  for name in gl_transform_points2 gl_portable_transform_points2_general_raw; do
    if ! grep -qx "$name" "$api"; then
      echo "no $name among the public declarations read from the headers:" >&2
      cat "$api" >&2
      exit 1
    fi
  done
  if ! diff -u --label "public API" --label "exported by $(basename "$lib")" \
      "$api" "$exported"; then
    exit 1
  fi
  echo "ok: $(wc -l <"$api") public names exported, nothing else"
  ;;
dynamic)
  want=$3
  dyn=$(readelf -d -W "$lib")
  soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dyn")
  if [[ $soname != "$want" ]]; then
    echo "soname \"$soname\", expected \"$want\"" >&2
    exit 1
  fi
  if grep -E '\(TEXTREL\)|\(FLAGS\).*TEXTREL' <<<"$dyn"; then
    echo "$lib has text relocations" >&2
    exit 1
  fi
  # Callers from C get no C++ runtime with the library.
  if grep -E '\(NEEDED\).*\[libstdc\+\+' <<<"$dyn"; then
    echo "$lib depends on the C++ runtime" >&2
    exit 1
  fi
  echo "ok: soname $soname, no text relocations, no C++ runtime"
  ;;
*)
  echo "unknown check $mode" >&2
  exit 2
  ;;
esac
