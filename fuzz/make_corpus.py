#!/usr/bin/env python3
"""Seed corpora for the fuzz targets.

Archives of every kind made by qelpack (stored, LZ, solid, PPM, filters,
encrypted data and headers, volumes, comments, Unicode names), the conformance
samples, and what the smaller targets take: packed streams cut out of those
archives, filter programs, names, scripts and message blocks.

  make_corpus.py --qelpack PATH --source TREE --out DIR
"""
import argparse
import os
import random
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qelpack", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--out", required=True)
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
        put(os.path.join(out, "message"), "block_then_archive", b"MZ" + b"\0" * 100 + message_block() + MARKER)
    for target in sorted(os.listdir(out)):
        print("%-8s %d seeds" % (target, len(os.listdir(os.path.join(out, target)))))


if __name__ == "__main__":
    main()
