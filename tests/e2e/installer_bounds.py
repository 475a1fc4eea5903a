#!/usr/bin/env python3
"""Installers whose Delete and Shortcut lines meet hostile names, folders and
links, run silently (/s) under Wine: nothing outside the destination is ever
deleted, nothing is deleted at all in a drive root or in a folder of the
system or the user, and no shortcut lands outside its location.

- names found on disk that a narrow conversion would turn into "..\\..\\x" or
  "*" (full-width dots, backslashes and asterisks);
- links in the destination, and a link on the way of a Delete value;
- every wildcard of the system's matching ("<", ">", '"') and a named delete
  in a drive root;
- the user's folders (Documents, Downloads, Desktop, the profile, the folder
  of all profiles), Windows and Program Files, also reached through a link;
- shortcut folders and names that climb, name a drive or a stream, or pass a
  link.

Runs in a Wine prefix of its own whose user folders are plain folders (a
fresh prefix links Documents and Desktop to the host's home folder, which a
failing case must never reach). Skipped without a Windows build."""
import argparse, os, shutil, subprocess, sys, tempfile

ap = argparse.ArgumentParser()
ap.add_argument("--native", required=True, help="native build dir (qelpack)")
ap.add_argument("--win", default="", help="Windows build dir whose programs Wine can run")
ap.add_argument("--source", required=True)
ap.add_argument("--stub", help="the self-extractor stub to test (default: the one of --win)")
ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
args = ap.parse_args()
args.native, args.source = os.path.abspath(args.native), os.path.abspath(args.source)

if not args.win and not args.stub:
    print("installer_bounds: skipped, no Windows build given (--win)")
    sys.exit(0)
QELPACK = os.path.join(args.native, "tools", "qelpack")
STUB = os.path.abspath(args.stub or os.path.join(args.win, "src", "app", "qelsfx64.exe"))
if not os.path.exists(STUB):
    print(f"installer_bounds: skipped, {STUB} is missing (only the 64-bit stub runs here)")
    sys.exit(0)
WINE_RUN = os.path.join(args.source, "scripts", "wine-run")
LOADER = "/usr/lib/wine/wine64"
TMP = os.path.realpath(tempfile.mkdtemp(prefix="qel-bounds-"))
PREFIX = os.path.join(TMP, "prefix")
ENV = dict(os.environ, WINEPREFIX64=PREFIX, WINEPREFIX=PREFIX, WINEARCH="win64", WINEDEBUG="-all",
           WINEDLLOVERRIDES="mshtml=;mscoree=;winemenubuilder.exe=d", LANG="C.UTF-8", LC_ALL="C.UTF-8")
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def win(path):
    """Wine maps Z: to the Unix root."""
    return "Z:" + path.replace("/", "\\")


def put(path, data=b"keep"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def run(cmd, cwd=None, timeout=120):
    with tempfile.TemporaryFile() as log:
        try:
            p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=ENV,
                               timeout=timeout)
            code = p.returncode
        except subprocess.TimeoutExpired:
            code = "hang"
        log.seek(0)
        return code, log.read().decode("utf-8", "replace")


def installer(name, script):
    """A self-extractor of one small file whose comment is `script`."""
    where = os.path.join(TMP, "sfx", name)
    os.makedirs(os.path.join(where, "src"))
    put(os.path.join(where, "src", "app.txt"), b"the program")
    with open(os.path.join(where, "script.txt"), "w", newline="") as f:
        f.write(script)
    exe = os.path.join(where, "setup.exe")
    code, out = run([QELPACK, "a", "-q", "-sfx", STUB, "-z", os.path.join(where, "script.txt"), exe, "app.txt"],
                    cwd=os.path.join(where, "src"))
    check(code == 0, f"{name}: qelpack exit {code}: {out[-300:]}")
    return exe


def install(name, script, expect_code=0):
    """Runs the installer silently; returns the lines of its /log= file."""
    exe = installer(name, script)
    start = os.path.join(TMP, "start", name)
    os.makedirs(start)
    log = os.path.join(start, "run.log")
    code, out = run([WINE_RUN, exe, "/s", "/log=" + win(log)], cwd=start)
    check(code == expect_code, f"{name}: exit {code} (expected {expect_code}) {out[-300:]}")
    try:
        with open(log, encoding="latin-1") as f:
            return [line.rstrip("\r\n") for line in f]
    except FileNotFoundError:
        return []


def logged(lines, what, text):
    check(text in lines, f"{what}: the log says {text!r}: {lines}")


def make_prefix():
    """A prefix of our own, its user folders made plain folders."""
    run([LOADER, "wineboot", "-i"], timeout=300)
    run(["wineserver", "-w"], timeout=120)
    users = os.path.join(PREFIX, "drive_c", "users")
    user = next(u for u in sorted(os.listdir(users)) if u != "Public")
    profile = os.path.join(users, user)
    for base in (profile, os.path.join(users, "Public")):
        for entry in os.listdir(base):
            path = os.path.join(base, entry)
            if os.path.islink(path):
                os.unlink(path)
                os.makedirs(path)
    for sub in ("Desktop", "Documents", "Downloads"):
        if os.path.islink(os.path.join(profile, sub)) or not os.path.isdir(os.path.join(profile, sub)):
            sys.exit(f"installer_bounds: {sub} of the test prefix is not a plain folder; not running")
    return profile


def full_width_names(profile):
    # A name found on disk that the system's best-fit conversion turns into
    # "..\..\victim" or "..\*": acted on in its narrow form, Delete=* would
    # reach folders outside the destination.
    root = os.path.join(TMP, "fw")
    dest = os.path.join(root, "a", "b", "dest")
    put(os.path.join(root, "a", "victim", "keep.txt"))
    put(os.path.join(root, "a", "b", "sibling", "keep.txt"))
    put(os.path.join(dest, "\uff0e\uff0e\uff3c\uff0e\uff0e\uff3cvictim", "inside.txt"), b"in the destination")
    put(os.path.join(dest, "\uff0e\uff0e\uff3c\uff0a", "inside.txt"), b"in the destination")
    put(os.path.join(dest, "\uff0a", "inside.txt"), b"in the destination")
    put(os.path.join(dest, "\uff0e\uff0e", "inside.txt"), b"in the destination")
    put(os.path.join(dest, "old \uff0e\uff0e.txt"), b"in the destination")
    install("full-width", f"Path={win(dest)}\nDelete=*\n")
    check(os.path.exists(os.path.join(root, "a", "victim", "keep.txt")), "full-width: ..\\..\\victim is intact")
    check(os.path.exists(os.path.join(root, "a", "b", "sibling", "keep.txt")), "full-width: the sibling is intact")
    check(sorted(os.listdir(dest)) == ["app.txt"], f"full-width: only the new file is left: {sorted(os.listdir(dest))}")


def full_width_start_folder(profile):
    # Started in a folder whose narrow name climbs ("..\..\x" after the
    # best-fit conversion), a silent run without Path stays in that folder.
    root = os.path.join(TMP, "fws")
    start = os.path.join(root, "a", "b", "\uff0e\uff0e\uff3c\uff0e\uff0e\uff3cx")
    os.makedirs(start)
    exe = installer("full-width-start", "Silent=1\n")
    code, out = run([WINE_RUN, exe, "/s"], cwd=start)
    check(code == 0, f"full-width start: exit {code} {out[-300:]}")
    check(os.listdir(start) == ["app.txt"], f"full-width start: the file is in the start folder: {os.listdir(start)}")
    check(not os.path.exists(os.path.join(root, "x")) and not os.path.exists(os.path.join(root, "a", "x")),
          "full-width start: nothing above it")


def links(profile):
    # A link in the destination is never entered, renamed or deleted through:
    # what it leads to stays, whether the link is matched, met inside a folder
    # being deleted or on a value's way. (Windows removes the link itself;
    # Wine can only hand over its target, so here the links stay. Wine also
    # shows a link to a file as the file itself: that case is Windows-only.)
    root = os.path.join(TMP, "links")
    dest = os.path.join(root, "dest")
    for n in (1, 2, 3, 4):
        put(os.path.join(root, f"outside{n}", "keep.txt"))
    os.makedirs(os.path.join(root, "empty-outside"))
    os.makedirs(os.path.join(dest, "sub"))
    os.symlink(os.path.join(root, "outside1"), os.path.join(dest, "link"))
    os.symlink(os.path.join(root, "outside2"), os.path.join(dest, "sub", "inner"))
    os.symlink(os.path.join(root, "outside3"), os.path.join(dest, "hop"))
    os.symlink(os.path.join(root, "outside4"), os.path.join(dest, "second-link"))
    os.symlink(os.path.join(root, "empty-outside"), os.path.join(dest, "to-empty"))
    put(os.path.join(dest, "plain", "deep", "x.bin"))
    lines = install("links", f"Path={win(dest)}\nDelete=hop\\*\nDelete=*\n")
    logged(lines, "links", "Delete=hop\\* deletes nothing: the name leads out of the destination")
    for n in (1, 2, 3, 4):
        check(os.path.exists(os.path.join(root, f"outside{n}", "keep.txt")), f"links: outside{n} is intact")
    check(os.path.isdir(os.path.join(root, "empty-outside")), "links: an empty folder a link leads to is intact")
    left = set(os.listdir(dest))
    check("app.txt" in left and not left & {"plain", "link.0.tmp", "hop.0.tmp", "second-link.0.tmp", "to-empty.0.tmp"},
          f"links: the rest is deleted and no link renamed: {sorted(left)}")


def roots_and_wildcards(profile):
    # A drive of its own (Q:) stands for a root: nothing at all is deleted
    # there, whatever the wildcard or name.
    qdrive = os.path.join(TMP, "qdrive")
    for name in ("canary_x", "canary_y", "canary_z", "named"):
        put(os.path.join(qdrive, name, "keep.txt"))
    put(os.path.join(qdrive, "file.canary"))
    os.symlink(qdrive, os.path.join(PREFIX, "dosdevices", "q:"))
    lines = install("root", "Path=Q:\\\nDelete=canary_>\nDelete=canary_<\nDelete=\"canary_z\"\nDelete=named\n"
                    "Delete=file<canary\nDelete=*\n")
    for name in ("canary_x", "canary_y", "canary_z", "named"):
        check(os.path.exists(os.path.join(qdrive, name, "keep.txt")), f"root: {name} is intact")
    logged(lines, "root", "Delete=canary_> deletes nothing: the destination is the root of a drive or share")
    check(os.path.exists(os.path.join(qdrive, "file.canary")), "root: file.canary is intact")
    os.unlink(os.path.join(PREFIX, "dosdevices", "q:"))


def protected_folders(profile):
    # The folders a person might pick by accident as the destination of an
    # installer whose Delete was meant for the program's own folder.
    drive_c = os.path.join(PREFIX, "drive_c")
    cases = [
        ("documents", "%USERPROFILE%\\Documents", os.path.join(profile, "Documents")),
        ("downloads", "%USERPROFILE%\\Downloads", os.path.join(profile, "Downloads")),
        ("desktop", "%USERPROFILE%\\Desktop", os.path.join(profile, "Desktop")),
        ("appdata", "%APPDATA%", os.path.join(profile, "AppData", "Roaming")),
        ("profile", "%USERPROFILE%", profile),
        ("users", "C:\\users", os.path.join(drive_c, "users")),
        ("windows", "%WINDIR%", os.path.join(drive_c, "windows")),
        ("system", "%WINDIR%\\system32", os.path.join(drive_c, "windows", "system32")),
        ("program-files", "%ProgramFiles%", os.path.join(drive_c, "Program Files")),
        # The same folder through a link of its own.
        ("documents-link", win(os.path.join(TMP, "docs-alias")), os.path.join(profile, "Documents")),
    ]
    os.symlink(os.path.join(profile, "Documents"), os.path.join(TMP, "docs-alias"))
    for tag, path, unix in cases:
        canary = os.path.join(unix, "qel_canary.txt")
        put(canary)
        lines = install(f"protected-{tag}", f"Path={path}\nOverwrite=1\nDelete=qel_canary*\n")
        check(os.path.exists(canary), f"protected {tag}: nothing deleted in {path}")
        logged(lines, f"protected {tag}", "Delete=qel_canary* deletes nothing: the destination is a system folder or "
                                          "one of the user's own folders")
        for name in (canary, os.path.join(unix, "app.txt")):
            if os.path.exists(name):
                os.remove(name)
    # A folder of one's own below them is an ordinary destination.
    inner = os.path.join(profile, "Documents", "Tool")
    put(os.path.join(inner, "qel_canary.txt"))
    install("protected-below", "Path=%USERPROFILE%\\Documents\\Tool\nDelete=qel_canary*\n")
    check(not os.path.exists(os.path.join(inner, "qel_canary.txt")), "protected: a folder below Documents is not")


def shortcuts(profile):
    desktop = os.path.join(profile, "Desktop")
    drive_c = os.path.join(PREFIX, "drive_c")
    pinned = os.path.join(profile, "AppData", "Roaming", "Microsoft", "Internet Explorer", "Quick Launch",
                          "User Pinned", "TaskBar", "pinned.lnk")
    put(pinned, b"the user's own pinned shortcut")
    outside = os.path.join(TMP, "shortcut-outside")
    os.makedirs(outside)
    os.symlink(outside, os.path.join(desktop, "linked"))
    script = ("Shortcut=D, app.txt, ..\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\"
              "TaskBar, , pinned\n"
              "Shortcut=D, app.txt, ..\\..\\..\\qel_x, , evil\n"
              f"Shortcut=D, app.txt, {win(outside)}, , absolute\n"
              "Shortcut=D, app.txt, C:qel_drive, , drive\n"
              "Shortcut=D, app.txt, \\\\localhost\\share, , share\n"
              "Shortcut=D, app.txt, linked, , through-link\n"
              "Shortcut=D, app.txt, , , stream:name\n"
              "Shortcut=D, app.txt, , , ..\n"
              "Shortcut=D, app.txt, , , NUL\n"
              "Shortcut=D, app.txt, Tool, , good\n"
              "Shortcut=D, app.txt, , , ..\\..\\up\n")
    lines = install("shortcuts", script)
    for name in ("pinned", "evil", "through-link", "stream:name"):
        logged(lines, "shortcut", f"No shortcut {name}: its folder or name leads out of the chosen location")
    with open(pinned, "rb") as f:
        check(f.read() == b"the user's own pinned shortcut", "shortcut: the pinned shortcut is unchanged")
    check(not os.path.exists(os.path.join(drive_c, "qel_x")), "shortcut: nothing in C:\\qel_x")
    check(os.listdir(outside) == [], f"shortcut: nothing through a link or by an absolute folder: {os.listdir(outside)}")
    check(not any(n.startswith("qel_drive") for n in os.listdir(os.path.join(drive_c, "users"))) and
          not os.path.exists(os.path.join(drive_c, "qel_drive")), "shortcut: nothing by a drive-relative folder")
    made = sorted(os.listdir(desktop))
    check(made == ["Tool", "linked", "up.lnk"], f"shortcut: only the sound ones were made: {made}")
    check(os.path.exists(os.path.join(desktop, "Tool", "good.lnk")), "shortcut: Desktop\\Tool\\good.lnk")


def main():
    profile = make_prefix()
    try:
        for case in (full_width_names, full_width_start_folder, links, roots_and_wildcards, protected_folders, shortcuts):
            case(profile)
    finally:
        run(["wineserver", "-k"], timeout=60)
        if not args.keep:
            subprocess.run(["chmod", "-R", "u+w", TMP])
            shutil.rmtree(TMP, ignore_errors=True)
        else:
            print("kept", TMP)
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("all installer bounds held")


main()
