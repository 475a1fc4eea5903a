#!/usr/bin/env bash
# Runs the fuzz targets of a `fuzz` preset build, each for SECONDS (default
# 30) after replaying its kept regression inputs; QEL_FUZZ_JOBS of them side
# by side (default 1: one after another).
#   fuzz/run.sh [SECONDS] [TARGET...]     (targets without the _fuzz suffix)
#   fuzz/run.sh --long HOURS [TARGET...]  every target in turn, two at a time,
#                                         within HOURS of wall time; new inputs
#                                         are merged into fuzz/corpus/
# Each target starts from the corpus kept in fuzz/corpus/TARGET and the seeds
# that make_corpus.py writes to build/fuzz/corpus (on the first run); what it
# finds new lands in build/fuzz/work/TARGET and stays out of the repository
# unless --long merges it. Findings land in build/fuzz/findings. Exit code 1
# when a target fails or finds something.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
long=0
if [ "${1:-}" = "--long" ]; then
  long=1
  hours=${2:?"--long needs HOURS"}
  shift 2
else
  seconds=${1:-30}
  shift || true
fi
# Absolute: the extraction targets work inside a folder of their own.
bin=${QEL_FUZZ_BIN:-$root/build/fuzz/fuzz}
seeds=$root/build/fuzz/corpus
work=$root/build/fuzz/work
kept=$root/fuzz/corpus
findings=$root/build/fuzz/findings
# Every target the build has, the usual ones first in this order.
order=(reader extract comment volumes lz ppm filter vm name script message lang pack)
all=()
for t in "${order[@]}"; do [ -x "$bin/${t}_fuzz" ] && all+=("$t"); done
for f in "$bin"/*_fuzz; do
  t=$(basename "$f" _fuzz)
  [[ " ${all[*]} " == *" $t "* ]] || all+=("$t")
done
targets=("$@")
[ $# -gt 0 ] || targets=("${all[@]}")
if [ "$long" = 1 ]; then
  # Two targets at a time, so each gets twice its share of the wall time.
  : "${QEL_FUZZ_JOBS:=2}"
  seconds=$(awk -v h="$hours" -v n="${#targets[@]}" -v j="$QEL_FUZZ_JOBS" 'BEGIN { s = int(h * 3600 * j / n); print s < 10 ? 10 : s }')
  echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $QEL_FUZZ_JOBS at a time"
fi
# The size each target's kept corpus may reach; the whole of fuzz/corpus
# stays within a few megabytes (README).
kept_cap_kb=${QEL_FUZZ_KEPT_KB:-320}
if [ ! -d "$seeds" ]; then
  python3 fuzz/make_corpus.py --qelpack build/fuzz/tools/qelpack --source . --out "$seeds" \
    --seed-maker build/fuzz/fuzz/seed_maker >/dev/null
fi
mkdir -p "$findings"

options_for() {
  local t=$1
  maxlen=65536 dict=() asan=${ASAN_OPTIONS:-}
  case $t in
    # What the frames abandoned by Stop's jump held is still allocated when
    # the process ends; the check at exit would call that a finding.
    reader|extract|comment|volumes) dict=(-dict=$root/fuzz/dict/archive.dict) asan=detect_leaks=0${asan:+:$asan} ;;
    script|pack) dict=(-dict=$root/fuzz/dict/script.dict) maxlen=16384 ;;
    message) dict=(-dict=$root/fuzz/dict/message.dict) maxlen=70000 ;;
    lang) dict=(-dict=$root/fuzz/dict/message.dict) maxlen=16384 ;;
    name|vm|filter) maxlen=8192 ;;
  esac
}

# Folds what a run found into the kept corpus: only inputs that add coverage
# go in; over the cap, the kept corpus is minimised afresh on edges alone,
# then its largest inputs are dropped until it fits.
# Bytes of content, in KB: du would count a whole disk block for every small
# input and the cap would throw out all but the smallest.
content_kb() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print int(s / 1024) }'; }

merge_kept() {
  local t=$1 tmp
  mkdir -p "$kept/$t"
  ASAN_OPTIONS=$asan nice -n 19 "$bin/${t}_fuzz" -merge=1 -max_len=$maxlen -timeout=20 -rss_limit_mb=2560 -detect_leaks=0 \
    "$kept/$t" "$work/$t" "$seeds/$t" >"$findings/$t.merge.log" 2>&1 || return 1
  if [ "$(content_kb "$kept/$t")" -gt "$kept_cap_kb" ]; then
    tmp=$(mktemp -d "$work/$t.remerge.XXXX")
    # Edges alone, without hit counts: far fewer inputs stand for them.
    ASAN_OPTIONS=$asan nice -n 19 "$bin/${t}_fuzz" -merge=1 -use_counters=0 -max_len=$maxlen -timeout=20 -rss_limit_mb=2560 \
      -detect_leaks=0 "$tmp" "$kept/$t" >>"$findings/$t.merge.log" 2>&1 || { rm -rf "$tmp"; return 1; }
    rm -rf "${kept:?}/$t" && mv "$tmp" "$kept/$t"
    while [ "$(content_kb "$kept/$t")" -gt "$kept_cap_kb" ]; do
      rm -f "$(ls -S "$kept/$t" | head -1 | sed "s|^|$kept/$t/|")"
    done
  fi
  rm -rf "${work:?}/$t"
}

# One target: its report goes to $findings/$t.out, its verdict to $t.failed.
fuzz_one() {
  local t=$1
  options_for "$t"
  mkdir -p "$seeds/$t" "$work/$t" "$kept/$t"
  # Inputs that once failed are run as they stand first.
  # Absolute paths: the extraction targets change into a folder of their own.
  if [ -d "fuzz/regressions/$t" ] && [ -n "$(ls -A "fuzz/regressions/$t")" ]; then
    if ! ASAN_OPTIONS=$asan "$bin/${t}_fuzz" -detect_leaks=0 -rss_limit_mb=2560 "$root/fuzz/regressions/$t"/* >"$findings/$t.regressions.log" 2>&1; then
      echo "fuzz: $t fails on a kept regression input (see $findings/$t.regressions.log)"
      touch "$findings/$t.failed"
      return
    fi
  fi
  # Jumps out of Stop abandon what its frames held: leaks are expected there.
  local log="$findings/$t.log" runs cpu verdict=0
  local start=$SECONDS TIMEFORMAT='%U %S'
  # CPU time, not the clock: at the lowest priority on a shared machine the
  # two differ a lot, and the hours spent are counted in CPU time.
  { time ASAN_OPTIONS=$asan nice -n 19 "$bin/${t}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
       -max_len=$maxlen -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$findings/$t-" "${dict[@]}" \
       "$work/$t" "$kept/$t" "$seeds/$t" >"$log" 2>&1 || verdict=$?; } 2>"$findings/$t.cpu"
  cpu=$(awk '{ printf "%d", $1 + $2 }' "$findings/$t.cpu")
  if [ "$verdict" = 0 ]; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $t ok, $runs runs in $((SECONDS - start))s, ${cpu}s CPU"
    if [ "$long" = 1 ]; then
      printf '%s\t%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%MZ)" "$t" "$cpu" "$runs" >>"$root/fuzz/cpu-time.tsv"
      merge_kept "$t" || { echo "fuzz: $t merge FAILED (see $findings/$t.merge.log)"; touch "$findings/$t.failed"; }
      echo "fuzz: $t kept corpus $(ls "$kept/$t" | wc -l) inputs, $(content_kb "$kept/$t") KB"
    fi
  else
    echo "fuzz: $t FAILED (see $log)"
    tail -40 "$log"
    touch "$findings/$t.failed"
  fi
}

jobs=${QEL_FUZZ_JOBS:-1}
running=0
for t in "${targets[@]}"; do
  rm -f "$findings/$t.failed"
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$t" >"$findings/$t.out" 2>&1 &
  running=$((running + 1))
done
wait
# The reports in the targets' order, whichever finished first.
status=0
for t in "${targets[@]}"; do
  cat "$findings/$t.out"
  [ ! -e "$findings/$t.failed" ] || status=1
done
exit $status
