#!/usr/bin/env python3
"""What each source folder costs the self-extractor, from the linker's map.

bench/stub_sizes.py [BUILD_DIR]   (default build/win32; the map is written beside qelsfx.exe)

Prints a Markdown table: bytes of code (.text), constants (.rdata and the other read-only
sections), initialised data and unwind tables (.data, .eh_frame, ...) that each folder of src/
puts into the program, then the runtime libraries, the import tables, the resources and what the
file adds in section alignment and headers; the zero-filled memory (.bss) is shown apart, since
it costs the file nothing.
"""
import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENTRY = re.compile(r"^ (\.[^\s]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$")
NAME_ONLY = re.compile(r"^ (\.[^\s]+)$")
CONTINUED = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$")
OUTPUT = re.compile(r"^(\.[a-z_]+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)")
MEMBER = re.compile(r"(?:^|/)(lib[\w.]+\.a|objects\.a)\(([^)]+)\)$")


def object_folders(build):
    """(library, object name) -> folder below src/, from where CMake put the objects."""
    out = {}
    for d, _, names in os.walk(os.path.join(build, "src")):
        m = re.search(r"^(.*)/CMakeFiles/(\w+)\.dir(?:/(.*))?$", d)
        if not m:
            continue
        # The object folders mirror the sources below the target's own folder, "__" for "..".
        source_dir = os.path.join(TOP, os.path.relpath(m.group(1), build))
        rel = (m.group(3) or "").replace("__", "..")
        folder = os.path.relpath(os.path.normpath(os.path.join(source_dir, rel)), TOP)
        lib = "objects" if m.group(2) == "qelsfx" else "lib" + m.group(2)
        for n in names:
            if n.endswith(".obj") or n.endswith(".res"):
                out[(lib, n)] = folder
    return out


def group_of(path, folders):
    m = MEMBER.search(path)
    if m:
        lib, obj = m.group(1), m.group(2)
        lib = lib[:-2]
        if obj.endswith(".res"):
            return "resources (dialogs, icon, texts)"
        folder = folders.get((lib, obj))
        if folder is not None:
            return folder if folder.startswith("src/") else "resources (dialogs, icon, texts)"
        if lib.startswith("libqel"):
            return "src/" + lib[len("libqel_"):]
        if re.match(r"lib(kernel32|user32|gdi32|advapi32|comctl32|comdlg32|shell32|ole32|uuid|oleaut32|msvcrt|shlwapi)$", lib):
            return "import tables"
        return "C/C++ runtime (mingw, libgcc, libstdc++)"
    if path.endswith(".o") or path.endswith(".obj"):
        return "C/C++ runtime (mingw, libgcc, libstdc++)"
    return "relocation table"


def kind_of(section):
    s = section.split("$")[0]
    if s == ".text" or s.startswith(".text."):
        return "code"
    if s.startswith(".rdata") or s == ".rodata" or s.startswith(".rodata"):
        return "constants"
    if s.startswith(".bss") or s == "COMMON":
        return "bss"
    if s.startswith(".idata"):
        return "imports"
    if s.startswith(".rsrc"):
        return "resources"
    return "data"


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build", "win32"))
    app = os.path.join(build, "src", "app")
    exe = next((os.path.join(app, n) for n in ("qelsfx.exe", "qelsfx64.exe") if os.path.exists(os.path.join(app, n))), None)
    if exe is None:
        sys.exit("stub_sizes: no qelsfx.exe in %s" % app)
    mapfile = os.path.splitext(exe)[0] + ".map"
    folders = object_folders(build)
    sums = {}
    pending = None
    in_discarded = True
    for line in open(mapfile, errors="replace"):
        line = line.rstrip("\n")
        if line.startswith("Discarded input sections"):
            in_discarded = True
            continue
        if line.startswith("Linker script and memory map"):
            in_discarded = False
            continue
        if in_discarded:
            continue
        m = ENTRY.match(line)
        if not m:
            n = NAME_ONLY.match(line)
            if n:
                pending = n.group(1)
                continue
            c = CONTINUED.match(line) if pending else None
            if c:
                m = (pending, c.group(2), c.group(3))
            pending = None
            if not c:
                continue
            section, size, path = m
        else:
            section, _, size, path = m.groups()
            pending = None
        size = int(size, 16)
        if size == 0 or section.startswith(".debug"):
            continue
        kind = kind_of(section)
        group = group_of(path.strip(), folders)
        if kind == "imports":
            group = "import tables"
        elif kind == "resources":
            group = "resources (dialogs, icon, texts)"
        row = sums.setdefault(group, {})
        row[kind] = row.get(kind, 0) + size
    file_size = os.path.getsize(exe)
    in_file = lambda r: sum(v for k, v in r.items() if k != "bss")
    counted = sum(in_file(r) for r in sums.values())
    src = sorted((g for g in sums if g.startswith("src/")), key=lambda g: -in_file(sums[g]))
    rest = sorted((g for g in sums if not g.startswith("src/")), key=lambda g: -in_file(sums[g]))
    print("%s: %s bytes" % (os.path.relpath(exe, TOP), "{:,}".format(file_size)))
    print()
    print("| part | code | constants | data, unwind | in the file | share | zeroed memory |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    f = lambda v: "{:,}".format(v) if v else ""
    for g in src + rest:
        r = sums[g]
        other = sum(v for k, v in r.items() if k in ("data", "imports", "resources"))
        total = in_file(r)
        if total == 0 and not r.get("bss"):
            continue
        print("| %s | %s | %s | %s | %s | %.1f %% | %s |" % (g, f(r.get("code", 0)), f(r.get("constants", 0)), f(other),
                                                           f(total), 100.0 * total / file_size, f(r.get("bss", 0))))
    pad = file_size - counted
    print("| headers, section alignment | | | | %s | %.1f %% | |" % (f(pad), 100.0 * pad / file_size))
    print("| **total** | | | | **%s** | | |" % f(file_size))


if __name__ == "__main__":
    main()
