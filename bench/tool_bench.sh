#!/usr/bin/env bash
# The main job end to end: transform-points against the plain C filter
# (bench/c_filter.c, built in the same build) on a generated file of 1
# million points (and of 10 million with FULL=1), both writing to /dev/null,
# with a 2d_no_rot matrix. Prints points per second, MB of input per second,
# the ratio and the tool's peak resident memory, each run's median of RUNS,
# and says which targets the run missed. A missed target is reported, not
# failed: on a shared machine one noisy run must not fail the benchmark.
#   tool_bench.sh DATA_DIR BUILD_DIR MIN_RATIO [BUILD_DIR MIN_RATIO ...]
set -euo pipefail
data=$1
shift
runs=${RUNS:-3}
pin=${PIN:-}
mkdir -p "$data"
sizes=(1000000)
[[ -n ${FULL:-} ]] && sizes+=(10000000)

# The inputs, made once by the first build's generator and kept for later runs.
first_build=$1
for n in "${sizes[@]}"; do
  file=$data/points-$n.txt
  if [[ ! -s $file ]]; then
    "$first_build/bench/make_points" "$n" > "$file.tmp"
    mv "$file.tmp" "$file"
  fi
done

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

status=0
printf '%-6s %9s | %9s %9s %8s | %9s %9s %8s | %6s | %8s\n' build points \
  "tool s" "Mpoint/s" "MB/s" "filter s" "Mpoint/s" "MB/s" ratio "peak RSS"
while [[ $# -ge 2 ]]; do
  build=$1 min_ratio=$2
  shift 2
  name=$(basename "$build")
  tool=$build/tools/transform-points
  filter=$build/bench/c_filter
  measure=$build/bench/run_measured
  declare -A rss_of=()
  for n in "${sizes[@]}"; do
    file=$data/points-$n.txt
    mb=$(awk -v b="$(stat -c %s "$file")" 'BEGIN { print b / 1e6 }')
    tool_times=() filter_times=() rss=0
    for ((r = 0; r < runs; ++r)); do
      read -r t k < <($pin "$measure" "$file" /dev/null "$tool" --scale 2,3 --translate 1,1)
      tool_times+=("$t")
      ((k > rss)) && rss=$k
      read -r t _ < <($pin "$measure" "$file" /dev/null "$filter")
      filter_times+=("$t")
    done
    ts=$(printf '%s\n' "${tool_times[@]}" | median)
    fs=$(printf '%s\n' "${filter_times[@]}" | median)
    rss_of[$n]=$rss
    awk -v name="$name" -v n="$n" -v ts="$ts" -v fs="$fs" -v mb="$mb" -v rss="$rss" 'BEGIN {
      printf "%-6s %9d | %9.3f %9.2f %8.1f | %9.3f %9.2f %8.1f | %6.2f | %5.1f MB\n",
        name, n, ts, n / ts / 1e6, mb / ts, fs, n / fs / 1e6, mb / fs, fs / ts, rss / 1024 }'
    ratio=$(awk -v ts="$ts" -v fs="$fs" 'BEGIN { print fs / ts }')
    if ! awk -v r="$ratio" -v m="$min_ratio" 'BEGIN { exit !(r >= m) }'; then
      echo "  $name, $n points: ratio $ratio below the target of $min_ratio"
      status=1
    fi
    if ((rss >= 32 * 1024)); then
      echo "  $name, $n points: peak RSS ${rss} KiB, not under 32 MB"
      status=1
    fi
  done
  # Flat: ten times the points within 1 MiB of the same memory.
  growth=$((${rss_of[10000000]:-${rss_of[1000000]}} - rss_of[1000000]))
  if ((growth > 1024)); then
    echo "  $name: peak RSS grows by $growth KiB from 1 to 10 million points"
    status=1
  fi
  unset rss_of
done
if ((status == 0)); then echo "targets met"; else echo "targets missed (reported, not failed)"; fi
