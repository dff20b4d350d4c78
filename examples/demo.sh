#!/usr/bin/env bash
# The tool on examples/points.txt with a matrix of each category, each run
# reporting the kernel the classifier picked and the implementation the
# dispatcher runs it with on this machine; then the same run pinned to each
# implementation, which must give the same bits; then one call from C.
#   demo.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/tools/transform-points
points=$here/points.txt

show() {
  local title=$1
  shift
  printf '\n== %s: transform-points %s\n' "$title" "$*"
  "$tool" --verbose "$@" "$points" 2>&1
}

echo "Each run below reports on standard error the kernel: the category the"
echo "classifier chose for the matrix, and the implementation (x87, sse2, avx2"
echo "or portable) the dispatcher runs it with on this machine; every one gives"
echo "the x87 unit's bits."
echo
echo "points (examples/points.txt):"
grep -v '^#' "$points"
show "identity"    # no matrix option: the identity
show "2d_no_rot"   --scale 2,3 --translate 1,1
show "2d"          --rotate 30 --translate 1,0
show "3d_no_rot"   --scale 2 --translate 0,0,-5
show "3d"          --matrix "1 0 0.5 0  0 1 0.25 0  0 0 1 0  0 0 -5 1"
show "perspective" --matrix "2 0 0 0  0 2 0 0  0 0 1 0  0 0 -1 0"
show "general"     --matrix "1 0 0 0.25  0 1 0 0  0 0 1 0  5 -2 0 1"
show "general, forced, rounding toward zero at 24 bits" \
     --rotate 30 --kernel general --precision 24 --rounding zero

same=(--rotate 30 --translate 1,0 --hex)
printf '\n== every implementation, pinned with GL_TRANSFORM_IMPL: transform-points %s\n' "${same[*]}"
want=$("$tool" "${same[@]}" "$points")
status=0
for impl in x87 sse2 avx2 portable; do
  if got=$(GL_TRANSFORM_IMPL=$impl "$tool" "${same[@]}" "$points" 2>/dev/null); then
    if [[ $got == "$want" ]]; then
      echo "$impl: the same bits as the dispatcher's choice"
    else
      echo "$impl: different bits"
      status=1
    fi
  else
    echo "$impl: not in this build or processor"
  fi
done

printf '\n== one call from C (examples/first_call.c)\n'
"$build/examples/first_call"
exit $status
