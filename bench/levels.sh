#!/usr/bin/env bash
# Archive size, packing time and `qelx t` time for each compression level, solid and not,
# on an installer-like tree (Windows DLLs, documentation, C headers), with xz -6 of a tar of
# the same tree beside them. A second table packs only the headers (many small text files).
# Usage: bench/levels.sh [TREE] (default: a ~22 MB tree built once in /var/tmp from the
# system's Wine DLLs, /usr/share/doc and /usr/include). Needs the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
qelpack=${QELPACK:-$PWD/build/native/tools/qelpack}  # QELPACK, QELX: other builds to compare
qelx=${QELX:-$PWD/build/native/tools/qelx}
[ -x "$qelpack" ] && [ -x "$qelx" ] || { echo "build the native preset first" >&2; exit 1; }
tree=${1:-/var/tmp/qel-levels-tree}

# Copies the sorted FILES (one per line on stdin) under DEST until BYTES are taken.
take() {
  local dest=$1 bytes=$2 strip=$3 sum=0 f size
  while IFS= read -r f; do
    size=$(stat -c %s "$f")
    [ $((sum + size)) -gt "$bytes" ] && continue
    mkdir -p "$dest/$(dirname "${f#"$strip"}")"
    cp -p "$f" "$dest/${f#"$strip"}"
    sum=$((sum + size))
  done
}

if [ ! -d "$tree" ]; then
  dlls=/usr/lib/i386-linux-gnu/wine/i386-windows
  [ -d "$dlls" ] || dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
  [ -d "$dlls" ] || { echo "no Wine DLLs on this system: give a TREE to pack" >&2; exit 1; }
  mkdir -p "$tree.part"
  find "$dlls" -maxdepth 1 -name '*.dll' -size +40k -size -600k | LC_ALL=C sort |
    take "$tree.part/dll" $((12 << 20)) "$dlls/"
  find /usr/share/doc -type f \( -name '*.txt' -o -name '*.md' -o -name '*.html' -o -name copyright \
    -o -name '*.rst' \) -size -200k | LC_ALL=C sort | take "$tree.part/doc" $((4 << 20)) /usr/share/doc/
  find /usr/include -type f -name '*.h' | LC_ALL=C sort | take "$tree.part/include" $((6 << 20)) /usr/include/
  mv "$tree.part" "$tree"
fi

work=$(mktemp -d /var/tmp/qel-levels-XXXXXX)
trap 'rm -rf "$work"' EXIT
# CPU seconds (user + system) of a command: steadier than the clock on a shared machine.
cpu() { /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null; awk '{printf "%.2f", $1 + $2}' "$work/time"; }
bytes() { stat -c %s "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta'; }

# One row: switches, bytes, pack seconds, `qelx t` seconds (mean of five runs).
row() {
  local dir=$1; shift
  local archive=$work/a.qel pack test
  rm -f "$archive"
  pack=$(cd "$dir" && cpu "$qelpack" a -q "$@" "$archive" .)
  test=$(cpu sh -c 'for i in 1 2 3 4 5; do "$1" t "$2" || exit 1; done' sh "$qelx" "$archive")
  printf '| %-9s | %11s | %6s s | %5.3f s |\n' "$*" "$(bytes "$archive")" "$pack" \
    "$(echo "$test / 5" | bc -l)"
}

table() {
  local dir=$1; shift
  echo "| switches | bytes | pack | qelx t |"
  echo "|---|---|---|---|"
  for opts in "$@"; do row "$dir" $opts; done
  (cd "$dir" && tar cf "$work/t.tar" --sort=name .)
  local xz; xz=$(cpu sh -c 'xz -6 -T1 -c "$1" >"$1.xz"' sh "$work/t.tar")
  printf '| %-9s | %11s | %6s s |  |\n' "xz -6 tar" "$(bytes "$work/t.tar.xz")" "$xz"
}

echo "tree: $tree ($(find "$tree" -type f -printf '%s\n' | awk '{s+=$1} END {print s}') bytes in $(find "$tree" -type f | wc -l) files); times in CPU seconds"
table "$tree" "-m1" "-m2" "-m3" "-m4" "-m5" "-m1 -s" "-m2 -s" "-m3 -s" "-m4 -s" "-m5 -s"
echo
echo "headers only: $tree/include ($(find "$tree/include" -type f | wc -l) files)"
table "$tree/include" "-m5" "-m5 -s"
