#!/usr/bin/env bash
# Speed of the Windows build of the decoders: `qelx.exe t` under Wine against the native `qelx t`
# on the same one-file archives (-m3 LZ of text, -m3 LZ of x86 code with its filter, PPM order 6 /
# 16 MB of text), the cost of starting each program (a one-byte archive) subtracted on both sides. The ratio Wine / native is the figure to watch (target: at most 1.3).
# Times are CPU seconds (user + system, the best of RUNS runs): steadier than the clock on a
# shared machine; the Wine server's own time is not counted.
# Usage: bench/wine_speed.sh [RUNS] (default 5). Needs the native build and a Windows build Wine
# can run: WIN=build/win64 (default; this machine's Wine runs only 64-bit programs) or
# WIN=build/win32. NATIVE=build/bench takes the native tools from another build (bench/run does);
# COPIES=N makes the LZ files N and N/2 copies instead of 32 and 16 (a quicker, noisier pass).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
top=$PWD
native=${NATIVE:-$top/build/native}
[[ $native = /* ]] || native=$top/$native
qelpack=$native/tools/qelpack
qelx=$native/tools/qelx
copies=${COPIES:-32}
win=${WIN:-$top/build/win64}
[[ $win = /* ]] || win=$top/$win
winqelx=$win/tools/qelx.exe
[ -x "$qelpack" ] && [ -x "$qelx" ] || { echo "no $qelpack: build the native preset first" >&2; exit 1; }
[ -f "$winqelx" ] || { echo "no $winqelx: build that Windows preset first" >&2; exit 1; }

# The inputs are built once: 12.6 MB of C headers and documentation, and 12 MB of the system's
# Wine DLLs, each as one file. LZ decodes twenty times faster than PPM: its files are the same
# data 32 and 16 times over (400 and 200 MB), so that its time stands well above the noise.
data=/var/tmp/qel-wine-speed
if [ ! -f "$data/text" ]; then
  mkdir -p "$data"
  find /usr/include /usr/share/doc -type f \( -name '*.h' -o -name '*.txt' -o -name copyright \) -size -400k |
    LC_ALL=C sort | xargs cat 2>/dev/null | head -c $((12600 * 1024)) > "$data/text.part" || true
  mv "$data/text.part" "$data/text"
fi
if [ ! -f "$data/code" ]; then
  dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
  [ -d "$dlls" ] || dlls=/usr/lib/i386-linux-gnu/wine/i386-windows
  if [ -d "$dlls" ]; then
    find "$dlls" -maxdepth 1 -name "*.dll" -size +40k | LC_ALL=C sort | xargs cat 2>/dev/null |
      head -c $((12 << 20)) > "$data/code.part" || true
    mv "$data/code.part" "$data/code"
  fi
fi

work=$(mktemp -d /var/tmp/qel-wine-speed-XXXXXX)
trap 'rm -rf "$work"' EXIT
printf x > "$work/tiny"
(cd "$work" && "$qelpack" a -q -m0 tiny.qel tiny)
cp "$data/text" "$work/text"
for i in $(seq "$copies"); do cat "$data/text"; done > "$work/text32"
(cd "$work" && "$qelpack" a -q -m3 lz-text32.qel text32 && "$qelpack" a -q -mc6:16 ppm-text.qel text)
rows="tiny lz-text32 ppm-text"
if [ -f "$data/code" ]; then
  for i in $(seq $(( (copies + 1) / 2 ))); do cat "$data/code"; done > "$work/code16"
  (cd "$work" && "$qelpack" a -q -m3 lz-code16.qel code16)
  rows="$rows lz-code16"
fi


# One display and one Wine server for the whole run, so that only the program's own start is
# timed (scripts/wine-run would start an Xvfb for every run). The server goes away by itself a
# minute after the last run.
export WINEDEBUG=-all
if [ -z "${DISPLAY:-}" ]; then
  display=120
  while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 640x480x24 >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
  export DISPLAY=":$display"
  sleep 1
fi
if od -An -tx1 -j "$(( $(od -An -tu4 -j60 -N4 "$winqelx") + 4 ))" -N2 "$winqelx" | grep -q '64 86'; then
  export WINEPREFIX=${WINEPREFIX64:-$top/build/wineprefix64}
else
  export WINEPREFIX=${WINEPREFIX32:-$top/build/wineprefix32}
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$top/scripts/wine-run" "$winqelx" t "$work/tiny.qel" >/dev/null 2>&1 || true  # makes the prefix
  wineserver -w 2>/dev/null || true
fi
wineserver -p60 2>/dev/null || true  # already running: warm already
"$top/scripts/wine-run" "$winqelx" t "$work/tiny.qel" >/dev/null 2>&1

# Best CPU seconds of RUNS runs of a command that must succeed.
best() {
  local b="" i
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    b=$(awk -v b="$b" '{ d = $1 + $2; print (b == "" || d < b) ? d : b }' "$work/time")
  done
  echo "$b"
}

printf '%-10s %12s %10s %10s %10s %6s\n' archive bytes unpacked native Wine ratio
for r in $rows; do
  n=$(best "$qelx" t "$work/$r.qel")
  w=$(best "$top/scripts/wine-run" "$winqelx" t "$work/$r.qel")
  if [ "$r" = tiny ]; then
    n0=$n w0=$w
    printf '%-10s %12s %10s %9.3fs %9.3fs   (process start, subtracted below)\n' "$r" \
      "$(stat -c %s "$work/$r.qel")" 1 "$n" "$w"
    continue
  fi
  awk -v r="$r" -v b="$(stat -c %s "$work/$r.qel")" -v u="$(stat -c %s "$work/${r#*-}")" \
      -v n="$n" -v w="$w" -v n0="$n0" -v w0="$w0" 'BEGIN {
    n -= n0; w -= w0
    printf "%-10s %12d %10d %9.3fs %9.3fs %6.2f\n", r, b, u, n, w, w / n }'
done
echo "(best of $runs runs; Windows build: $win)"
