#!/usr/bin/env bash
# Runs the fuzz targets of a `fuzz` preset build, each for SECONDS (default
# 30) after replaying its kept regression inputs; QEL_FUZZ_JOBS of them side
# by side (default 1: one after another).
#   fuzz/run.sh [SECONDS] [TARGET...]     (targets without the _fuzz suffix)
# The working corpora live in build/fuzz/corpus (made by make_corpus.py on
# the first run); findings land in build/fuzz/findings. Exit code 1 when a
# target fails or finds something.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-30}
shift || true
all=(reader extract comment lz ppm filter vm name script message)
targets=("${@:-${all[@]}}")
[ $# -gt 0 ] || targets=("${all[@]}")
# Absolute: the extraction target works inside a folder of its own.
bin=$root/build/fuzz/fuzz
corpus=$root/build/fuzz/corpus
findings=$root/build/fuzz/findings
if [ ! -d "$corpus" ]; then
  python3 fuzz/make_corpus.py --qelpack build/fuzz/tools/qelpack --source . --out "$corpus" >/dev/null
fi
mkdir -p "$findings"
# One target: its report goes to $findings/$t.out, its verdict to $t.failed.
fuzz_one() {
  local t=$1 dict=() maxlen=65536
  mkdir -p "$corpus/$t"
  case $t in
    reader|extract|comment) dict=(-dict=$root/fuzz/dict/archive.dict) ;;
    script) dict=(-dict=$root/fuzz/dict/script.dict) maxlen=16384 ;;
    message) dict=(-dict=$root/fuzz/dict/message.dict) maxlen=70000 ;;
    name|vm|filter) maxlen=8192 ;;
  esac
  # Inputs that once failed are run as they stand first.
  if [ -d "fuzz/regressions/$t" ] && [ -n "$(ls -A "fuzz/regressions/$t")" ]; then
    if ! "$bin/${t}_fuzz" -detect_leaks=0 -rss_limit_mb=2560 fuzz/regressions/$t/* >"$findings/$t.regressions.log" 2>&1; then
      echo "fuzz: $t fails on a kept regression input (see $findings/$t.regressions.log)"
      touch "$findings/$t.failed"
      return
    fi
  fi
  # Jumps out of Stop abandon what its frames held: leaks are expected there.
  local log="$findings/$t.log" runs
  if nice -n 10 "$bin/${t}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
       -max_len=$maxlen -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$findings/$t-" "${dict[@]}" \
       "$corpus/$t" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $t ok, $runs runs in ${seconds}s"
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
