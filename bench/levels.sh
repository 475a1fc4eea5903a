#!/usr/bin/env bash
# Archive size, packing time and `qelx t` time for each compression level, solid and not,
# on an installer-like tree (Windows DLLs, documentation, C headers), with xz -6 of a tar of
# the same tree beside them. A second table packs only the headers (many small text files).
# Usage: bench/levels.sh [TREE] (default: a ~22 MB tree built once in /var/tmp from the
# system's Wine DLLs, /usr/share/doc and /usr/include). Needs the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
qelpack=$PWD/build/native/tools/qelpack
qelx=$PWD/build/native/tools/qelx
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
now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }

# One row: switches, bytes, pack seconds, best `qelx t` seconds of three.
row() {
  local dir=$1; shift
  local name="$*" archive=$work/a.qel t0 t1 best=999 i
  rm -f "$archive"
  t0=$(now); (cd "$dir" && "$qelpack" a "$@" "$archive" . >/dev/null); t1=$(now)
  local pack; pack=$(elapsed "$t0" "$t1")
  for i in 1 2 3; do
    t0=$(now); "$qelx" t "$archive" >/dev/null; t1=$(now)
    best=$(elapsed "$t0" "$t1" | awk -v b="$best" '{print ($1<b)?$1:b}')
  done
  printf '| %-8s | %11s | %6.2f s | %5.2f s |\n' "$name" "$(stat -c %s "$archive" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta')" "$pack" "$best"
}

table() {
  local dir=$1; shift
  echo "| switches | bytes | pack | qelx t |"
  echo "|---|---|---|---|"
  for opts in "$@"; do row "$dir" $opts; done
  (cd "$dir" && tar cf "$work/t.tar" --sort=name .)
  local t0 t1; t0=$(now); xz -6 -T1 -c "$work/t.tar" >"$work/t.tar.xz"; t1=$(now)
  printf '| %-8s | %11s | %6.2f s |  |\n' "xz -6 tar" "$(stat -c %s "$work/t.tar.xz" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta')" "$(elapsed "$t0" "$t1")"
}

echo "tree: $tree ($(du -sb "$tree" | cut -f1) bytes, $(find "$tree" -type f | wc -l) files)"
table "$tree" "-m1" "-m3" "-m4" "-m5" "-m1 -s" "-m3 -s" "-m4 -s" "-m5 -s"
echo
echo "headers only: $tree/include ($(du -sb "$tree/include" | cut -f1) bytes, $(find "$tree/include" -type f | wc -l) files)"
table "$tree/include" "-m5" "-m5 -s"
