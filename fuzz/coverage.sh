#!/usr/bin/env bash
# Line and branch coverage that the kept corpora (fuzz/corpus/TARGET, with the
# regression inputs) reach: builds the fuzz targets with clang's source-based
# coverage in build/coverage, replays every input once, prints a table per
# source folder and writes an HTML report to build/coverage/html.
#   fuzz/coverage.sh [TARGET...]     (default: every target with a corpus)
# QEL_COVERAGE_SEEDS=1 replays the generated seeds (build/fuzz/corpus) too.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/coverage
for tool in llvm-profdata llvm-cov; do
  command -v $tool >/dev/null || { echo "coverage: $tool missing (scripts/bootstrap installs llvm)"; exit 2; }
done
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQEL_FUZZ=ON -DQEL_FUZZ_COVERAGE=ON -DQEL_TESTS=OFF "${launcher[@]}" >"$out.configure.log" 2>&1 ||
  { cat "$out.configure.log"; exit 1; }

targets=("$@")
if [ $# -eq 0 ]; then
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
nice -n 19 cmake --build "$out" -j2 --target "${targets[@]/%/_fuzz}" >"$out.build.log" 2>&1 ||
  { tail -30 "$out.build.log"; exit 1; }

rm -rf "$out/profiles" && mkdir -p "$out/profiles"
objects=()
for t in "${targets[@]}"; do
  dirs=()
  for d in "fuzz/corpus/$t" "fuzz/regressions/$t"; do
    [ -d "$d" ] && [ -n "$(ls -A "$d")" ] && dirs+=("$root/$d")
  done
  if [ "${QEL_COVERAGE_SEEDS:-0}" = 1 ] && [ -d "build/fuzz/corpus/$t" ]; then dirs+=("$root/build/fuzz/corpus/$t"); fi
  [ ${#dirs[@]} -gt 0 ] || continue
  bin="$out/fuzz/${t}_fuzz"
  objects+=(-object "$bin")
  # -runs=0: every input of the folders once, nothing new. One profile per
  # process; a kept input that crashes shows here as a failed replay.
  if ! LLVM_PROFILE_FILE="$out/profiles/$t-%p.profraw" nice -n 19 "$bin" -runs=0 -timeout=60 \
       -rss_limit_mb=2560 -detect_leaks=0 "${dirs[@]}" >"$out/$t.replay.log" 2>&1; then
    echo "coverage: replaying $t failed (see $out/$t.replay.log)"
  fi
done
[ ${#objects[@]} -gt 0 ] || { echo "coverage: no corpus to replay"; exit 1; }
llvm-profdata merge -sparse "$out"/profiles/*.profraw -o "$out/merged.profdata"
# The first object is given plainly, the others with -object.
first=${objects[1]}
rest=("${objects[@]:2}")
llvm-cov export -summary-only -instr-profile="$out/merged.profdata" "$first" "${rest[@]}" >"$out/summary.json"
# Per function and per line, for the code no target can reach (below).
llvm-cov export -skip-expansions -instr-profile="$out/merged.profdata" "$first" "${rest[@]}" >"$out/full.json" 2>/dev/null
llvm-cov show -instr-profile="$out/merged.profdata" "$first" "${rest[@]}" >"$out/lines.txt" 2>/dev/null
python3 - "$out/summary.json" "$root" "$out/full.json" "$out/lines.txt" <<'PY'
import json, os, re, sys
summary, root, full, lines = sys.argv[1:5]
# (row, files in it): folders as a whole, and the parsers of the
# self-extractor's script and texts, of the archiver's inputs, by file.
rows = [
    ("src/archive", lambda f: f.startswith("src/archive/")),
    ("src/unpack", lambda f: f.startswith("src/unpack/")),
    ("src/extract", lambda f: f.startswith("src/extract/")),
    ("src/crypt", lambda f: f.startswith("src/crypt/")),
    ("src/app script and action parsers", lambda f: f in (
        "src/app/script_parser.cpp", "src/app/script_bounds.cpp", "src/app/action_plans.cpp")),
    ("src/ui message table, html text", lambda f: f in ("src/ui/message_table.cpp", "src/ui/html_text.cpp")),
    ("qelpack parsers", lambda f: f in (
        "tools/qelpack/script_check.cpp", "src/pack/message_source.cpp", "src/pack/stub_dialogs.cpp",
        "src/pack/pack_command_line.cpp")),
]
# Functions that no fuzz target can reach by design (file, mangled name):
# the encrypting half of AES and the key calls only the archiver makes
# (the targets only read), the table-path single blocks the tests use, the
# short names of Windows volumes, and links that would have to stand in the
# destination before the run (the targets' destination starts empty).
unreachable = [
    ("src/crypt/aes128.cpp", r"Aes128EncryptBlock|Aes128DecryptBlock|Aes128CbcEncrypt|Aes128HardwareActive|"
                             r"EncryptWords|CbcEncryptHardware"),
    ("src/crypt/key_derivation.cpp", r"DeriveKeyMaterial|ClearKeyCache"),
    ("src/extract/target_name.cpp", r"FreeShortName|RemoveLink"),
]


def source_name(f):
    # Absolute, or relative to the build folder when ccache rewrote it.
    m = re.search(r"(?:^|/)((?:src|tools)/.*)$", os.path.normpath(f))
    return m.group(1) if m else None


# Executable lines per file and whether they ran, as llvm-cov show has them.
executed = {}
current = None
for line in open(lines, errors="replace"):
    m = re.match(r"^(/\S+):$", line.strip())
    if m:
        current = executed.setdefault(source_name(m.group(1)), {}) if source_name(m.group(1)) else None
        continue
    parts = line.split("|", 2)
    if current is not None and len(parts) == 3 and parts[0].strip().isdigit() and parts[1].strip():
        count = parts[1].strip()
        current[int(parts[0])] = current.get(int(parts[0]), False) or count not in ("0",)
excluded = {}  # file -> set of lines
for data in json.load(open(full))["data"]:
    for fn in data["functions"]:
        name = source_name(fn["filenames"][0]) if fn["filenames"] else None
        for path, pattern in unreachable:
            if name == path and re.search(pattern, fn["name"]):
                regions = [r for r in fn["regions"] if r[5] == 0]
                if regions:
                    excluded.setdefault(name, set()).update(
                        range(min(r[0] for r in regions), max(r[2] for r in regions) + 1))

totals = {name: [0, 0, 0, 0, 0, 0] for name, _ in rows}
seen = set()
for data in json.load(open(summary))["data"]:
    for f in data["files"]:
        name = source_name(f["filename"])
        if not name or name in seen:
            continue
        seen.add(name)
        s = f["summary"]
        for row, match in rows:
            if match(name):
                t = totals[row]
                t[0] += s["lines"]["covered"]; t[1] += s["lines"]["count"]
                t[2] += s["branches"]["covered"]; t[3] += s["branches"]["count"]
                gone = [ran for line, ran in executed.get(name, {}).items() if line in excluded.get(name, ())]
                t[4] += len(gone); t[5] += sum(gone)
print("| source | lines | line coverage | branches | branch coverage | unreachable lines | line coverage of the rest |")
print("|---|---|---|---|---|---|---|")
for row, _ in rows:
    lc, ln, bc, bn, xn, xc = totals[row]
    pct = lambda c, n: "%.1f %%" % (100.0 * c / n) if n else "-"
    print("| %s | %d / %d | %s | %d / %d | %s | %d | %s |" % (row, lc, ln, pct(lc, ln), bc, bn, pct(bc, bn), xn,
                                                          pct(lc - xc, ln - xn)))
PY
llvm-cov show -format=html -output-dir="$out/html" -instr-profile="$out/merged.profdata" "$first" "${rest[@]}" \
  -ignore-filename-regex='(^/usr/|(^|/)(fuzz|tests)/)' >/dev/null
echo "coverage: HTML report in $out/html/index.html"
