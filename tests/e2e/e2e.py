#!/usr/bin/env python3
"""End-to-end runs: archives made by qelpack, extracted by the native qelx, by
qelx.exe under Wine and by a self-extractor under Wine; files compared byte for
byte, times and the read-only attribute checked. Also runs every conformance
sample through the native and the Windows qelx."""
import argparse, hashlib, json, os, shutil, stat, subprocess, sys, tempfile

ap = argparse.ArgumentParser()
ap.add_argument("--native", required=True, help="native build dir")
ap.add_argument("--win", help="Windows build dir whose programs Wine can run")
ap.add_argument("--source", required=True)
ap.add_argument("--quick", action="store_true", help="native only")
args = ap.parse_args()

QELPACK = os.path.join(args.native, "tools", "qelpack")
QELX = os.path.join(args.native, "tools", "qelx")
WINE_RUN = os.path.join(args.source, "scripts", "wine-run")
WIN_QELX = WIN_SFX = None
if args.win and not args.quick:
    WIN_QELX = os.path.join(args.win, "tools", "qelx.exe")
    # The 64-bit build names its stub qelsfx64.exe (a 32-bit build never has that name).
    WIN_SFX = os.path.join(args.win, "src", "app", "qelsfx64.exe")
    if not os.path.exists(WIN_SFX):
        WIN_SFX = os.path.join(args.win, "src", "app", "qelsfx.exe")
    if not (os.path.exists(WIN_QELX) and os.path.exists(WIN_SFX)):
        sys.exit(f"e2e: {args.win} lacks tools/qelx.exe or src/app/qelsfx(64).exe; build that preset first")
# "-sfx:32" / "-sfx:64" pick the stub of that name beside qelpack: a copy of
# the archiver with the stub beside it (made in main) stands for the shipped kit.
SFX_SHORT = "-sfx:64" if WIN_SFX and WIN_SFX.endswith("qelsfx64.exe") else "-sfx:32"
KIT_QELPACK = None
failures = []


def run(cmd, cwd=None, wine=False):
    if wine:
        cmd = [WINE_RUN] + cmd
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    # Output goes to a file, not a pipe: a Wine server started by the program
    # inherits its handles and would hold a pipe open long after it ended.
    with tempfile.TemporaryFile() as log:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                           env=env, timeout=600)
        log.seek(0)
        return p.returncode, log.read().decode("utf-8", "replace")


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def make_corpus(root):
    """Returns {relative path: (bytes, mtime_ns, readonly)} and the list of dirs."""
    files = {}
    def put(rel, data, mtime_ns, readonly=False):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, ns=(mtime_ns, mtime_ns))
        if readonly:
            os.chmod(path, 0o444)
        files[rel] = (data, mtime_ns, readonly)
    rnd = hashlib.sha256(b"seed").digest() * 2048   # 64 KiB of noise
    text = open(os.path.join(args.source, "README.md"), "rb").read()
    put("empty.txt", b"", 1_500_000_000_123_456_700)
    put("one.bin", b"\x01", 1_600_000_000_000_000_000)
    put("64k-1.bin", rnd[:65535], 1_600_000_001_987_654_300)
    put("64k.bin", rnd[:65536], 1_600_000_002_000_000_000)
    put("64k+1.bin", rnd[:65536] + b"x", 1_600_000_003_000_000_100)
    put("big/10m.bin", (rnd + text * 40)[:1 << 20] * 10, 1_400_000_000_000_000_000)
    put("nested/a/b/c/deep.txt", text, 1_300_000_000_500_000_000)
    put("nested/a/sibling.txt", text[::-1], 1_300_000_001_000_000_000)
    put("Ünïcödé ñame €.txt", "ünïcödé".encode() * 100, 1_650_000_000_000_000_000)
    put("日本語/ファイル.txt", "日本語".encode() * 50, 1_650_000_001_000_000_000)
    put("readonly.txt", b"do not touch\n", 1_550_000_000_000_000_000, readonly=True)
    os.makedirs(os.path.join(root, "emptydir"), exist_ok=True)
    return files, ["emptydir", "nested/a/b"]


def verify(tag, out, files, dirs):
    for rel, (data, mtime_ns, readonly) in files.items():
        path = os.path.join(out, rel)
        if not os.path.isfile(path):
            check(False, f"{tag}: {rel} missing")
            continue
        with open(path, "rb") as f:
            check(f.read() == data, f"{tag}: {rel} content differs")
        st = os.stat(path)
        check(abs(st.st_mtime_ns - mtime_ns) < 1000, f"{tag}: {rel} mtime {st.st_mtime_ns} != {mtime_ns}")
        if readonly:
            check(not (st.st_mode & 0o222), f"{tag}: {rel} should be read-only")
    for d in dirs:
        check(os.path.isdir(os.path.join(out, d)), f"{tag}: folder {d} missing")


def pack(opts, archive, src, sfx=None):
    entries = sorted(os.listdir(src))
    if sfx and sfx.startswith("-sfx:"):
        cmd = [KIT_QELPACK, "a"] + opts + [sfx, archive] + entries
    else:
        cmd = [QELPACK, "a"] + opts + (["-sfx", sfx] if sfx else []) + [archive] + entries
    rc, out = run(cmd, cwd=src)
    check(rc == 0, f"qelpack {' '.join(opts)} exit {rc}: {out[-500:]}")
    return rc == 0


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def round_trip(tmp, name, opts, files, dirs, src, password=None, sfx_too=False, sfx=None):
    print(f"== {name}: qelpack {' '.join(opts)}", flush=True)
    first = os.path.join(tmp, f"{name}.qel")
    if not pack(opts, first, src):
        return
    if any(o.startswith("-v") and o not in ("-vn", "-ve") for o in opts):
        first = next(os.path.join(tmp, f) for f in sorted(os.listdir(tmp))
                     if f.startswith(name + ".") and (f.endswith("1.qel") or f == name + ".qel"))
    pw = ["-p", password] if password else []
    out = fresh(os.path.join(tmp, f"{name}-native"))
    rc, log = run([QELX, "x", "-y"] + pw + ["-o", out, first])
    check(rc == 0, f"{name}: native qelx exit {rc}: {log[-800:]}")
    verify(f"{name}/native", out, files, dirs)
    rc, log = run([QELX, "t"] + pw + [first])
    check(rc == 0, f"{name}: native qelx t exit {rc}")
    if WIN_QELX:
        out = fresh(os.path.join(tmp, f"{name}-wine"))
        rc, log = run([WIN_QELX, "x", "-y"] + pw + ["-o", out, first], wine=True)
        check(rc == 0, f"{name}: qelx.exe exit {rc}: {log[-800:]}")
        verify(f"{name}/wine", out, files, dirs)
    if WIN_SFX and sfx_too:
        exe = os.path.join(tmp, f"{name}-setup.exe")
        if pack(opts, exe, src, sfx=sfx or WIN_SFX):
            if not os.path.exists(exe):  # a volume set: the first volume is the program
                exe = os.path.join(tmp, f"{name}-setup.part1.exe")
            out = fresh(os.path.join(tmp, f"{name}-sfx"))
            # Silent: the dialog never shows when nothing goes wrong.
            rc, log = run([exe, "/s"], cwd=out, wine=True)
            check(rc == 0, f"{name}: self-extractor exit {rc}: {log[-800:]}")
            verify(f"{name}/sfx", out, files, dirs)


def stub_markers():
    """The self-extractor searches its own file for the message block and the
    archive; neither marker may stand whole in the program itself."""
    stubs = [WIN_SFX, os.path.join(os.path.dirname(os.path.abspath(args.native)), "win32", "src", "app", "qelsfx.exe")]
    for stub in sorted({s for s in stubs if s and os.path.exists(s)}):
        data = open(stub, "rb").read()
        for name, marker in (("message block", b"**" + b"*messages**"), ("archive", b"Qe" + b"l!\x1a\x07")):
            check(data.find(marker) < 0, f"{stub} holds the {name} marker at {data.find(marker)}")


def shipped_stubs(tmp, src):
    """The short form finds the stub beside the archiver, the same bytes as
    the stub named in full; without the stub there it fails and writes nothing."""
    global KIT_QELPACK
    print(f"== {SFX_SHORT}: the stub beside qelpack", flush=True)
    kit = fresh(os.path.join(tmp, "kit"))
    KIT_QELPACK = os.path.join(kit, "qelpack")
    shutil.copy2(QELPACK, KIT_QELPACK)
    exe = os.path.join(tmp, "nostub.exe")
    rc, log = run([KIT_QELPACK, "a", SFX_SHORT, exe, "."], cwd=src)
    check(rc != 0 and os.path.basename(WIN_SFX) in log and not os.path.exists(exe),
          f"{SFX_SHORT} without the stub beside qelpack: exit {rc}: {log[-300:]}")
    shutil.copy2(WIN_SFX, kit)
    stub = open(WIN_SFX, "rb").read()
    exe = os.path.join(tmp, "short.exe")
    rc, log = run([KIT_QELPACK, "a", "-m0", SFX_SHORT, exe, "."], cwd=src)
    check(rc == 0 and open(exe, "rb").read().startswith(stub), f"{SFX_SHORT}: exit {rc}, not the stub: {log[-300:]}")
    template = os.path.join(tmp, "short-template.txt")
    rc, log = run([KIT_QELPACK, "lang-template", SFX_SHORT, template])
    check(rc == 0 and "[STARTDLG]" in open(template, encoding="utf-8").read() if os.path.exists(template) else False,
          f"lang-template {SFX_SHORT}: exit {rc}: {log[-300:]}")


def localised(tmp, src, files, dirs):
    """Message blocks put in by qelpack: the template lists the stub's texts,
    translated self-extractors still find and extract their archive, and bad
    sources leave nothing behind."""
    print("== localised self-extractors", flush=True)
    template = os.path.join(tmp, "template.txt")
    rc, log = run([QELPACK, "lang-template", "-sfx", WIN_SFX, template])
    check(rc == 0, f"lang-template exit {rc}: {log[-500:]}")
    text = open(template, encoding="utf-8").read() if rc == 0 else ""
    for line in ('[STARTDLG]', '"Install" = "Install"', '"Extracting %s" = "Extracting %s"', "[RENAMEDLG]",
                 "[LICENSEDLG]", "[GETPASSWORD1]", "[ASKNEXTVOL]", "[REPLACEFILEDLG]", "scale = 100*100"):
        check(line in text, f"lang-template lacks {line}")
    langs = [os.path.join(args.source, "docs", "lang", f) for f in ("de.txt", "he.txt")] + [template]
    for lang in langs:
        name = os.path.splitext(os.path.basename(lang))[0]
        exe = os.path.join(tmp, f"lang-{name}.exe")
        if not pack(["-m3", "-lang", lang], exe, src, sfx=WIN_SFX):
            continue
        stub_size = os.path.getsize(WIN_SFX)
        data = open(exe, "rb").read()
        check(data.find(b"**" + b"*messages**") == (-1 if lang == template else stub_size),
              f"{name}: the message block is not right after the stub")
        out = fresh(os.path.join(tmp, f"lang-{name}-out"))
        rc, log = run([exe, "/s"], cwd=out, wine=True)
        check(rc == 0, f"{name}: translated self-extractor exit {rc}: {log[-800:]}")
        verify(f"lang-{name}", out, files, dirs)
    bad = os.path.join(tmp, "bad-lang.txt")
    with open(bad, "w", encoding="utf-8") as f:
        f.write("[STARTDLG]\n\"Install\" = \"Installieren\"\n\"Nope\" = \"x\"\n")
    exe = os.path.join(tmp, "lang-bad.exe")
    rc, log = run([QELPACK, "a", "-sfx", WIN_SFX, "-lang", bad, exe, src])
    check(rc != 0 and "line 3" in log and not os.path.exists(exe), f"bad message source: exit {rc}: {log[-300:]}")

def with_streams(data, streams):
    """The archive with a stored "STM" block after each file entry named in
    `streams` ({name: [(":stream", bytes)]}). Wine lists no streams, so the
    archiver under Wine cannot supply them itself."""
    import struct, zlib
    pos = data.index(b"Qel!\x1a\x07\x00") + 7
    pos += struct.unpack_from("<H", data, pos + 5)[0]
    out = bytearray(data[:pos])
    while pos < len(data):
        kind, flags, size = data[pos + 2], *struct.unpack_from("<HH", data, pos + 3)
        packed = struct.unpack_from("<I", data, pos + 7)[0] if flags & 0x8000 or kind in (0x74, 0x7A) else 0
        end = pos + size + packed
        out += data[pos:end]
        if kind == 0x74:
            nlen = struct.unpack_from("<H", data, pos + 26)[0]
            name = data[pos + 32:pos + 32 + nlen].decode("latin-1")
            for sname, content in streams.get(name, []):
                sdata = sname.encode("utf-16-le")
                body = struct.pack("<IIBIIBBHI", len(content), len(content), 2, zlib.crc32(content),
                                   struct.unpack_from("<I", data, pos + 20)[0], 29, 0x30, 3, 0x20) + b"STM" + sdata
                head = struct.pack("<BHH", 0x7A, 0x8000, 7 + len(body)) + body
                out += struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head + content
        pos = end
    return bytes(out)


def ntfs_services(tmp):
    """Security descriptors and streams through qelpack.exe -acl -ads, then
    qelx.exe and the self-extractor under Wine."""
    win_pack = os.path.join(args.win, "tools", "qelpack.exe")
    print("== ntfs: qelpack.exe -acl -ads", flush=True)
    src = fresh(os.path.join(tmp, "ntfs-src"))
    for name, body in (("a", b"host a"), ("ro.txt", b"read-only host"), ("plain.txt", b"plain")):
        with open(os.path.join(src, name), "wb") as f:
            f.write(body)
    os.utime(os.path.join(src, "ro.txt"), (1500000000.5, 1500000000.5))
    os.chmod(os.path.join(src, "ro.txt"), 0o444)
    streams = {"a": [(":s1", b"first stream"), (":s2", b"second")], "ro.txt": [(":info", b"on a read-only host")]}
    rc, log = run([QELPACK, "a", "-acl", "x.qel", "a"], cwd=src)
    check(rc != 0 and "qelpack.exe" in log, f"ntfs: native qelpack should refuse -acl: {rc} {log[-300:]}")
    for tag, sfx in (("qelx", None), ("sfx", WIN_SFX)):
        made = os.path.join(tmp, "ntfs.exe" if sfx else "ntfs.qel")
        cmd = [win_pack, "a", "-acl", "-ads", "-m3"] + (["-sfx", sfx] if sfx else []) + [made, "a", "ro.txt", "plain.txt"]
        rc, log = run(cmd, cwd=src, wine=True)
        check(rc == 0, f"ntfs: qelpack.exe -acl -ads exit {rc}: {log[-500:]}")
        if rc != 0:
            return
        data = open(made, "rb").read()
        check(data.count(b"ACL") >= 3, "ntfs: qelpack.exe stored no ACL blocks")
        with open(made, "wb") as f:
            f.write(with_streams(data, streams))
        out = fresh(os.path.join(tmp, f"ntfs-{tag}"))
        if sfx:
            rc, log = run([made, "/s"], cwd=out, wine=True)
        else:
            rc, log = run([WIN_QELX, "x", "-y", "-o", out, made], wine=True)
        check(rc == 0, f"ntfs/{tag}: exit {rc}: {log[-800:]}")
        for host, items in streams.items():
            for sname, content in items:
                path = os.path.join(out, host + sname)
                check(os.path.isfile(path) and open(path, "rb").read() == content, f"ntfs/{tag}: stream {host}{sname}")
        ro = os.path.join(out, "ro.txt")
        check(os.path.isfile(ro) and not os.stat(ro).st_mode & 0o222, f"ntfs/{tag}: host not read-only again")
        check(os.path.isfile(ro) and abs(os.stat(ro).st_mtime - 1500000000.5) < 1e-3,
              f"ntfs/{tag}: host time changed: {os.stat(ro).st_mtime if os.path.isfile(ro) else None}")
        check(open(os.path.join(out, "plain.txt"), "rb").read() == b"plain", f"ntfs/{tag}: plain.txt")
        rc, log = run([QELX, "x", "-y", "-o", fresh(out + "-native"), made])
        check(rc == 0 and sorted(os.listdir(out + "-native")) == ["a", "plain.txt", "ro.txt"],
              f"ntfs/{tag}: native qelx should skip both kinds silently: {rc} {log[-300:]}")


def conformance(tmp):
    base = os.path.join(args.source, "tests", "fixtures", "conformance")
    if not os.path.exists(os.path.join(base, "manifest.json")):
        return
    for case in json.load(open(os.path.join(base, "manifest.json"))):
        runners = [("native", QELX, False)] + ([("wine", WIN_QELX, True)] if WIN_QELX else [])
        for tag, exe, wine in runners:
            out = fresh(os.path.join(tmp, f"conf-{case['name']}-{tag}"))
            pw = ["-p", case["password"]] if case.get("password") else []
            rc, log = run([exe, "x", "-y"] + pw + ["-o", out, os.path.join(base, case["archive"])], wine=wine)
            check(rc == case["expect_exit"], f"conformance {case['name']} ({tag}): exit {rc}, expected {case['expect_exit']}")
            for f in case.get("files", []):
                path = os.path.join(out, f["name"].replace("\\", "/"))
                if f.get("crc_ok", True):
                    ok = os.path.isfile(path) and hashlib.sha256(open(path, "rb").read()).hexdigest() == f["sha256"]
                    check(ok, f"conformance {case['name']} ({tag}): {f['name']} wrong or missing")
                else:
                    check(not os.path.exists(path), f"conformance {case['name']} ({tag}): {f['name']} should not remain")


def main():
    tmp = tempfile.mkdtemp(prefix="qel-e2e-")
    try:
        src = os.path.join(tmp, "src")
        files, dirs = make_corpus(src)
        with open(os.path.join(tmp, "comment.txt"), "w") as f:
            f.write("Title=End-to-end\nText=Made by the end-to-end test.\n")
        round_trip(tmp, "stored", ["-m0", "-z" + os.path.join(tmp, "comment.txt")], files, dirs, src, sfx_too=True)
        if WIN_SFX:
            shipped_stubs(tmp, src)
        round_trip(tmp, "lz", ["-m3"], files, dirs, src, sfx_too=True, sfx=SFX_SHORT)
        round_trip(tmp, "lzsolid", ["-m5", "-s"], files, dirs, src)
        round_trip(tmp, "ppm", ["-mc"], files, dirs, src)
        round_trip(tmp, "enc", ["-m3", "-pSecret pass"], files, dirs, src, password="Secret pass")
        round_trip(tmp, "hdrenc", ["-m3", "-hpZ9x"], files, dirs, src, password="Z9x", sfx_too=False)
        round_trip(tmp, "vols", ["-m0", "-v1m"], files, dirs, src, sfx_too=True)
        round_trip(tmp, "volsext", ["-m3", "-s", "-ve", "-v3m"], files, dirs, src)
        if WIN_QELX:
            ntfs_services(tmp)
        conformance(tmp)
        if WIN_SFX:
            stub_markers()
            localised(tmp, src, files, dirs)
    finally:
        subprocess.run(["chmod", "-R", "u+w", tmp])
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"e2e: {len(failures)} failure(s)")
    return 1 if failures else 0


sys.exit(main())
