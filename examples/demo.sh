#!/usr/bin/env bash
# The tool on examples/points.txt with a matrix of each category, the kernel
# picked by the classifier and reported; then one call from C.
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

printf '\n== one call from C (examples/first_call.c)\n'
"$build/examples/first_call"
