#!/usr/bin/env python3
"""Damaged archives: good archives of every kind made by qelpack (stored, LZ,
solid, PPM, filters, encrypted data, encrypted headers, volumes), then cut at
every block boundary and inside data, with bits flipped in block headers,
Huffman tables, PPM data, filter records and encrypted blocks, volumes
swapped, left out or emptied, and empty files. qelx extracts each one into an
empty folder under a time and a memory limit. Every run must end in time and
by itself (no signal), write nothing outside its folder, and leave no file
that differs from the one packed: a run either notices the damage (a non-zero
exit code, the damaged files gone) or was not touched by it.

  damaged.py --native BUILD [--keep DIR] [--jobs N]"""
import argparse
import concurrent.futures
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

MARKER = b"Qel!\x1a\x07\x00"
PASSWORD = "damaged"
TIMEOUT = 30            # seconds per extraction
MEMORY = 1536 << 20     # address space per extraction


def content(root):
    rnd = random.Random(5)
    files = {
        "readme.txt": b"".join(b"line %d of a text that packs well, with some change\r\n" % i for i in range(300)),
        "empty.txt": b"",
        "noise.bin": bytes(rnd.getrandbits(8) for _ in range(3000)),
        "sub/code.exe": b"".join(b"\x55\x8b\xec\xe8" + struct.pack("<i", rnd.randint(-5000, 5000)) + b"\x90\x90"
                                 for _ in range(1500)),
        "sub/wave.raw": b"".join(struct.pack("<h", (i * 37) % 2000 - 1000) for i in range(5000)),
        "sub/deeper/\u00e9t\u00e9.txt": "Unicode\r\n".encode() * 300,
    }
    for name, data in files.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return files


KINDS = [
    ("stored", ["-m0"]),
    ("lz", ["-m3"]),
    ("solid", ["-m5", "-s"]),
    ("ppm", ["-mc6:8"]),
    ("ppm_solid", ["-mc4:2", "-s"]),
    ("filters", ["-m3"]),
    ("enc_data", ["-m3", "-p" + PASSWORD]),
    ("enc_headers", ["-m3", "-s", "-hp", PASSWORD]),
    ("volumes", ["-m3", "-v", "8k"]),
]


def blocks(data):
    """(start, header size, data size, kind) of each block after the marker."""
    at = data.find(MARKER)
    if at < 0:
        return []
    at += len(MARKER)
    out = []
    while at + 7 <= len(data):
        _, kind, flags, size = struct.unpack_from("<HBHH", data, at)
        if size < 7:
            break
        add = 0
        if (kind in (0x74, 0x7A) or flags & 0x8000) and at + 11 <= len(data):
            add = struct.unpack_from("<I", data, at + 7)[0]
        out.append((at, size, add, kind))
        at += size + add
    return out


def flip(data, at, bit=0):
    b = bytearray(data)
    b[at] ^= 1 << bit
    return bytes(b)


def spread(start, end, count):
    """Up to `count` positions spread over [start, end)."""
    n = end - start
    if n <= 0:
        return []
    step = max(1, n // count)
    return list(range(start, end, step))[:count]


def damaged_variants(name, volumes):
    """(case name, {file name: bytes}, the archive to open, whole-damage)"""
    first = volumes[0]
    data = first[1]
    encrypted_headers = name == "enc_headers"
    out = []

    def one(label, new_data, tail_ok=False):
        vols = dict(volumes)
        vols[first[0]] = new_data
        out.append(("%s %s" % (name, label), vols, first[0], tail_ok))

    one("zero-length", b"")
    bl = [] if encrypted_headers else blocks(data)
    if encrypted_headers:
        # Past the main header every block is encrypted: cut at 16-byte steps,
        # flip bits in each of the first blocks.
        main_end = data.find(MARKER) + len(MARKER) + 13
        for cut in range(main_end, len(data), max(16, (len(data) - main_end) // 20 // 16 * 16)):
            one("cut at %d" % cut, data[:cut], tail_ok=True)
        for at in spread(main_end, len(data), 24):
            one("encrypted flip at %d" % at, flip(data, at, at % 8))
        return out
    for start, size, add, kind in bl:
        # Cut at every block boundary (an archive can end there unnoticed),
        # inside the header, and inside the data.
        one("cut before block %#x at %d" % (kind, start), data[:start], tail_ok=True)
        one("cut in header %#x at %d" % (kind, start + 5), data[:start + 5])
        for cut in spread(start + size + 1, start + size + add, 2):
            one("cut in data at %d" % cut, data[:cut])
        # Header bits.
        for at in spread(start, start + size, 5):
            one("header flip %#x at %d" % (kind, at), flip(data, at, at % 8))
        if kind != 0x74 or add == 0:
            continue
        method = data[start + 25]
        data_start = start + size
        if name.startswith("enc"):
            where = spread(data_start, data_start + add, 4)
            label = "encrypted block"
        elif method == 0x30:
            where = spread(data_start, data_start + add, 3)
            label = "stored data"
        elif data[data_start] & 0x80:
            where = spread(data_start, data_start + add, 6)
            label = "PPM data"
        else:
            # The first bytes hold the Huffman tables; filter records come
            # with the data after them.
            where = spread(data_start, min(data_start + 40, data_start + add), 5)
            where += spread(data_start + 40, data_start + add, 6 if name == "filters" else 2)
            label = "LZ data" if name != "filters" else "filter data"
        for at in where:
            one("%s flip at %d" % (label, at), flip(data, at, at % 8))
    one("cut after the end", data[:-1] if bl and bl[-1][3] == 0x7B else data, tail_ok=True)
    return out


def volume_variants(name, volumes):
    out = []
    names = [n for n, _ in volumes]
    if len(volumes) < 3:
        return out
    base = dict(volumes)
    swapped = dict(base)
    swapped[names[1]], swapped[names[2]] = base[names[2]], base[names[1]]
    out.append((name + " second and third swapped", swapped, names[0], False))
    for i in range(1, len(names)):
        missing = dict(base)
        del missing[names[i]]
        out.append((name + " volume %d missing" % (i + 1), missing, names[0], False))
        empty = dict(base)
        empty[names[i]] = b""
        out.append((name + " volume %d empty" % (i + 1), empty, names[0], False))
        cut = dict(base)
        cut[names[i]] = base[names[i]][: len(base[names[i]]) // 2]
        out.append((name + " volume %d cut in half" % (i + 1), cut, names[0], False))
    return out


SANITIZED = False  # set in main: AddressSanitizer reserves terabytes of address space


def limit_memory():
    # The bound is checked by the plain build; under the sanitizer it would
    # only stop the sanitizer itself from starting.
    if not SANITIZED:
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY, MEMORY))


def listing(root):
    found = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            found.add(os.path.relpath(os.path.join(dirpath, n), root))
    return found


def run_case(qelx, work, index, case, originals):
    label, vols, opened, tail_ok = case
    root = os.path.join(work, "c%05d" % index)
    arc = os.path.join(root, "arc")
    dest = os.path.join(root, "dest")
    os.makedirs(arc)
    os.makedirs(dest)
    for n, b in vols.items():
        with open(os.path.join(arc, n), "wb") as f:
            f.write(b)
    before = listing(arc)
    try:
        p = subprocess.run([qelx, "x", "-y", "-p" + PASSWORD, "-o", dest, os.path.join(arc, opened)],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=TIMEOUT, preexec_fn=limit_memory)
        code = p.returncode
        err = p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return label, "did not end within %d s" % TIMEOUT
    problems = []
    if code < 0:
        problems.append("ended by signal %d" % -code)
    if sorted(os.listdir(root)) != ["arc", "dest"] or listing(arc) != before:
        problems.append("wrote outside its folder")
    made = {}
    for rel in listing(dest):
        path = os.path.join(dest, rel)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                made[rel.replace(os.sep, "/")] = f.read()
    for rel, b in made.items():
        if rel not in originals:
            # A damaged header may still name its file (a warning says so);
            # the data under that name must be what was packed.
            if code == 0 or b not in originals.values():
                problems.append("left %r, which was never packed" % rel)
        elif b != originals[rel]:
            problems.append("left %r with wrong content (exit %d)" % (rel, code))
    if code == 0 and not tail_ok and set(made) != set(originals):
        problems.append("exit code 0 but %d of %d files" % (len(made), len(originals)))
    shutil.rmtree(root, ignore_errors=True)
    if problems:
        return label, "; ".join(problems) + " [exit %d] %s" % (code, err.strip().replace("\n", " | ")[:300])
    return label, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native", required=True, help="native build dir")
    ap.add_argument("--keep", default="", help="also write every damaged archive set here")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    a = ap.parse_args()
    qelx = os.path.abspath(os.path.join(a.native, "tools", "qelx"))
    global SANITIZED
    with open(qelx, "rb") as f:
        SANITIZED = b"__asan_init" in f.read()
    qelpack = os.path.abspath(os.path.join(a.native, "tools", "qelpack"))
    with tempfile.TemporaryDirectory(prefix="qel_damaged_") as tmp:
        tree = os.path.join(tmp, "tree")
        originals = content(tree)
        cases = []
        for name, switches in KINDS:
            out = os.path.join(tmp, "good", name)
            os.makedirs(out)
            paths = ["sub"] if name == "filters" else ["."]
            subprocess.run([qelpack, "a", "-q"] + switches + [os.path.join(out, name + ".qel"), "--"] + paths,
                           cwd=tree, check=True, stdout=subprocess.DEVNULL)
            volumes = [(n, open(os.path.join(out, n), "rb").read()) for n in sorted(os.listdir(out))]
            cases += damaged_variants(name, volumes)
            cases += volume_variants(name, volumes)
        expected = {"filters": {k: v for k, v in originals.items() if k.startswith("sub/")}}
        work = os.path.join(tmp, "runs")
        os.makedirs(work)
        if a.keep:
            for i, (label, vols, opened, _) in enumerate(cases):
                d = os.path.join(a.keep, "%05d" % i)
                os.makedirs(d, exist_ok=True)
                with open(os.path.join(d, "CASE"), "w") as f:
                    f.write(label + "\nopen: " + opened + "\n")
                for n, b in vols.items():
                    with open(os.path.join(d, n), "wb") as f:
                        f.write(b)
        failed = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            futures = [pool.submit(run_case, qelx, work, i, c, expected.get(c[0].split()[0], originals))
                       for i, c in enumerate(cases)]
            for f in futures:
                label, problem = f.result()
                if problem:
                    failed += 1
                    print("FAIL %s: %s" % (label, problem), flush=True)
        print("damaged: %d cases, %d failed" % (len(cases), failed))
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
