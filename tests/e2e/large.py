#!/usr/bin/env python3
"""Large work, natively: an archive of 100,000 files, and a file over 4 GiB
(sizes past 32 bits), each packed by qelpack and extracted by qelx, checked
file by file, with the time and the peak memory of every run printed.
Needs about 15 GB of free disk in the scratch folder (--tmp).

  large.py --native BUILD [--tmp DIR]"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def timed(argv, cwd=None):
    """Exit code, seconds and peak memory (MB) of one run."""
    start = time.time()
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.time() - start
    lines = p.stderr.decode(errors="replace").strip().splitlines()
    peak = int(lines[-1]) // 1024 if lines and lines[-1].isdigit() else -1
    if p.returncode != 0:
        print("\n".join(lines[-20:]))
    return p.returncode, seconds, peak


CHUNK = 1 << 20
BIG = (4 << 30) + CHUNK + 123  # past 4 GiB, not a whole number of chunks


def big_chunks():
    """The big file's content: a random megabyte, each copy stamped with its
    number so that a piece in the wrong place shows."""
    base = bytearray(hashlib.sha256(b"seed").digest() * (CHUNK // 32))
    left, n = BIG, 0
    while left > 0:
        base[0:8] = n.to_bytes(8, "little")
        piece = bytes(base[: min(CHUNK, left)])
        yield piece
        left -= len(piece)
        n += 1


def sha_of_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(CHUNK * 4)
            if not b:
                return h.hexdigest()
            h.update(b)


def many_files(qelx, qelpack, tmp):
    src = os.path.join(tmp, "many")
    count = 100000
    for i in range(count):
        d = os.path.join(src, "d%03d" % (i // 1000))
        if i % 1000 == 0:
            os.makedirs(d)
        with open(os.path.join(d, "f%06d.txt" % i), "wb") as f:
            f.write(b"file %d\n" % i)
    arc = os.path.join(tmp, "many.qel")
    for label, switches in (("LZ", ["-m1"]), ("solid LZ", ["-m3", "-s"])):
        code, secs, peak = timed([qelpack, "a", "-q"] + switches + [arc, "--", "many"], cwd=tmp)
        size = os.path.getsize(arc) if os.path.exists(arc) else 0
        check(code == 0, "100,000 files, %s: packed in %.1f s, %d MB peak, archive %d bytes" % (label, secs, peak, size))
        out = os.path.join(tmp, "many_out")
        code, secs, peak = timed([qelx, "x", "-y", "-o", out, arc])
        bad = 0
        for i in range(count):
            p = os.path.join(out, "many", "d%03d" % (i // 1000), "f%06d.txt" % i)
            try:
                with open(p, "rb") as f:
                    bad += f.read() != b"file %d\n" % i
            except OSError:
                bad += 1
        check(code == 0 and bad == 0, "100,000 files, %s: extracted in %.1f s, %d MB peak, %d wrong or missing"
              % (label, secs, peak, bad))
        shutil.rmtree(out)
        os.remove(arc)
    shutil.rmtree(src)


def big_file(qelx, qelpack, tmp):
    src = os.path.join(tmp, "big")
    os.makedirs(src)
    path = os.path.join(src, "big.bin")
    h = hashlib.sha256()
    with open(path, "wb") as f:
        for piece in big_chunks():
            h.update(piece)
            f.write(piece)
    want = h.hexdigest()
    arc = os.path.join(tmp, "big.qel")
    for label, switches in (("stored", ["-m0"]), ("LZ", ["-m1"])):
        code, secs, peak = timed([qelpack, "a", "-q"] + switches + [arc, "--", "big.bin"], cwd=src)
        size = os.path.getsize(arc) if os.path.exists(arc) else 0
        check(code == 0, "%d-byte file, %s: packed in %.1f s, %d MB peak, archive %d bytes" % (BIG, label, secs, peak, size))
        out = os.path.join(tmp, "big_out")
        code, secs, peak = timed([qelx, "x", "-y", "-o", out, arc])
        got = os.path.join(out, "big.bin")
        ok = code == 0 and os.path.exists(got) and os.path.getsize(got) == BIG and sha_of_file(got) == want
        check(ok, "%d-byte file, %s: extracted in %.1f s, %d MB peak, %s" %
              (BIG, label, secs, peak, "content identical" if ok else "exit %d, content differs" % code))
        shutil.rmtree(out, ignore_errors=True)
        os.remove(arc)
    shutil.rmtree(src)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native", required=True)
    ap.add_argument("--tmp", default=None)
    a = ap.parse_args()
    qelx = os.path.abspath(os.path.join(a.native, "tools", "qelx"))
    qelpack = os.path.abspath(os.path.join(a.native, "tools", "qelpack"))
    with tempfile.TemporaryDirectory(prefix="qel_large_", dir=a.tmp) as tmp:
        many_files(qelx, qelpack, tmp)
        big_file(qelx, qelpack, tmp)
    print("large: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
