#!/usr/bin/env bash
# Many small files: `qelx x` against `tar -xf` of the same 10,000 files of 0-2 KB in 100 folders
# (made from a fixed seed, as bench/run makes them), from a -m3 archive and from a solid one.
# Every run goes into an empty folder; the runs of the three commands alternate, the order
# flipping every round, and the best of RUNS is kept. Prints the CPU seconds (user + system)
# and the wall seconds of each, the ratios qelx / tar of both (target: at most 1.1 in CPU time), and, when
# strace is installed, the system calls per extracted file of each command by kind.
# Usage: bench/small_files.sh [RUNS] (default 5). NATIVE=DIR takes qelx and qelpack from
# another build (default build/native; bench/run passes build/bench); TREE=DIR and TAR=FILE
# measure another tree and its tar (bench/run passes its corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
top=$PWD
native=${NATIVE:-$top/build/native}
[[ $native = /* ]] || native=$top/$native
qelpack=$native/tools/qelpack
qelx=$native/tools/qelx
[ -x "$qelpack" ] && [ -x "$qelx" ] || { echo "no $qelx: build that preset first" >&2; exit 1; }

tree=${TREE:-} tar=${TAR:-}
if [ -z "$tree" ]; then
  data=/var/tmp/qel-small-files-v1
  tree=$data/small tar=$data/small.tar
  if [ ! -f "$data/ready" ]; then
    rm -rf "$data" && mkdir -p "$data"
    python3 - "$tree" <<'EOF'
import os, random, sys
# The generator of bench/run's small_tree: the same files from the same seed.
dest, count = sys.argv[1], 10000
rng = random.Random(21)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(2000)]
folders = max(1, count // 100)
for i in range(count):
    d = os.path.join(dest, "d%03d" % (i % folders))
    os.makedirs(d, exist_ok=True)
    size = rng.randint(0, 2048)
    text, n = [], 0
    while n < size:
        w = words[min(len(words) - 1, int(rng.expovariate(0.01)))]
        text.append(w)
        n += len(w) + 1
    with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
        f.write((" ".join(text) + "\n").encode()[:size])
EOF
    tar cf "$tar" --sort=name -C "$tree" .
    touch "$data/ready"
  fi
fi
files=$(find "$tree/" -type f | wc -l)
[ "$files" -gt 0 ] || { echo "no files in $tree" >&2; exit 1; }

work=$(mktemp -d /var/tmp/qel-small-files-XXXXXX)
trap 'rm -rf "$work"' EXIT
(cd "$tree" && "$qelpack" a -q -m3 "$work/m3.qel" . && "$qelpack" a -q -m3 -s "$work/m3-solid.qel" .)
out=$work/out
declare -A argv=(
  [tar]="tar -xf $tar -C $out"
  [m3]="$qelx x -q -y -o $out $work/m3.qel"
  [m3-solid]="$qelx x -q -y -o $out $work/m3-solid.qel"
)
names=(tar m3 m3-solid)

# One run into an empty folder: "wall cpu" in seconds.
timed() {
  rm -rf "$out" && mkdir "$out"
  local TIMEFORMAT='%3R %3U %3S' t
  # shellcheck disable=SC2086  # the command lines hold no blanks of their own
  t=$({ time ${argv[$1]} >/dev/null 2>"$work/err"; } 2>&1) || { cat "$work/err" >&2; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t"
}

declare -A wall cpu
for ((i = 0; i < runs; i++)); do
  order=("${names[@]}")
  ((i % 2)) && order=(m3-solid m3 tar)
  for n in "${order[@]}"; do
    read -r w c < <(timed "$n")
    if [ -z "${cpu[$n]:-}" ] || awk -v a="$c" -v b="${cpu[$n]}" 'BEGIN { exit !(a < b) }'; then cpu[$n]=$c; fi
    if [ -z "${wall[$n]:-}" ] || awk -v a="$w" -v b="${wall[$n]}" 'BEGIN { exit !(a < b) }'; then wall[$n]=$w; fi
  done
done
# The last run's output is checked: every file there, none different.
diff -r "$tree" "$out" >/dev/null || { echo "qelx x did not give the tree back" >&2; exit 1; }

echo "$files files of 0-2 KB, $(find "$tree/" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }') bytes; best of $runs interleaved runs, each into an empty folder"
printf '%-9s %10s %10s %10s %10s %10s %10s\n' archive "qelx cpu" "qelx wall" "tar cpu" "tar wall" "cpu ratio" "wall ratio"
for n in m3 m3-solid; do
  awk -v n="$n" -v c="${cpu[$n]}" -v w="${wall[$n]}" -v tc="${cpu[tar]}" -v tw="${wall[tar]}" 'BEGIN {
    printf "%-9s %9.3fs %9.3fs %9.3fs %9.3fs %10.3f %10.3f\n", n, c, w, tc, tw, c / tc, w / tw }'
done
echo "(target: qelx at most 1.1 times tar in CPU time (user + system); the wall time for information)"

if command -v strace >/dev/null; then
  echo "system calls per file (strace -f -c; all kinds above 0.01 per file):"
  for n in tar m3 m3-solid; do
    rm -rf "$out" && mkdir "$out"
    # shellcheck disable=SC2086
    strace -f -c -o "$work/strace" ${argv[$n]} >/dev/null 2>&1
    # Columns: % time, seconds, usecs/call, calls, [errors], syscall.
    awk -v n="$n" -v f="$files" '
      $NF == "total" { total = $4 }
      $1 ~ /^[0-9.]+$/ && $NF != "total" && $4 / f > 0.01 { kinds = kinds sprintf(" %s %.2f", $NF, $4 / f) }
      END { printf "%-9s %6.2f  %s\n", n, total / f, kinds }' "$work/strace"
  done
else
  echo "(no strace: no system call counts)"
fi
