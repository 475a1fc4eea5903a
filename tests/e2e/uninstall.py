#!/usr/bin/env python3
"""Installers with an Uninstall= line, installed and taken off again under Wine
as a person or a deployment tool would:

- install, then uninstall (and the next start of the system, which takes the
  uninstaller's own file and folder): drive C and the registry are as they
  were before the install, apart from Wine's own noise;
- a file the user added, and an installed file the user changed, survive; the
  log names the changed one;
- a file held open by another process is removed at the next start, and the
  exit code says a restart is needed (3010);
- a second install of the same program, then one uninstall, removes the files
  of both;
- a record changed by hand (damaged) or by an attacker (names with "..",
  absolute names, another program's registry entry, another key) removes
  nothing at all, and never anything outside;
- a self-extractor that carries an archive never uninstalls, even beside a
  record.

Runs in a Wine prefix of its own whose user folders are plain folders.
Skipped without a Windows build."""
import argparse, os, re, shutil, subprocess, sys, tempfile, time

ap = argparse.ArgumentParser()
ap.add_argument("--native", required=True, help="native build dir (qelpack)")
ap.add_argument("--win", default="", help="Windows build dir whose programs Wine can run")
ap.add_argument("--source", required=True)
ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
ap.add_argument("--only", nargs="*", help="run only these parts")
args = ap.parse_args()
args.native, args.source = os.path.abspath(args.native), os.path.abspath(args.source)

if not args.win:
    print("uninstall: skipped, no Windows build given (--win)")
    sys.exit(0)
QELPACK = os.path.join(args.native, "tools", "qelpack")
STUB = os.path.join(os.path.abspath(args.win), "src", "app", "qelsfx64.exe")
DRIVER = os.path.join(os.path.abspath(args.win), "tests", "gui", "qelgui_driver.exe")
if not os.path.exists(STUB):
    print(f"uninstall: skipped, {STUB} is missing (only the 64-bit stub runs here)")
    sys.exit(0)
LOADER = "/usr/lib/wine/wine64"
TMP = os.path.realpath(tempfile.mkdtemp(prefix="qel-uninstall-"))
PREFIX = os.path.join(TMP, "prefix")
DRIVE_C = os.path.join(PREFIX, "drive_c")
ENV = dict(os.environ, WINEPREFIX=PREFIX, WINEARCH="win64", WINEDEBUG="-all",
           WINEDLLOVERRIDES="mshtml=;mscoree=;winemenubuilder.exe=d", LANG="C.UTF-8", LC_ALL="C.UTF-8")
RESTART = 3010
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def put(path, data=b"keep"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def run(cmd, cwd=None, timeout=120):
    with tempfile.TemporaryFile() as log:
        try:
            p = subprocess.run(cmd, cwd=cwd or TMP, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                               env=ENV, timeout=timeout)
            code = p.returncode
        except subprocess.TimeoutExpired:
            code = "hang"
        log.seek(0)
        return code, log.read().decode("utf-8", "replace")


def wine(program, *arguments):
    """A Windows program by its Windows name, as the system's list of programs starts it."""
    return run([LOADER, program, *arguments])


def unix(name):
    assert name[:3].upper() == "C:\\"
    return os.path.join(DRIVE_C, *name[3:].split("\\"))


def installer(name, script, files):
    where = os.path.join(TMP, "sfx", name)
    for rel, data in files.items():
        put(os.path.join(where, "src", rel), data)
    with open(os.path.join(where, "script.txt"), "w", newline="") as f:
        f.write(script)
    exe = os.path.join(where, "setup.exe")
    names = sorted(os.listdir(os.path.join(where, "src")))
    code, out = run([QELPACK, "a", "-q", "-sfx", STUB, "-z", os.path.join(where, "script.txt"), exe, *names],
                    cwd=os.path.join(where, "src"))
    check(code == 0, f"{name}: qelpack exit {code}: {out[-300:]}")
    return exe


def read_log(path):
    try:
        with open(path, encoding="latin-1") as f:
            return [line.rstrip("\r\n") for line in f]
    except FileNotFoundError:
        return []


def listing():
    """Every name under drive C with its size, but the system's own folders."""
    out = set()
    for root, dirs, files in os.walk(DRIVE_C):
        rel = os.path.relpath(root, DRIVE_C)
        if rel == "windows" or rel.startswith("windows" + os.sep) or "Temp" in rel.split(os.sep):
            dirs[:] = []
            continue
        out.add(rel + os.sep)
        for f in files:
            out.add(os.path.join(rel, f) + f"  {os.path.getsize(os.path.join(root, f))}")
    return out


# Lines of a registry export that Wine changes by itself on every start.
NOISE = re.compile(r"^#time=|^\[.*\] \d+$|MuiCache|Explorer\\\\(Shell Folders|User Shell Folders|SessionInfo)|"
                   r"^\"(InstallDate|LastPlaySound|Time|ProductId)\"|Volatile|\\\\Wine\\\\")


def registry():
    """The registry as regedit exports it, without timestamps and Wine's noise."""
    lines = set()
    for root in ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE\\Software"):
        out = os.path.join(TMP, "export.reg")
        wine("regedit", "/E", "Z:" + out.replace("/", "\\"), root)
        with open(out, "rb") as f:
            data = f.read()
        text = data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode("latin-1")
        key = ""
        for line in text.splitlines():
            if line.startswith("["):
                key = line
                continue
            if line and not NOISE.search(line) and not NOISE.search(key):
                lines.add(key + " " + line)
        os.remove(out)
    return lines


def entry(key, hive="HKEY_CURRENT_USER"):
    """The values of our entry in the list of installed programs, or {}."""
    out = os.path.join(TMP, "entry.reg")
    wine("regedit", "/E", "Z:" + out.replace("/", "\\"),
         f"{hive}\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{key}")
    if not os.path.exists(out):
        return {}
    with open(out, "rb") as f:
        text = f.read().decode("utf-16")
    os.remove(out)
    return dict(re.findall(r'^"([^"]+)"=(.*)$', text.replace("\r", ""), re.M))


def make_prefix():
    run([LOADER, "wineboot", "-i"], timeout=300)
    # One server for every program of the test, rather than one started and
    # waited out per program.
    subprocess.run(["wineserver", "-w"], env=ENV, timeout=120)
    subprocess.run(["wineserver", "-p"], env=ENV, timeout=120)
    users = os.path.join(DRIVE_C, "users")
    for user in os.listdir(users):
        base = os.path.join(users, user)
        for e in os.listdir(base):
            if os.path.islink(os.path.join(base, e)):
                os.unlink(os.path.join(base, e))
                os.makedirs(os.path.join(base, e))
    return next(os.path.join(users, u) for u in sorted(os.listdir(users)) if u != "Public")


def next_start():
    """What a restart of the system does first: the removals it was asked for."""
    run([LOADER, "wineboot", "-r"], timeout=300)


FILES = {"app.exe": b"the program " * 100, "bin/lib.dll": b"library", "bin/data/table.bin": bytes(range(256)) * 4,
         "readme.txt": b"read me"}


def script(dest, version="1.0"):
    return (f"Path={dest}\nSavePath\nOverwrite=1\nUninstall=Tool of Ann, Ann Software, {version}\n"
            "Shortcut=P, \"app.exe\", \"Tool of Ann\", \"The tool\", \"Tool\"\n"
            "Shortcut=D, \"app.exe\", \"\", \"The tool\", \"Tool\"\n")


def round_trip(profile):
    dest = "C:\\Ann Software\\Tool"
    exe = installer("round-trip", script(dest), FILES)
    before_files, before_reg = listing(), registry()
    code, out = run([LOADER, exe, "/s"])
    check(code == 0, f"round trip: install exit {code} {out[-300:]}")
    installed = unix(dest)
    check(os.path.exists(os.path.join(installed, "uninstall.exe")) and
          os.path.exists(os.path.join(installed, "uninstall.dat")), "round trip: uninstaller and record written")
    with open(os.path.join(installed, "uninstall.exe"), "rb") as f, open(STUB, "rb") as g:
        check(f.read() == g.read(), "round trip: uninstall.exe is the program's part of the installer")
    values = entry("Tool of Ann")
    want = {"DisplayName": '"Tool of Ann"', "DisplayVersion": '"1.0"', "Publisher": '"Ann Software"',
            "InstallLocation": '"C:\\\\Ann Software\\\\Tool"',
            "UninstallString": '"\\"C:\\\\Ann Software\\\\Tool\\\\uninstall.exe\\""',
            "QuietUninstallString": '"\\"C:\\\\Ann Software\\\\Tool\\\\uninstall.exe\\" /quiet"',
            "EstimatedSize": "dword:00000003", "DisplayIcon": '"C:\\\\Ann Software\\\\Tool\\\\uninstall.exe"'}
    check(all(values.get(k) == v for k, v in want.items()), f"round trip: the registry entry {values}")
    links = [os.path.join(profile, "Desktop", "Tool.lnk"),
             os.path.join(profile, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                          "Tool of Ann", "Tool.lnk")]
    check(all(os.path.exists(l) for l in links), "round trip: both shortcuts made")

    log = os.path.join(TMP, "round-trip.log")
    code, out = wine(dest + "\\uninstall.exe", "/s", "/log=Z:" + log.replace("/", "\\"))
    check(code == 0, f"round trip: uninstall exit {code} {out[-300:]}")
    check("Tool of Ann was removed." in read_log(log), f"round trip: the log {read_log(log)}")
    check(not any(os.path.exists(l) for l in links), "round trip: shortcuts and their folder removed")
    check(entry("Tool of Ann") == {}, "round trip: the registry entry removed")
    left = sorted(os.listdir(installed)) if os.path.isdir(installed) else []
    check(left in ([], ["uninstall.exe"]), f"round trip: only the running uninstaller is left until the next start: {left}")
    next_start()
    after_files, after_reg = listing(), registry()
    check(after_files == before_files, f"round trip: drive C as before: added {sorted(after_files - before_files)}, "
                                       f"gone {sorted(before_files - after_files)}")
    check(after_reg == before_reg, f"round trip: the registry as before: added {sorted(after_reg - before_reg)[:20]}, "
                                   f"gone {sorted(before_reg - after_reg)[:20]}")


def user_files(profile):
    dest = "C:\\Kept\\Tool"
    exe = installer("user-files", script(dest), FILES)
    code, _ = run([LOADER, exe, "/quiet"])
    check(code == 0, f"user files: install exit {code}")
    installed = unix(dest)
    put(os.path.join(installed, "bin", "mine.txt"), b"the user's own")
    put(os.path.join(installed, "readme.txt"), b"read me, changed")
    log = os.path.join(TMP, "user-files.log")
    code, _ = wine(dest + "\\uninstall.exe", "/quiet", "/log=Z:" + log.replace("/", "\\"))
    check(code == 0, f"user files: uninstall exit {code}")
    lines = read_log(log)
    check("Kept, changed since installed: readme.txt" in lines, f"user files: the log names it: {lines}")
    left = sorted(os.path.relpath(os.path.join(r, f), installed) for r, _, fs in os.walk(installed) for f in fs)
    check(left == ["bin/mine.txt", "readme.txt", "uninstall.exe"] or left == ["bin/mine.txt", "readme.txt"],
          f"user files: the user's file and the changed one stay, no more: {left}")
    next_start()
    check(os.path.exists(os.path.join(installed, "bin", "mine.txt")), "user files: still there after the next start")
    shutil.rmtree(unix("C:\\Kept"))


def in_use(profile):
    dest = "C:\\Busy"
    exe = installer("in-use", script(dest), FILES)
    code, _ = run([LOADER, exe, "/s"])
    check(code == 0, f"in use: install exit {code}")
    flag = os.path.join(TMP, "holding")
    holder = subprocess.Popen([LOADER, DRIVER, "--keep-open", dest + "\\bin\\lib.dll", "Z:" + flag.replace("/", "\\")],
                              env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(300):
        if os.path.exists(flag):
            break
        time.sleep(0.1)
    check(os.path.exists(flag), "in use: the helper holds the file")
    log = os.path.join(TMP, "in-use.log")
    # Seen from here an exit code is cut to 8 bits: the driver reads all of it.
    code, out = run([LOADER, DRIVER, "--timeout", "60", "--steps", f"exit {RESTART}", "--",
                     dest + "\\uninstall.exe", "/s", "/log=Z:" + log.replace("/", "\\")])
    check(code == 0, f"in use: exit code {RESTART} says a restart is needed: {out[-300:]}")
    lines = read_log(log)
    check("In use, removed at the next start: bin\\lib.dll" in lines and
          "Restart Windows to finish the removal." in lines, f"in use: the log says so: {lines}")
    check(os.path.exists(unix(dest + "\\bin\\lib.dll")) and not os.path.exists(unix(dest + "\\app.exe")),
          "in use: the held file waits, the rest is gone")
    os.remove(flag)
    holder.wait(timeout=60)
    next_start()
    check(not os.path.exists(unix(dest)), f"in use: gone after the next start")


def second_install(profile):
    dest = "C:\\Twice"
    first = installer("second-1", script(dest, "1.0"), {"app.exe": b"one", "old.dll": b"old"})
    second = installer("second-2", script(dest, "2.0"), {"app.exe": b"two!", "new.dll": b"new"})
    for exe in (first, second):
        code, _ = run([LOADER, exe, "/s"])
        check(code == 0, f"second install: exit {code}")
    check(entry("Tool of Ann").get("DisplayVersion") == '"2.0"', "second install: the entry shows the newer version")
    code, _ = wine(dest + "\\uninstall.exe", "/s")
    check(code == 0, f"second install: uninstall exit {code}")
    next_start()
    check(not os.path.exists(unix(dest)), f"second install: the files of both runs are gone")
    check(entry("Tool of Ann") == {}, "second install: the entry is gone")


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def hostile_records(profile):
    # Whatever the record says, nothing outside is removed: the canaries are
    # copies of installed files (so a check of size and contents would pass).
    dest = "C:\\Hostile\\Tool"
    canaries = ["C:\\Hostile\\app.exe", "C:\\app.exe", "C:\\Hostile\\Other\\app.exe"]
    header = ("qelsfx uninstall 1\nkey\tTool of Ann\nname\tTool of Ann\npublisher\tAnn\nversion\t1\n"
              "scope\tuser\nmade\t2\n")
    data = FILES["app.exe"]
    crc = __import__("zlib").crc32(data)
    entries = [f"file\t{len(data)}\t{crc:08x}\t..\\app.exe\n", f"file\t{len(data)}\t{crc:08x}\tC:\\app.exe\n",
               f"file\t{len(data)}\t{crc:08x}\t\\app.exe\n", f"file\t{len(data)}\t{crc:08x}\t..\\Other\\app.exe\n",
               "folder\t..\\Other\n", "shortcut\tp\t..\\..\\..\\Desktop\\Tool.lnk\n", "savedvalue\t\n"]
    cases = {"damaged": lambda r: r[: len(r) // 2], "wrong mark": lambda r: r[2:],
             "other key": lambda r: r.replace(utf16("key\tTool of Ann")[2:], utf16("key\t..\\..\\Run")[2:])}
    for n, line in enumerate(entries):
        cases[f"entry {n}"] = (lambda line: lambda r: r + line.encode("utf-16-le"))(line)
    exe = installer("hostile", script(dest), FILES)
    for name, change in cases.items():
        code, _ = run([LOADER, exe, "/s"])
        installed = unix(dest)
        for c in canaries:
            put(unix(c), data)
        with open(os.path.join(installed, "uninstall.dat"), "rb") as f:
            record = f.read()
        with open(os.path.join(installed, "uninstall.dat"), "wb") as f:
            f.write(change(record))
        log = os.path.join(TMP, "hostile.log")
        code, _ = wine(dest + "\\uninstall.exe", "/s", "/log=Z:" + log.replace("/", "\\"))
        lines = read_log(log)
        check(code == 3 and any("is damaged (line" in l for l in lines),
              f"hostile record, {name}: refused, exit {code} {lines}")
        check(all(os.path.exists(unix(c)) for c in canaries), f"hostile record, {name}: nothing outside removed")
        check(os.path.exists(os.path.join(installed, "app.exe")) and os.path.exists(os.path.join(installed, "bin")),
              f"hostile record, {name}: nothing inside removed either")
        check(entry("Tool of Ann") != {}, f"hostile record, {name}: the entry stays")
    # Another program's entry named by a record: refused, as the key is not
    # the one the display name makes; the entry would stay anyway (it
    # points elsewhere).
    run([LOADER, exe, "/s"])
    wine("reg", "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other",
         "/v", "InstallLocation", "/d", "C:\\Other", "/f")
    with open(os.path.join(unix(dest), "uninstall.dat"), "rb") as f:
        record = f.read()
    with open(os.path.join(unix(dest), "uninstall.dat"), "wb") as f:
        f.write(record.replace(utf16("key\tTool of Ann")[2:], utf16("key\tOther")[2:]))
    code, _ = wine(dest + "\\uninstall.exe", "/s")
    check(code == 3, f"other program's entry: refused, exit {code}")
    check(entry("Other") != {}, "other program's entry: it stays")
    check(all(os.path.exists(unix(c)) for c in canaries), "other program's entry: nothing outside removed")
    wine("reg", "delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other", "/f")
    wine("reg", "delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tool of Ann", "/f")
    next_start()
    shutil.rmtree(unix("C:\\Hostile"), ignore_errors=True)
    os.remove(unix("C:\\app.exe"))


def installer_beside_record(profile):
    # An installer started from an install folder (beside a record) installs:
    # only a program without any archive is an uninstaller.
    dest = "C:\\Beside"
    exe = installer("beside", script(dest), FILES)
    code, _ = run([LOADER, exe, "/s"])
    shutil.copy(exe, os.path.join(unix(dest), "setup.exe"))
    os.remove(os.path.join(unix(dest), "app.exe"))
    code, _ = wine(dest + "\\setup.exe", "/s")
    check(code == 0 and os.path.exists(os.path.join(unix(dest), "app.exe")),
          f"installer beside a record: it installs (exit {code}), it does not uninstall")
    os.remove(os.path.join(unix(dest), "setup.exe"))
    code, _ = wine(dest + "\\uninstall.exe", "/s")
    next_start()
    check(not os.path.exists(unix(dest)), "installer beside a record: uninstalled afterwards")


PARTS = [("round-trip", round_trip), ("user-files", user_files), ("in-use", in_use),
         ("second-install", second_install), ("hostile", hostile_records), ("beside", installer_beside_record)]

xvfb = None
if not os.environ.get("DISPLAY"):
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    ENV["DISPLAY"] = ":" + os.read(r, 16).decode().strip()
try:
    profile = make_prefix()
    for name, part in PARTS:
        if args.only and name not in args.only:
            continue
        part(profile)
finally:
    subprocess.run(["wineserver", "-k"], env=ENV)
    if xvfb:
        xvfb.terminate()
    if not args.keep:
        shutil.rmtree(TMP, ignore_errors=True)
    else:
        print("kept", TMP)
if failures:
    print(f"uninstall: {len(failures)} failure(s)")
    sys.exit(1)
print("uninstall: all passed")
