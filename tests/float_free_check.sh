#!/bin/sh
# Checks that the named functions of an object file hold no floating-point
# instruction (x87, SSE or AVX arithmetic, compares, conversions, control
# and status registers): whatever the caller's floating-point environment,
# they can neither raise a flag nor trap, nor be changed by it.
#   float_free_check.sh OBJECT FUNCTION...
set -eu
object=$1
shift
# Every symbol with its address, sorted; a function runs to the next
# function's symbol (local labels such as .L12 are part of it).
symbols=$(nm -n --defined-only "$object" | awk '$2 ~ /^[tTwW]$/ && $3 !~ /^\.L/ {print $1, $3}')
status=0
for f in "$@"; do
  range=$(printf '%s\n' "$symbols" | awk -v f="$f" '
    found { print start, $1; exit }
    $2 == f { start = $1; found = 1 }')
  if [ -z "$range" ]; then
    echo "$f: not found (or last in $object)"
    status=1
    continue
  fi
  set -- $range
  code=$(objdump -d --no-show-raw-insn --start-address=0x$1 --stop-address=0x$2 "$object" |
         awk -F'\t' 'NF >= 2 && $1 ~ /^ *[0-9a-f]+:$/ {print $2}')
  count=$(printf '%s\n' "$code" | grep -c . || true)
  # x87: every mnemonic starting with f but the f-less integer ones;
  # SSE/AVX: scalar and packed float operations, conversions, MXCSR.
  float=$(printf '%s\n' "$code" |
          grep -E '^(f[a-z0-9]+|v?(add|sub|mul|div|min|max|sqrt|rcp|rsqrt|cmp|u?comi|round|and|andn|or|xor|mov|movap|movup|blend|shuf|unpck|hadd|hsub|dp|fmadd|fmsub|fnmadd)[a-z0-9]*(ss|sd|ps|pd)|v?cvt[a-z0-9]*|v?(ld|st)mxcsr|v?fix|emms)( |$)' || true)
  if [ -n "$float" ]; then
    echo "$f: floating-point instructions:"
    printf '%s\n' "$float" | awk '{print $1}' | sort | uniq -c
    status=1
  else
    echo "$f: $count instructions, none of them floating-point"
  fi
done
[ $status -eq 0 ] && echo "ok"
exit $status
