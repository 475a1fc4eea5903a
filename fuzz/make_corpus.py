#!/usr/bin/env python3
"""Seed corpora for the fuzz targets.

Archives of every kind made by qelpack (stored, LZ, solid, PPM, filters,
encrypted data and headers, volumes, comments, Unicode names), the conformance
samples, and what the smaller targets take: packed streams cut out of those
archives, filter programs, names, scripts and message blocks. With
--seed-maker (the fuzz build's seed_maker), archives with security-descriptor
and stream blocks, and packed streams through every standard filter and into
a full PPM model, as well.

  make_corpus.py --qelpack PATH --source TREE --out DIR [--seed-maker PATH]
"""
import argparse
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import zlib

PASSWORD = "fuzz"  # fuzz_engine.h answers every password question with it
MARKER = b"Qel!\x1a\x07\x00"


def content_files(root):
    """A small tree whose files give every encoder path something to do."""
    rnd = random.Random(19)
    os.makedirs(os.path.join(root, "sub", "deeper"), exist_ok=True)
    text = b"".join(b"line %d of the read-me text, repeated with small changes\r\n" % i for i in range(60))
    files = {
        "readme.txt": text,
        "empty.txt": b"",
        "one.bin": b"x",
        "sub/noise.bin": bytes(rnd.getrandbits(8) for _ in range(1500)),
        # x86 code: calls and jumps for the E8/E9 filter.
        "sub/code.exe": b"".join(b"\x55\x8b\xec\xe8" + struct.pack("<i", rnd.randint(-4000, 4000)) +
                                 b"\x90\xe9" + struct.pack("<i", rnd.randint(-4000, 4000)) for _ in range(400)),
        # Smooth 16-bit samples for the delta/audio filters.
        "sub/deeper/wave.raw": b"".join(struct.pack("<hh", int(1000 * ((i % 50) - 25)), int(800 * ((i % 70) - 35)))
                                        for i in range(1200)),
        "sub/deeper/\u00e9t\u00e9 \u65e5\u672c.txt": "Unicode name\r\n".encode() * 20,
    }
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)


SCRIPT = (
    ";The comment below is the self-extractor's script\r\n"
    "Title=Fuzz seed\r\nPath=%ProgramFiles%\\Fuzz\r\nSavePath\r\nSilent=1\r\nOverwrite=2\r\n"
    "Setup=readme.txt\r\nPresetup=\"sub\\code.exe\" /q\r\nTempMode=Install it?@Installer\r\n"
    "Shortcut=D, \"readme.txt\", \"\", \"Read me\", \"Read\"\r\nDelete=old\\*.tmp\r\n"
    "Text\r\n{\r\n<b>Hello</b> and \"quotes\"\r\n}\r\nLicense=The terms\r\n{\r\nline\r\n}\r\n"
)

# (archive name, qelpack switches, files) - files relative to the content tree.
ARCHIVES = [
    ("stored", ["-m0"], ["."]),
    ("lz", ["-m3"], ["."]),
    ("lz_fast", ["-m1", "-ts-"], ["readme.txt", "sub/noise.bin"]),
    ("solid", ["-m5", "-s"], ["."]),
    ("ppm", ["-mc6:4"], ["readme.txt", "sub"]),
    ("ppm_solid", ["-mc2:1", "-s"], ["."]),
    ("filters", ["-m3"], ["sub/code.exe", "sub/deeper/wave.raw"]),
    ("nofilters", ["-m3", "-mf-"], ["sub/code.exe"]),
    ("enc_data", ["-m3", "-p" + PASSWORD], ["."]),
    ("enc_data29", ["-m3", "-cv29", "-p" + PASSWORD], ["readme.txt", "one.bin"]),
    ("enc_headers", ["-m3", "-hp", PASSWORD], ["."]),
    ("enc_headers_ppm", ["-mc4:2", "-s", "-hp", PASSWORD], ["readme.txt", "sub"]),
    ("comment", ["-m3", "-z", "@SCRIPT"], ["readme.txt"]),
    ("comment_enc", ["-m0", "-z", "@SCRIPT", "-hp", PASSWORD], ["one.bin"]),
    ("utf8", ["-m0", "-utf8"], ["sub"]),
    ("volumes", ["-m3", "-v", "2k"], ["."]),
    ("volumes_ve", ["-m0", "-ve", "-v", "3k"], ["readme.txt", "sub/noise.bin"]),
]


def descriptor(owner_count=1, acl_size=None, ace_size=20, revision=1):
    """A self-relative security descriptor: an owner and a DACL of one ACE."""
    owner = bytes([1, owner_count, 0, 0, 0, 0, 0, 5]) + struct.pack("<I", 18)
    ace = bytes([0, 0]) + struct.pack("<HI", ace_size, 0x1F01FF) + bytes([1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0])
    acl_size = 8 + len(ace) if acl_size is None else acl_size
    acl = bytes([2, 0]) + struct.pack("<HHH", acl_size, 1, 0) + ace
    return bytes([revision, 0]) + struct.pack("<HIIII", 0x8004, 20, 0, 0, 20 + len(owner)) + owner + acl


# Placeholder entries that seed_maker turns into service blocks for the
# entry before them (see seed_maker.cpp for the names).
NTFS_FILES = [
    ("svc-stm-orphan", b"a stream before any file"),
    ("host.txt", b"the host file\r\n" * 40),
    ("svc-acl", descriptor()),
    ("svc-stm-notes", b"stream text that packs well. " * 120),
    ("svc-stm-..+..+escape", b"must stay inside"),
    ("svc-stm-con", b"a device"),
    ("svc-stm-a!b", b"a second colon"),
    ("svc-acl-owner-past-end", descriptor(owner_count=15)),
    ("svc-acl-ace-past-acl", descriptor(ace_size=200)),
    ("svc-acl-revision2", descriptor(revision=2)),
    ("h\u00f4te \u65e5\u672c.txt", b"a host with a Unicode name"),
    ("svc-stm-wide", b"stream of a Unicode host"),
    ("a", b"a one-letter host: a:name would be drive A"),
    ("svc-stm-drive", b"stream of a one-letter host"),
    ("folder", None),
    ("svc-acl-folder", descriptor()),
    ("svc-stm-on-folder", b"stream of a folder"),
]
NTFS_ARCHIVES = [
    ("ntfs_stored", ["-m0"]),
    ("ntfs_lz", ["-m3"]),
    ("ntfs_enc", ["-m3", "-p" + PASSWORD]),
    ("ntfs_enc29", ["-m0", "-cv29", "-p" + PASSWORD]),
    ("ntfs_headers", ["-m3", "-hp", PASSWORD]),
]


def make_ntfs_archives(qelpack, seed_maker, tmp, out):
    tree = os.path.join(tmp, "ntfs")
    os.makedirs(tree)
    for name, data in NTFS_FILES:
        if data is None:
            os.makedirs(os.path.join(tree, name))
        else:
            with open(os.path.join(tree, name), "wb") as f:
                f.write(data)
    for name, switches in NTFS_ARCHIVES:
        plain = os.path.join(tmp, name + ".plain")
        subprocess.run([qelpack, "a", "-q", "-ts-"] + switches + [plain, "--"] + [n for n, _ in NTFS_FILES],
                       cwd=tree, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([seed_maker, "services", plain, os.path.join(out, name + ".qel")], check=True)


def make_archives(qelpack, tree, out, script):
    made = []
    for name, switches, paths in ARCHIVES:
        target = os.path.join(out, name + ".qel")
        args = [qelpack, "a", "-q"] + [script if s == "@SCRIPT" else s for s in switches] + [target, "--"] + paths
        subprocess.run(args, cwd=tree, check=True, stdout=subprocess.DEVNULL)
        made.append(name)
    return made


def blocks(data):
    """(kind, flags, header bytes, packed data) of each block after the marker."""
    at = data.find(MARKER)
    if at < 0:
        return
    at += len(MARKER)
    while at + 7 <= len(data):
        _, kind, flags, size = struct.unpack_from("<HBHH", data, at)
        if size < 7:
            return
        add = 0
        # File and service blocks always carry data; others when flagged.
        if (kind in (0x74, 0x7A) or flags & 0x8000) and at + 11 <= len(data):
            add = struct.unpack_from("<I", data, at + 7)[0]
        header = data[at:at + size]
        yield kind, flags, header, data[at + size:at + size + add]
        at += size + add


def packed_streams(archive):
    """(version, unpacked size, packed data) of every packed, unencrypted file."""
    with open(archive, "rb") as f:
        data = f.read()
    for kind, flags, header, packed in blocks(data):
        if kind != 0x74 or flags & 0x04 or len(header) < 26:
            continue
        unpacked = struct.unpack_from("<I", header, 11)[0]
        version, method = header[24], header[25]
        if method != 0x30 and packed:
            yield version, unpacked, packed


def decoder_seed(version, unpacked, packed):
    """The leading bytes of lzppm_fuzz.cpp: room for the unpacked size."""
    big = unpacked >= (1 << 20)
    v = min(((unpacked // (8 if big else 1)) >> 4) + 1, 0xFFFF)
    return bytes([v >> 8, v & 0xFF, (0x10 if version >= 36 else 0) | (0x20 if big else 0), 255]) + packed


def put(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def message_block():
    def key(kind, prefix, text):
        return "%08x" % (zlib.crc32((kind + prefix + text).encode("latin-1")) & 0xFFFFFFFF)
    lines = [
        '%s="Entpacken %%s"' % key("s", "", "Extracting %s"),
        '%s="Fehler"' % key("s", "", "Error"),
        '%s="120*80"' % key("$", "STARTDLG", ""),
        '%s="RTL"' % key("$", "LTR", "LTR"),
        '%s="Auspacken\\t\\"x\\"\\\\"' % key("$", "STARTDLG", "Extract"),
    ]
    return b"***messages**\r\n" + "\r\n".join(lines).encode() + b"\r\n"


def language_blocks():
    """Blocks one after another, each naming its language and code page."""
    def key(kind, prefix, text):
        return "%08x" % (zlib.crc32((kind + prefix + text).encode("latin-1")) & 0xFFFFFFFF)
    blocks = []
    for language, code_page, text in (("de", 1252, "Fehler"), ("pt-BR", 65001, "Erro \u00e7"),
                                      ("pt", 1252, "Erro"), ("ja", 932, "\u30a8\u30e9\u30fc")):
        lines = ['%s="%d"' % (key("$", "CODEPAGE", "CODEPAGE"), code_page),
                 '%s="%s"' % (key("$", "LANGUAGE", "LANGUAGE"), language),
                 '%s="%s"' % (key("s", "", "Error"), text)]
        encoding = {1252: "cp1252", 65001: "utf-8", 932: "cp932"}[code_page]
        blocks.append(b"***messages**\r\n" + "\r\n".join(lines).encode(encoding) + b"\r\n")
    return b"\0".join(blocks) + b"\0"


def mini_stub(dialogs):
    """A small 32-bit program image whose resources hold the named dialogs
    [(name, title, [control texts])] as extended templates."""
    def u16z(text):
        return text.encode("utf-16-le") + b"\0\0"

    def template(title, controls):
        t = struct.pack("<HHIIIH4h", 1, 0xFFFF, 0, 0, 0x40 | 0x80000000, len(controls), 0, 0, 200, 100)
        t += b"\0\0" + b"\0\0" + u16z(title) + struct.pack("<HHBB", 8, 400, 0, 1) + u16z("MS Shell Dlg")
        for n, text in enumerate(controls):
            t += b"\0" * (-len(t) % 4)
            t += struct.pack("<III4hI", 0, 0, 0x50010000, 5, 5 + 15 * n, 60, 12, 100 + n)
            t += struct.pack("<HH", 0xFFFF, 0x80) + u16z(text) + b"\0\0"
        return t

    def directory(entries):  # entries: [(name, target)]
        named = sum(1 for e in entries if e[0] & 0x80000000)
        return struct.pack("<IIHHHH", 0, 0, 0, 0, named, len(entries) - named) + \
            b"".join(struct.pack("<II", n, t) for n, t in entries)

    rva = 0x1000
    n = len(dialogs)
    root_size, names_size = 16 + 8, 16 + 8 * n
    lang_size, entry_size = 16 + 8, 16
    at = root_size + names_size
    langs = [at + i * lang_size for i in range(n)]
    at += n * lang_size
    entries = [at + i * entry_size for i in range(n)]
    at += n * entry_size
    strings, blob = [], b""
    for name, _, _ in dialogs:
        strings.append(at + len(blob))
        blob += struct.pack("<H", len(name)) + name.encode("utf-16-le")
    at += len(blob)
    templates, tblob = [], b""
    for _, title, controls in dialogs:
        at4 = (at + len(tblob) + 3) & ~3
        tblob += b"\0" * (at4 - at - len(tblob))
        templates.append((at4, template(title, controls)))
        tblob += templates[-1][1]
    rsrc = directory([(5, 0x80000000 | root_size)])
    rsrc += directory([(0x80000000 | strings[i], 0x80000000 | langs[i]) for i in range(n)])
    for i in range(n):
        rsrc += directory([(0x409, entries[i])])
    for off, t in templates:
        rsrc += struct.pack("<IIII", rva + off, len(t), 0, 0)
    rsrc += blob + tblob
    rsrc += b"\0" * (-len(rsrc) % 512)
    mz = b"MZ" + b"\0" * 58 + struct.pack("<I", 0x40)
    pe = b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, 0x102)
    optional = struct.pack("<HBB", 0x10B, 2, 30) + b"\0" * 88 + struct.pack("<I", 16)
    dirs = [(0, 0)] * 16
    dirs[2] = (rva, len(rsrc))
    optional += b"".join(struct.pack("<II", a, b) for a, b in dirs)
    section = b".rsrc\0\0\0" + struct.pack("<IIIIIIHHI", len(rsrc), rva, len(rsrc), 0x200, 0, 0, 0, 0, 0x40000040)
    head = mz + pe + optional + section
    return head + b"\0" * (0x200 - len(head)) + rsrc


def volume_order(name):
    """name.part2.qel after name.part1.qel, name.q00 after name.qel."""
    m = re.search(r"\.part(\d+)\.(?:qel|exe)$", name)
    if m:
        return (0, int(m.group(1)))
    m = re.search(r"\.q(\d\d)$", name)
    return (1, int(m.group(1)) + 1 if m else 0)


STUB_DIALOGS = [
    ("STARTDLG", "Self-extracting archive", ["Extract", "Cancel", "Destination folder", "&Browse..."]),
    ("LICENSEDLG", "License", ["I &accept", "I do &not accept"]),
    ("ASKNEXTVOL", "Next volume", ["<b>Insert</b> the next disk", "OK"]),
    # What the viewer's conversions meet in a licence or a Text block.
    ("LICENSEDLG2", "Terms", [
        "<html><head><title>T</title><style>p{}</style></head><body><h1>Terms</h1><p>One &amp; two &lt;&gt; "
        "&#65;&#x42;&#128512;&#0;&#xD800;&#99999999;&bogus; &nbsp;&copy;&</p><pre>a\r\n  b</pre>"
        "<ul><li>first<li>second</ul><ol><li>n</ol><table><tr><td>a</td><td>b</td></tr></table>"
        "<!-- note --><br><hr><blockquote>q</blockquote><script>x<y</script><div>d</div>< p>3 < 4</body></html>",
        "plain\r\n\r\n  text\rwith\nbreaks",
    ]),
]

PACK_LINES = [
    ["a", "-m5", "-s", "-v", "64k", "out.qel", "--", "dir"],
    ["a", "-sfx:64", "-z", "script.txt", "-lang", "de.txt", "-hp", "secret", "setup.exe", "a", "b"],
    ["a", "-mc6:4", "-mf-", "-mt2", "-ts-", "-utf8", "-ve", "-p", "-acl", "-ads", "x.qel", "*.txt"],
    ["a", "-sign", "c.pem", "k.pem", "-timestamp", "http://t", "-cv29", "-q", "-y", "x", "y"],
    ["a", "-sfx:32", "-admin", "-icon", "i.ico", "-bitmap", "b.bmp", "-r-", "-ep1", "-tc-", "-ta", "s.exe", "d"],
    ["a", "-sfx", "stub.exe", "-admin:highest", "-sign", "c", "k", "-tsa", "http://t", "-signpass", "p", "o", "f"],
    ["a", "-admin", "x.qel", "f"],
    ["a", "-icon", "i.ico", "x.qel", "f"],
    ["a", "-tsa", "http://t", "x.qel", "f"],
    ["lang-template", "-sfx:64", "out.txt"],
    ["a", "-mc", "-mc65:300", "-mt0", "-v", "3x", "-vn", "-cv36", "-pSECRET", "-hp"],
]


UNINSTALL_RECORD = (
    "qelsfx uninstall 1\nkey\tTool 2.1\nname\tTool 2.1\npublisher\tAnn\nversion\t2.1\nscope\tuser\nmade\t2\n"
    "folder\tbin\nfile\t3\t0000abcd\tbin\\a.txt\nkept\t5\t12345678\tsettings.ini\n"
    "file\t7\t00000001\t\u00e9t\u00e9 \u65e5\u672c.txt\nshortcut\td\tTool.lnk\nshortcut\tp\tTool\\Tool.lnk\n"
    "savedvalue\tTool\n"
)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qelpack", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed-maker")
    a = ap.parse_args()
    out = os.path.abspath(a.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    conformance = os.path.join(a.source, "tests", "fixtures", "conformance")
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree")
        arch = os.path.join(tmp, "arch")
        os.makedirs(tree)
        os.makedirs(arch)
        content_files(tree)
        script = os.path.join(tmp, "script.txt")
        with open(script, "wb") as f:
            f.write(SCRIPT.encode())
        make_archives(os.path.abspath(a.qelpack), tree, arch, script)
        seed_maker = a.seed_maker and os.path.exists(a.seed_maker) and os.path.abspath(a.seed_maker)
        if seed_maker:
            make_ntfs_archives(os.path.abspath(a.qelpack), seed_maker, tmp, arch)
            for target in ("lz", "ppm"):
                os.makedirs(os.path.join(out, target), exist_ok=True)
            subprocess.run([seed_maker, "streams", out], check=True)
        archives = [os.path.join(arch, n) for n in sorted(os.listdir(arch))]
        archives += [os.path.join(conformance, n) for n in sorted(os.listdir(conformance))
                     if not n.endswith((".json", ".md"))]

        for path in archives:
            with open(path, "rb") as f:
                data = f.read()
            base = os.path.basename(path)
            if len(data) <= 64 * 1024:
                for target in ("reader", "extract", "comment"):
                    put(os.path.join(out, target), base, data)
            n = 0
            for version, unpacked, packed in packed_streams(path):
                if len(packed) > 64 * 1024:
                    continue
                seed = decoder_seed(version, unpacked, packed)
                # PPM data starts with its flags byte's top bit set.
                put(os.path.join(out, "ppm" if packed[0] & 0x80 else "lz"), "%s_%d" % (base, n), seed)
                n += 1
            if b"***messages**" in data:
                put(os.path.join(out, "message"), base, data[:data.find(MARKER)] if MARKER in data else data)

        # Filter records and programs: the standard ones as the writer emits
        # them come inside the LZ seeds; these give the parsers a start.
        put(os.path.join(out, "vm"), "ret", bytes([1, 0x00, 0x16]))
        put(os.path.join(out, "filter"), "define", bytes([0x00, 0x80 | 5, 0x01, 0x80, 0x10, 0x00, 0x00, 0x00]))
        put(os.path.join(out, "name"), "compact", bytes([4]) + b"ABCD\x00" + bytes([0x00, 0xC0, 0x81, 0x10, 0x41]))
        put(os.path.join(out, "name"), "plain", bytes([3]) + b"abc")
        put(os.path.join(out, "script"), "script.txt", SCRIPT.encode())
        put(os.path.join(out, "script"), "long.txt", b"Path=" + b"%QELFUZZ%" * 600 + b"\r\nText\r\n{\r\n" +
            b"x" * 70000 + b"\r\n}\r\n")
        put(os.path.join(out, "message"), "block", message_block())
        put(os.path.join(out, "message"), "languages", b"MZ" + b"\0" * 30 + language_blocks() + MARKER)
        # A volume set is one input: the volumes one after the other.
        for name in ("volumes", "volumes_ve"):
            parts = sorted((n for n in os.listdir(arch) if n.startswith(name + ".")), key=volume_order)
            data = b"".join(open(os.path.join(arch, n), "rb").read() for n in parts)
            if len(parts) > 1 and len(data) <= 64 * 1024:
                put(os.path.join(out, "volumes"), name, data)
        for name in ("volumes_ext", "volumes_numbered"):
            parts = sorted((n for n in os.listdir(conformance) if n.startswith(name + ".")), key=volume_order)
            put(os.path.join(out, "volumes"), name,
                b"".join(open(os.path.join(conformance, n), "rb").read() for n in parts))
        for name in ("lz", "enc_headers", "stored"):
            put(os.path.join(out, "volumes"), name, open(os.path.join(arch, name + ".qel"), "rb").read())
        stub = mini_stub(STUB_DIALOGS)
        put(os.path.join(out, "lang"), "stub", stub)
        put(os.path.join(out, "lang"), "stub_block", stub + message_block() + MARKER)
        put(os.path.join(out, "pack"), "script", b"\0" + SCRIPT.encode())
        put(os.path.join(out, "pack"), "script_utf16", b"\0" + b"\xff\xfe" + SCRIPT.encode("utf-16-le"))
        for lang in sorted(os.listdir(os.path.join(a.source, "docs", "lang"))):
            with open(os.path.join(a.source, "docs", "lang", lang), "rb") as f:
                put(os.path.join(out, "pack"), "lang_" + lang, b"\1" + f.read())
        for n, line in enumerate(PACK_LINES):
            put(os.path.join(out, "pack"), "line%d" % n, b"\2" + "\0".join(line).encode())
        # The uninstall record without its byte-order mark (the target adds it).
        put(os.path.join(out, "uninstall_record"), "record", UNINSTALL_RECORD.encode("utf-16-le"))
        put(os.path.join(out, "message"), "block_then_archive", b"MZ" + b"\0" * 100 + message_block() + MARKER)
    for target in sorted(os.listdir(out)):
        print("%-8s %d seeds" % (target, len(os.listdir(os.path.join(out, target)))))


if __name__ == "__main__":
    main()
