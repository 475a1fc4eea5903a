#!/usr/bin/env bash
# Stored extraction against cp of the same data, in one run.
# Usage: bench/stored_extract.sh [SIZE_MIB] (default 1024). Needs the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
qelpack=$PWD/build/native/tools/qelpack
qelx=$PWD/build/native/tools/qelx
work=$(mktemp -d /var/tmp/qel-stored-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/cp" "$work/x"
head -c "$((size << 20))" /dev/urandom > "$work/in/big.bin"
(cd "$work/in" && "$qelpack" a -m0 ../big.qel big.bin >/dev/null)
sync
now() { date +%s.%N; }
best_cp=999999 best_x=999999
for i in 1 2 3; do
  rm -f "$work/cp/big.bin" "$work/x/big.bin"
  t0=$(now); cp "$work/in/big.bin" "$work/cp/big.bin"; t1=$(now)
  "$qelx" x -y -o "$work/x" "$work/big.qel" >/dev/null; t2=$(now)
  best_cp=$(echo "$t1 - $t0" | bc -l | awk -v b="$best_cp" '{print ($1<b)?$1:b}')
  best_x=$(echo "$t2 - $t1" | bc -l | awk -v b="$best_x" '{print ($1<b)?$1:b}')
done
cmp "$work/in/big.bin" "$work/x/big.bin"
awk -v s="$size" -v c="$best_cp" -v x="$best_x" 'BEGIN {
  printf "cp:   %.0f MB/s\nqelx: %.0f MB/s\nratio qelx/cp: %.2f\n", s*1.048576/c, s*1.048576/x, c/x }'
/usr/bin/time -f "qelx peak memory: %M KiB" "$qelx" t "$work/big.qel" >/dev/null
