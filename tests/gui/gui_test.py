#!/usr/bin/env python3
"""The self-extractor used the way a person uses it: self-extractors made by the
native qelpack with the Windows stub run under Wine on a private Xvfb, and the
window driver (qelgui_driver.exe) reads their dialogs, types and presses
buttons. Each scenario checks the driver's lines, the exit code and the files.
Also runs every conformance sample and the end-to-end archive kinds through the
dialog and compares the outcome with qelx.exe on the same file.

Every program runs on a Wine desktop of its own (one X window that draws
window captions). With --shots DIR only the scenarios that take screenshots
run, and their pictures land in DIR; scripts/screenshots uses that to renew
docs/screenshots."""
import argparse, hashlib, json, os, re, shutil, stat, subprocess, sys, tempfile, time, zlib

TITLE = "Tovrel self-extracting archive"
MSG_CORRUPT = ("Some installation files are corrupt.\n"
               "Please download a fresh copy and retry the installation")
MSG_NOT_CREATED = ("Some files could not be created.\n"
                   "Please close all applications, reboot Windows and restart this installation")
MSG_ERRORS = ("Errors encountered while performing the operation\n"
              "Look at the information window for more details")
ERROR_IDS_OK = {101, 102, 121}  # status lines, not errors

ap = argparse.ArgumentParser()
ap.add_argument("--native", required=True, help="native build dir (qelpack, qelx)")
ap.add_argument("--win", required=True, help="Windows build dir whose programs Wine can run")
ap.add_argument("--source", required=True)
ap.add_argument("--only", nargs="*", help="run only these scenarios")
ap.add_argument("--shots", help="take screenshots into this folder")
ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
ap.add_argument("--measure", action="store_true", help="measure instead of testing (start-up time, 10,000 files)")
ap.add_argument("--files", type=int, default=10000, help="with --measure: only the many-files run, with this many files")
args = ap.parse_args()
args.native, args.win, args.source = (os.path.abspath(p) for p in (args.native, args.win, args.source))
if args.shots:
    args.shots = os.path.abspath(args.shots)

QELPACK = os.path.join(args.native, "tools", "qelpack")
# The 64-bit build names the stub qelsfx64.exe (a 32-bit build never has that name).
STUB = os.path.join(args.win, "src", "app", "qelsfx64.exe")
if not os.path.exists(STUB):
    STUB = os.path.join(args.win, "src", "app", "qelsfx.exe")
WIN_QELX = os.path.join(args.win, "tools", "qelx.exe")
DRIVER = os.path.join(args.win, "tests", "gui", "qelgui_driver.exe")
WINE_RUN = os.path.join(args.source, "scripts", "wine-run")
CONFORMANCE = os.path.join(args.source, "tests", "fixtures", "conformance")
for f in (QELPACK, STUB, WIN_QELX, DRIVER):
    if not os.path.exists(f):
        sys.exit(f"gui: {f} is missing; build the native and the Windows presets first")

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return cond


def win_path(path):
    """Wine maps Z: to the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


# ---- Wine and the display ------------------------------------------------

def is_pe64(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    off = int.from_bytes(data[60:64], "little")
    return data[off + 4:off + 6] == b"\x64\x86"


ARCH64 = is_pe64(DRIVER)
LOADER = "/usr/lib/wine/wine64" if ARCH64 else "/usr/lib/wine/wine"
PREFIX = (os.environ.get("WINEPREFIX64") if ARCH64 else os.environ.get("WINEPREFIX32")) or \
    os.path.join(args.source, "build", "wineprefix64" if ARCH64 else "wineprefix32")
ENV = dict(os.environ, WINEDEBUG=os.environ.get("WINEDEBUG", "-all"),
           WINEDLLOVERRIDES=os.environ.get("WINEDLLOVERRIDES", "mshtml=;mscoree=;winemenubuilder.exe=d"),
           WINEPREFIX=PREFIX, WINEARCH="win64" if ARCH64 else "win32", LANG="C.UTF-8", LC_ALL="C.UTF-8")
ENV["WINEPREFIX64" if ARCH64 else "WINEPREFIX32"] = PREFIX  # scripts/wine-run picks the prefix from these
XVFB = None


def start_display():
    """A private X server: screenshots must see our windows and nothing else."""
    global XVFB
    n = 130
    while os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
        n += 1
    XVFB = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{n}"):
            break
        time.sleep(0.05)
    ENV["DISPLAY"] = f":{n}"


def run(cmd, cwd=None, wine=False, timeout=600):
    if wine:
        cmd = [WINE_RUN] + cmd
    # Output goes to a file, not a pipe: a Wine server started by the program
    # inherits its handles and would hold a pipe open long after it ended.
    with tempfile.TemporaryFile() as log:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                           env=ENV, timeout=timeout)
        log.seek(0)
        return p.returncode, log.read().decode("utf-8", "replace")


DESKTOP = f"qelgui{os.getpid()}"
KEEPER = None


def start_desktop():
    """Wine's own desktop, drawn as one X window at the top left: it gives the
    dialogs their captions for the screenshots, and closing a dialog there
    costs no wait for a window manager that Xvfb does not have. It lives as
    long as a program runs on it: a driver that only waits for a file."""
    global KEEPER
    hold = os.path.join(TMP, "desktop.hold")
    open(hold, "w").close()
    KEEPER = subprocess.Popen([LOADER, "explorer", f"/desktop={DESKTOP},800x600", DRIVER, "--hold", win_path(hold)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ENV)


def stop_desktop():
    if not KEEPER:
        return
    try:
        os.remove(os.path.join(TMP, "desktop.hold"))
        KEEPER.wait(timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        KEEPER.kill()
        KEEPER.wait()


def drive(program, steps, cwd, prog_args=(), shots=False, timeout=60, tail=None, limited=False):
    """Runs the driver on a program; returns (driver exit code, its lines).
    The driver says SHOT and waits; the picture is taken from this side."""
    work = tempfile.mkdtemp(prefix="drv-", dir=TMP)
    out = os.path.join(work, "out.txt")
    scenario = os.path.join(work, "steps.txt")
    with open(scenario, "w", encoding="utf-8") as f:
        f.write("\n".join(steps) + "\n")
    cmd = [WINE_RUN, DRIVER, "--timeout", str(timeout), "--out", win_path(out), "--cwd", win_path(cwd),
           "--desktop", DESKTOP, "--scenario", win_path(scenario)]
    if shots and args.shots:
        cmd += ["--shots", win_path(work)]
    if limited:  # without administrator rights, as a normal start under UAC
        cmd += ["--limited"]
    if tail is not None:  # after the program exactly as written, as a deployment tool gives it
        cmd += ["--tail", tail]
    cmd += ["--", win_path(program)] + list(prog_args)
    # Output goes to a file, not a pipe: a Wine server started by the program
    # inherits its handles and would hold a pipe open long after it ended.
    with open(os.path.join(work, "console.txt"), "wb") as console:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT, env=ENV)
        taken = set()
        deadline = time.time() + timeout * 4 + 120
        while proc.poll() is None and time.time() < deadline:
            for line in read_lines(out):
                if line.startswith("SHOT ") and line[5:] not in taken:
                    name = line[5:]
                    take_shot(os.path.join(args.shots, name + ".png"))
                    open(os.path.join(work, name + ".done"), "w").close()
                    taken.add(name)
            time.sleep(0.05)
        if proc.poll() is None:
            proc.kill()
        rc = proc.wait()
    return rc, read_lines(out)


def take_shot(png):
    """Waits until two pictures in a row agree, so that no half-painted window
    is kept."""
    os.makedirs(os.path.dirname(png), exist_ok=True)
    last = None
    for _ in range(20):
        data = subprocess.run(["import", "-window", "root", "-crop", "800x600+0+0", "+repage", "png:-"],
                              env=ENV, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        if data and data == last:
            break
        last = data
        time.sleep(0.15)
    with open(png, "wb") as f:
        f.write(last or b"")


def read_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [l.rstrip("\n") for l in f]
    except FileNotFoundError:
        return []


# ---- archives ------------------------------------------------------------

FIXED_TIME = time.mktime((2024, 3, 15, 10, 20, 30, 0, 0, -1))  # dialogs that show times look the same each run


def write_tree(root, files):
    """files: {relative name: bytes}; names ending in / are folders."""
    for rel, data in files.items():
        path = os.path.join(root, rel)
        if rel.endswith("/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (FIXED_TIME, FIXED_TIME))


def make_sfx(name, files, opts=(), comment=None):
    """A self-extractor of the files in a folder of its own; returns its path."""
    where = fresh(os.path.join(TMP, name))
    src = os.path.join(where, "src")
    write_tree(src, files)
    cmd = [QELPACK, "a", "-q"] + list(opts) + ["-sfx", STUB]
    if comment is not None:
        with open(os.path.join(where, "comment.txt"), "w", newline="") as f:
            f.write(comment)
        cmd += ["-z", os.path.join(where, "comment.txt")]
    exe = os.path.join(where, "setup.exe")
    rc, out = run(cmd + [exe] + sorted(os.listdir(src)), cwd=src)
    check(rc == 0, f"{name}: qelpack exit {rc}: {out[-400:]}")
    if not os.path.exists(exe):  # a volume set: the first volume is the program
        exe = os.path.join(where, "setup.part1.exe")
    return exe


def sfx_from_archive(archive, dest_dir, name=None):
    """The stub followed by an archive from elsewhere (the conformance samples
    carry a 512-byte dummy program first, which the marker search passes)."""
    out = os.path.join(dest_dir, name or os.path.basename(archive))
    with open(out, "wb") as f:
        f.write(open(STUB, "rb").read())
        f.write(open(archive, "rb").read())
    return out


def fresh(path):
    if os.path.exists(path):
        subprocess.run(["chmod", "-R", "u+w", path])
        shutil.rmtree(path)
    os.makedirs(path)
    return path


def tree(root):
    """{relative path: bytes or None for a folder}"""
    out = {}
    for base, dirs, names in os.walk(root):
        for d in dirs:
            out[os.path.relpath(os.path.join(base, d), root) + "/"] = None
        for n in names:
            with open(os.path.join(base, n), "rb") as f:
                out[os.path.relpath(os.path.join(base, n), root)] = f.read()
    return out


def same_tree(tag, got_root, want):
    got = tree(got_root)
    want = {k: v for k, v in want.items()}
    for k in list(want):  # folders implied by files
        parts = k.rstrip("/").split("/")
        for i in range(1, len(parts)):
            want.setdefault("/".join(parts[:i]) + "/", None)
    for k in want:
        if k.endswith("/"):
            want[k] = None
    check(sorted(got) == sorted(want), f"{tag}: files {sorted(got)} != {sorted(want)}")
    for k, v in want.items():
        if k in got and v is not None:
            check(got[k] == v, f"{tag}: {k} content differs")


def expect_driver(tag, result, want_lines=()):
    rc, lines = result
    fails = [l for l in lines if l.startswith("FAIL")]
    check(rc == 0 and not fails, f"{tag}: driver exit {rc}: {fails or lines[-5:]}")
    for w in want_lines:
        check(w in lines, f"{tag}: no line {w!r} in {lines}")
    return lines


SCENARIOS = []


def scenario(shots=False):
    def add(fn):
        SCENARIOS.append((fn.__name__, fn, shots))
        return fn
    return add


FILES = {"readme.txt": b"Read me first.\r\n" * 20, "bin/tool.bin": bytes(range(256)) * 40,
         "docs/": None, "docs/guide.txt": "Guide \u00e9t\u00e9\r\n".encode("cp1252") * 30}


def files_only(files):
    return {k: v for k, v in files.items() if v is not None}


# ---- scenarios: the start dialog ----------------------------------------

@scenario(shots=True)
def install_defaults():
    exe = make_sfx("defaults", FILES)
    dest = fresh(os.path.join(TMP, "defaults-dest"))
    lines = expect_driver("install_defaults", drive(exe, [
        "wait STARTDLG", f"title {quote(TITLE)}", f"expect 101 {quote(win_path(dest))}",
        'contains 103 "Press Install button to start extraction."', "enabled 101", "enabled 102",
        'expect 1 "Install"', 'expect 2 "Cancel"', "progress", "shot start",
        "click 1", "exit 0"], cwd=dest, shots=True))
    check("PROGRESS 0" in lines, "install_defaults: the progress bar should start at 0")
    same_tree("install_defaults", dest, FILES)


@scenario(shots=True)
def install_with_script_text():
    comment = "Title=Example Tools 2.1\nText\n{\nThis installs <b>Example Tools</b>.\n\nPress Install.\n}\n"
    exe = make_sfx("scripted", FILES, comment=comment)
    dest = fresh(os.path.join(TMP, "scripted-dest"))
    target = os.path.join(dest, "new", "nested folder")  # created with its parents
    expect_driver("install_with_script_text", drive(exe, [
        # The text is HTML; without the system's HTML engine it is shown as
        # plain text.
        "wait STARTDLG", 'title "Example Tools 2.1"', 'waitfor 103 "This installs Example Tools. Press Install. "',
        "shot start-script",
        f"set 101 {quote(win_path(target))}", "click 1", "exit 0"], cwd=dest, shots=True))
    same_tree("install_with_script_text", target, FILES)


@scenario(shots=True)
def browse():
    exe = make_sfx("browse", FILES)
    dest = fresh(os.path.join(TMP, "browse-dest"))
    # Wine's folder tree reaches its own drive C: more reliably than the Unix root.
    chosen = fresh(os.path.join(PREFIX, "drive_c", f"qelgui-{os.getpid()}", "chosen"))
    try:
        expect_driver("browse", drive(exe, [
            "wait STARTDLG", "click 102", "wait FOLDERBROWSER", 'shows "Select destination folder"',
            "shot browse-folder", "cancel",
            "wait STARTDLG", f"expect 101 {quote(win_path(dest))}",  # Cancel keeps the folder
            "click 102", "wait FOLDERBROWSER", f'folder "C:\\\\qelgui-{os.getpid()}\\\\chosen"',
            "wait STARTDLG", f'expect 101 "C:\\\\qelgui-{os.getpid()}\\\\chosen"',
            "click 1", "exit 0"], cwd=dest, shots=True))
        same_tree("browse", chosen, FILES)
        check(tree(dest) == {}, "browse: the first folder should stay empty")
    finally:
        shutil.rmtree(os.path.dirname(chosen), ignore_errors=True)


@scenario()
def cancel_before_extraction():
    exe = make_sfx("cancel", FILES)
    for how in ("click 2", "cancel", "close"):
        dest = fresh(os.path.join(TMP, "cancel-dest"))
        expect_driver(f"cancel ({how})", drive(exe, ["wait STARTDLG", how, "exit 255"], cwd=dest))
        check(tree(dest) == {}, f"cancel ({how}): nothing should be extracted")


@scenario()
def cancel_during_extraction():
    # Enough data that the extraction is still running when Cancel arrives:
    # 400 MB of zeros pack into little, but take seconds to write.
    files = {"first.txt": b"complete before the cancel\r\n", "zz/huge.bin": None}
    where = fresh(os.path.join(TMP, "during"))
    src = os.path.join(where, "src")
    write_tree(src, {"first.txt": files["first.txt"]})
    os.makedirs(os.path.join(src, "zz"))
    with open(os.path.join(src, "zz", "huge.bin"), "wb") as f:
        f.truncate(400 << 20)
    exe = os.path.join(where, "setup.exe")
    rc, out = run([QELPACK, "a", "-q", "-m1", "-sfx", STUB, exe, "first.txt", "zz"], cwd=src)
    check(rc == 0, f"cancel_during_extraction: qelpack {rc} {out[-300:]}")
    dest = fresh(os.path.join(TMP, "during-dest"))
    expect_driver("cancel_during_extraction", drive(exe, [
        "wait STARTDLG", "click 1", "waitprogress 1", "disabled 1", "click 2", "exit 255"], cwd=dest))
    got = tree(dest)
    check(got.get("first.txt") == files["first.txt"], "cancel_during_extraction: first.txt should be whole")
    check("zz/huge.bin" not in got, "cancel_during_extraction: the half-written huge.bin should be gone")


@scenario(shots=True)
def destination_cannot_be_created():
    exe = make_sfx("nodest", FILES)
    dest = fresh(os.path.join(TMP, "nodest-dest"))
    with open(os.path.join(dest, "plain-file"), "w") as f:
        f.write("a file, not a folder")
    bad = win_path(os.path.join(dest, "plain-file", "sub"))
    expect_driver("destination_cannot_be_created", drive(exe, [
        "wait STARTDLG", f"set 101 {quote(bad)}", "click 1", 'wait "Error"',
        f"shows {quote(chr(34) + bad + chr(34) + chr(10) + 'folder is not accessible')}",
        "shot error-destination", "click 1", "exit 1"], cwd=dest, shots=True))
    check(sorted(tree(dest)) == ["plain-file"], "destination_cannot_be_created: nothing should be extracted")


@scenario()
def destination_refused():
    """A folder the system refuses to create (an immutable parent gives Wine's
    access denied) in a process without administrator rights: the message says
    so and offers to start again as administrator. No picks another folder;
    Yes starts the program again with the same command line (Wine's runas only
    starts it) and its exit code becomes the installer's. Unattended runs ask
    nothing and end as before."""
    locked = fresh(os.path.join(TMP, "refused-parent"))
    if subprocess.run(["chattr", "+i", locked], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
        print("   SKIP destination_refused: chattr +i is not available here", flush=True)
        return
    try:
        exe = make_sfx("refused", FILES)
        bad = win_path(os.path.join(locked, "App"))
        said = f'"{bad}"\nfolder is not accessible\nAdministrator rights are needed to create it'
        asked = said + "\n\nStart the installation again as administrator?\nChoose No to pick another folder."
        other = fresh(os.path.join(TMP, "refused other"))
        expect_driver("destination_refused: another folder", drive(exe, [
            "wait STARTDLG", f"set 101 {quote(bad)}", "click 1", 'wait "Error"', f"shows {quote(asked)}",
            "click 7", "wait STARTDLG", 'expect 1 "Install"', f"set 101 {quote(win_path(other))}", "click 1",
            "exit 0"], cwd=TMP, limited=True))
        same_tree("destination_refused: another folder", other, FILES)
        # Yes: the copy shows the destination of the command line kept as it was, and ends the run.
        again = fresh(os.path.join(TMP, "refused again dir"))
        expect_driver("destination_refused: started again", drive(exe, [
            "wait STARTDLG", f"set 101 {quote(bad)}", "click 1", 'wait "Error"', "click 6",
            "wait STARTDLG", "gone", "wait STARTDLG", f"expect 101 {quote(win_path(again))}", "cancel", "exit 255"],
            cwd=TMP, tail=f"/D={win_path(again)}", limited=True))
        check(tree(again) == {}, "destination_refused: the cancelled copy wrote nothing")
        expect_driver("destination_refused: the copy installs", drive(exe, [
            "wait STARTDLG", f"set 101 {quote(bad)}", "click 1", 'wait "Error"', "click 6",
            "wait STARTDLG", "gone", "wait STARTDLG", "click 1", "exit 0"], cwd=TMP, tail=f"/D={win_path(again)}", limited=True))
        same_tree("destination_refused: the copy installs", again, FILES)
        log = quiet_run("destination_refused, quiet", exe, TMP, 1, extra=f"/D={bad}", limited=True)
        check(f"Error: {said}".replace("\n", " ") in log, f"destination_refused, quiet: {log}")
    finally:
        subprocess.run(["chattr", "-i", locked])


# ---- passwords -------------------------------------------------------------

@scenario(shots=True)
def password_right():
    exe = make_sfx("pw", FILES, opts=["-pSecret 1"])
    dest = fresh(os.path.join(TMP, "pw-dest"))
    expect_driver("password_right", drive(exe, [
        "wait STARTDLG", "click 1", "wait GETPASSWORD1", 'expect 102 "bin\\\\tool.bin"',
        "shot password", 'set 101 "Secret 1"', "click 1", "exit 0"], cwd=dest, shots=True))
    same_tree("password_right", dest, FILES)


@scenario(shots=True)
def password_wrong():
    exe = make_sfx("pwwrong", FILES, opts=["-pSecret 1"])
    dest = fresh(os.path.join(TMP, "pwwrong-dest"))
    lines = expect_driver("password_wrong", drive(exe, [
        "wait STARTDLG", "click 1", "wait GETPASSWORD1", 'set 101 "not it"', "click 1",
        'wait "Error"', f"shows {quote(MSG_CORRUPT)}", "shot error-summary", "click 1",
        "wait STARTDLG", 'expect 1 "Close"', "enabled 1", "log", "shot final-state", "click 1", "exit 3"],
        cwd=dest, shots=True))
    check("LOG CRC failed in the encrypted file bin\\tool.bin (wrong password ?)" in lines,
          f"password_wrong: the log should name the file: {lines}")
    check(all(v is None for v in tree(dest).values()), "password_wrong: no file may remain")


@scenario()
def password_cancelled():
    exe = make_sfx("pwcancel", FILES, opts=["-pSecret 1"])
    dest = fresh(os.path.join(TMP, "pwcancel-dest"))
    # The cancelled question is logged as a wrong password, so the run ends in
    # the final state; the exit code still tells the cancel.
    expect_driver("password_cancelled", drive(exe, [
        "wait STARTDLG", "click 1", "wait GETPASSWORD1", "click 2", 'wait "Error"', f"shows {quote(MSG_ERRORS)}",
        "click 1", "wait STARTDLG", 'logcontains "Wrong password for bin\\tool.bin"', "click 1", "exit 255"],
        cwd=dest))
    check(all(v is None for v in tree(dest).values()), "password_cancelled: no file may remain")


@scenario()
def encrypted_headers():
    exe = make_sfx("hdr", FILES, opts=["-hpZ9x"])
    dest = fresh(os.path.join(TMP, "hdr-dest"))
    # The comment is read before the dialog shows, so the archive's headers
    # ask first; the same password then opens every file without a question.
    expect_driver("encrypted_headers", drive(exe, [
        "wait GETPASSWORD1", 'set 101 "Z9x"', "click 1", "wait STARTDLG", "click 1", "exit 0"], cwd=dest))
    same_tree("encrypted_headers", dest, FILES)


# ---- replacing files ---------------------------------------------------------

REPLACE_FILES = {f"f{i}.txt": f"new content {i}\r\n".encode() * i for i in range(0, 7)}
OLD = {k: b"old " + k.encode() for k in REPLACE_FILES}


def replace_setup(name):
    exe = make_sfx(name, REPLACE_FILES, opts=["-m0"])
    dest = fresh(os.path.join(TMP, name + "-dest"))
    write_tree(dest, OLD)
    os.chmod(os.path.join(dest, "f1.txt"), 0o444)  # Yes clears the read-only attribute
    return exe, dest


@scenario(shots=True)
def replace_yes_no_rename_all():
    exe, dest = replace_setup("replace")
    size1 = len(REPLACE_FILES["f1.txt"])
    expect_driver("replace_yes_no_rename_all", drive(exe, [
        "wait STARTDLG", "click 1",
        "wait REPLACEFILEDLG", 'expect 101 "f0.txt"', "click 108",
        "wait REPLACEFILEDLG", 'title "Confirm file replace"', 'expect 101 "f1.txt"',
        f'expect 104 "{len(OLD["f1.txt"])} bytes"', f'expect 105 "{size1} bytes"',
        'contains 106 "modified on "', 'contains 107 "modified on "', "shot replace", "click 108",
        "wait REPLACEFILEDLG", 'expect 101 "f2.txt"', "click 109",
        "wait REPLACEFILEDLG", 'expect 101 "f3.txt"', "click 110",
        "wait RENAMEDLG", 'expect 101 "f3.txt"', 'expect 102 "f3.txt"', "click 2",  # back to the question
        "wait REPLACEFILEDLG", 'expect 101 "f3.txt"', "click 110",
        "wait RENAMEDLG", 'set 102 "f3 renamed.txt"', "shot rename", "click 1",
        "wait REPLACEFILEDLG", 'expect 101 "f4.txt"', "click 111",  # Yes to All: f5, f6 unasked
        "exit 0"], cwd=dest, shots=True))
    want = dict(REPLACE_FILES)
    want["f2.txt"] = OLD["f2.txt"]
    want["f3.txt"] = OLD["f3.txt"]
    want["f3 renamed.txt"] = REPLACE_FILES["f3.txt"]
    same_tree("replace_yes_no_rename_all", dest, want)


@scenario()
def replace_sizes():
    # Sizes are grouped by thousands; an empty new file reads 0 bytes.
    exe = make_sfx("replacesizes", {"f0.txt": b""})
    dest = fresh(os.path.join(TMP, "replacesizes-dest"))
    write_tree(dest, {"f0.txt": b"x" * 1234})
    expect_driver("replace_sizes", drive(exe, [
        "wait STARTDLG", "click 1", "wait REPLACEFILEDLG", 'expect 104 "1,234 bytes"', 'expect 105 "0 bytes"',
        "click 109", "exit 1"], cwd=dest))


@scenario()
def replace_no_to_all():
    exe, dest = replace_setup("replacenever")
    expect_driver("replace_no_to_all", drive(exe, [
        "wait STARTDLG", "click 1", "wait REPLACEFILEDLG", "click 109",
        "wait REPLACEFILEDLG", 'expect 101 "f1.txt"', "click 112",
        "exit 1"], cwd=dest))  # nothing extracted at all: a warning
    same_tree("replace_no_to_all", dest, OLD)


@scenario()
def replace_cancel():
    exe, dest = replace_setup("replacecancel")
    # Cancel stops the run: the dialog stays in its final state with the log
    # until it is closed.
    expect_driver("replace_cancel", drive(exe, [
        "wait STARTDLG", "click 1", "wait REPLACEFILEDLG", 'expect 101 "f0.txt"', "click 108",
        "wait REPLACEFILEDLG", "click 113", "wait STARTDLG", 'waitfor 1 "Close"', "click 1", "exit 255"], cwd=dest))
    want = dict(OLD)
    want["f0.txt"] = REPLACE_FILES["f0.txt"]
    same_tree("replace_cancel", dest, want)


@scenario()
def overwrite_script_commands():
    # Overwrite=2 keeps every existing file, Overwrite (no value) replaces: no question either way.
    for value, want, code in (("2", OLD, 1), ("", REPLACE_FILES, 0)):  # 1: nothing extracted
        exe = make_sfx("overwrite", REPLACE_FILES, comment=f"Overwrite={value}\n")
        dest = fresh(os.path.join(TMP, "overwrite-dest"))
        write_tree(dest, OLD)
        expect_driver(f"Overwrite={value}", drive(exe, ["wait STARTDLG", "click 1", f"exit {code}"], cwd=dest))
        same_tree(f"Overwrite={value}", dest, want)


# ---- volumes -----------------------------------------------------------------

def volume_set(name):
    """Three volumes of one file that spans them all; the second and third
    are moved away, as if they were on another disk."""
    big = hashlib.sha256(b"vol").digest() * 16384  # 512 KiB of noise: it does not pack
    exe = make_sfx(name, {"a.txt": b"first\r\n", "big.bin": big}, opts=["-m0", "-v300k"])
    where = os.path.dirname(exe)
    other = fresh(os.path.join(where, "elsewhere"))
    for n in sorted(os.listdir(where)):
        if n.startswith("setup.part") and not n.endswith(".exe"):
            os.rename(os.path.join(where, n), os.path.join(other, n))
    return exe, other, {"a.txt": b"first\r\n", "big.bin": big}


@scenario(shots=True)
def next_volume_browse():
    exe, other, files = volume_set("volbrowse")
    dest = fresh(os.path.join(TMP, "volbrowse-dest"))
    part2 = os.path.join(other, "setup.part2.qel")
    expect_driver("next_volume_browse", drive(exe, [
        "wait STARTDLG", "click 1", "wait ASKNEXTVOL",
        f"expect 101 {quote(win_path(os.path.join(os.path.dirname(exe), 'setup.part2.qel')))}",
        "shot next-volume", "click 102", 'wait OPENFILE', 'title "Next volume"', "shot next-volume-browse",
        f"file {quote(win_path(part2))}",
        "wait ASKNEXTVOL", f"expect 101 {quote(win_path(part2))}", "click 1",
        "exit 0"], cwd=dest, shots=True))
    same_tree("next_volume_browse", dest, files)


@scenario()
def next_volume_cancel():
    exe, other, files = volume_set("volcancel")
    dest = fresh(os.path.join(TMP, "volcancel-dest"))
    expect_driver("next_volume_cancel", drive(exe, [
        "wait STARTDLG", "click 1", "wait ASKNEXTVOL", "click 2",
        'wait "Error"', f"shows {quote(MSG_CORRUPT)}", "click 1",
        "wait STARTDLG", 'expect 1 "Close"', 'logcontains "The required volume is absent"',
        'logcontains "CRC failed in big.bin"', "click 1", "exit 3"], cwd=dest))
    same_tree("next_volume_cancel", dest, {"a.txt": files["a.txt"]})


# ---- the licence --------------------------------------------------------------

LICENCE = "License=Licence agreement\n{\nYou may use this program.\nNo warranty.\n}\n"


@scenario(shots=True)
def licence_accept():
    exe = make_sfx("licence", FILES, comment=LICENCE)
    dest = fresh(os.path.join(TMP, "licence-dest"))
    expect_driver("licence_accept", drive(exe, [
        "wait LICENSEDLG", 'title "Licence agreement"', 'contains 101 "You may use this program."',
        'expect 1 "Accept"', 'expect 2 "Decline"', "shot licence", "click 1",
        "wait STARTDLG", "click 1", "exit 0"], cwd=dest, shots=True))
    same_tree("licence_accept", dest, FILES)


@scenario()
def licence_decline():
    exe = make_sfx("licence", FILES, comment=LICENCE)
    dest = fresh(os.path.join(TMP, "licence-dest"))
    expect_driver("licence_decline", drive(exe, ["wait LICENSEDLG", "click 2", "exit 255"], cwd=dest))
    check(tree(dest) == {}, "licence_decline: nothing may be extracted")


@scenario(shots=True)
def uninstall_asks_and_tells():
    # Installed silently, one file changed by the user, then removed as a
    # person does: the question, Yes, and the final message naming what stays.
    dest = fresh(os.path.join(TMP, "uninstall-dest"))
    exe = make_sfx("uninstall", FILES, comment=f"Path={win_path(dest)}\nUninstall=Tovrel Notes, Tovrel Software, 2.1\n")
    expect_driver("uninstall: install", drive(exe, ["exit 0"], cwd=dest, prog_args=["/s"]))
    with open(os.path.join(dest, "readme.txt"), "ab") as f:
        f.write(b"My own notes.\r\n")
    question = "Remove Tovrel Notes and all it installed?"
    done = "Tovrel Notes was removed.\n\nFiles changed since installed were kept."
    expect_driver("uninstall", drive(os.path.join(dest, "uninstall.exe"), [
        'wait "Tovrel Notes"', f"shows {quote(question)}", "shot uninstall-question", "click 6",
        'wait "Tovrel Notes"', f"shows {quote(done)}", "shot uninstall-done", "click 1", "exit 0"],
        cwd=TMP, shots=True))
    left = sorted(tree(dest))
    check(left in (["readme.txt"], ["readme.txt", "uninstall.exe"]), f"uninstall: only the changed file stays: {left}")


@scenario()
def uninstall_declined():
    dest = fresh(os.path.join(TMP, "uninstall-no-dest"))
    exe = make_sfx("uninstall-no", FILES, comment=f"Path={win_path(dest)}\nUninstall=Tovrel Notes\n")
    expect_driver("uninstall declined: install", drive(exe, ["exit 0"], cwd=dest, prog_args=["/s"]))
    expect_driver("uninstall declined", drive(os.path.join(dest, "uninstall.exe"), [
        'wait "Tovrel Notes"', "click 7", "exit 255"], cwd=TMP))
    same_tree("uninstall declined", dest, dict(FILES, **{"uninstall.exe": open(STUB, "rb").read(),
                                                         "uninstall.dat": None}))


# ---- errors and silent runs ------------------------------------------------------

def conformance_case(name):
    for case in json.load(open(os.path.join(CONFORMANCE, "manifest.json"))):
        if case["name"] == name:
            return case
    raise KeyError(name)


@scenario()
def summary_boxes():
    """Each error code ends in the final state with its own summary box."""
    # 9: a file of the archive cannot be made where a folder stands, even
    # when the user agrees to replace it.
    exe = make_sfx("create9", {"a.txt": b"a", "sub": b"a file"})
    dest = fresh(os.path.join(TMP, "create9-dest"))
    write_tree(dest, {"sub/inside.txt": b"in the way"})
    expect_driver("summary 9", drive(exe, [
        "wait STARTDLG", "click 1", "wait REPLACEFILEDLG", 'expect 101 "sub"', "click 108",
        'wait "Error"', f"shows {quote(MSG_NOT_CREATED)}", "click 1",
        "wait STARTDLG", 'expect 1 "Close"', 'logcontains "Cannot create"', "click 1", "exit 9"], cwd=dest))
    # 3 and 1: the conformance samples with a CRC error and a damaged header.
    for name, code, text in (("crc_wrong", 3, MSG_CORRUPT), ("file_header_damaged", 1, MSG_ERRORS)):
        where = fresh(os.path.join(TMP, "summary-" + name))
        exe = sfx_from_archive(os.path.join(CONFORMANCE, conformance_case(name)["archive"]), where)
        dest = fresh(os.path.join(where, "dest"))
        expect_driver(f"summary {code}", drive(exe, [
            "wait STARTDLG", "click 1", 'wait "Error"', f"shows {quote(text)}", "click 1",
            "wait STARTDLG", 'expect 1 "Close"', "click 1", f"exit {code}"], cwd=dest))


@scenario()
def silent_runs():
    exe = make_sfx("silent", FILES)
    for switch in ("/s", "-S"):
        dest = fresh(os.path.join(TMP, "silent-dest"))
        # A prompt fails the run at once. No window may show at all, not even
        # for a moment: a dialog that ends during its own creation is refused
        # its showing (Wine would otherwise flash it up as it closes).
        lines = expect_driver(f"silent {switch}", drive(exe, ["exit 0"], cwd=dest, prog_args=[switch]))
        seen = [l[5:] for l in lines if l.startswith("SEEN")]
        check(not seen, f"silent {switch}: a window showed: {seen}")
        same_tree(f"silent {switch}", dest, FILES)
    # With errors the dialog appears afterwards, with its log and Close.
    where = fresh(os.path.join(TMP, "silent-crc"))
    exe = sfx_from_archive(os.path.join(CONFORMANCE, "crc_wrong.exe"), where)
    dest = fresh(os.path.join(where, "dest"))
    expect_driver("silent with errors", drive(exe, [
        'wait "Error"', f"shows {quote(MSG_CORRUPT)}", "click 1", "wait STARTDLG", 'expect 1 "Close"',
        'logcontains "CRC failed in bad.txt"', "click 1", "exit 3"], cwd=dest, prog_args=["/s"]))


@scenario()
def silent_from_script():
    # Silent=2 from the script: the dialog shows with the folder locked and
    # starts by itself (the password question holds it still to look at).
    exe = make_sfx("silent2", FILES, opts=["-pp"], comment="Silent=2\n")
    dest = fresh(os.path.join(TMP, "silent2-dest"))
    expect_driver("Silent=2", drive(exe, [
        "wait GETPASSWORD1", "wait STARTDLG", "disabled 101", "disabled 1",
        "wait GETPASSWORD1", 'set 101 "p"', "click 1", "exit 0"], cwd=dest))
    same_tree("Silent=2", dest, FILES)


# ---- unattended runs: /quiet, /D=, /log= ----------------------------------------------

def read_log(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("cp1252").split("\r\n")
    except FileNotFoundError:
        return None


def quiet_run(tag, exe, dest, code, extra="", cwd=None, limited=False):
    """Runs with /quiet and a log; nothing may show. Returns the log's lines."""
    log = os.path.join(TMP, tag.replace(" ", "-") + ".log")
    rc, lines = drive(exe, [f"exit {code} 90"], cwd=cwd or dest, tail=f"/quiet /log={win_path(log)} {extra}".rstrip(),
                      limited=limited)
    fails = [l for l in lines if l.startswith("FAIL")]
    seen = [l for l in lines if l.startswith("SEEN")]
    check(rc == 0 and not fails, f"{tag}: {fails or lines[-5:]}")
    check(not seen, f"{tag}: a window showed under /quiet: {seen}")
    got = read_log(log)
    check(got is not None and got[-2:] == [f"Exit code {code}", ""], f"{tag}: the log ends with its exit code: {got}")
    return got or []


@scenario()
def quiet_questions():
    """Every question a run can meet, under /quiet: none is shown, each gets
    the answer that asks nothing, and the log and exit code tell the outcome."""
    # Replace without Overwrite keeps the existing files (nothing extracted: a warning) ...
    exe, dest = replace_setup("quiet-replace")
    log = quiet_run("quiet replace", exe, dest, 1)
    same_tree("quiet replace", dest, OLD)
    check("Skipping f1.txt" in log or any("f1.txt" in l for l in log), f"quiet replace: the log names the files: {log}")
    # ... and Overwrite=1 replaces them without a question.
    exe = make_sfx("quiet-overwrite", REPLACE_FILES, comment="Overwrite=1\n")
    dest = fresh(os.path.join(TMP, "quiet-overwrite-dest"))
    write_tree(dest, OLD)
    quiet_run("quiet Overwrite=1", exe, dest, 0)
    same_tree("quiet Overwrite=1", dest, REPLACE_FILES)
    # A password that is not there ends the run as the Cancel nobody can press: 255.
    exe = make_sfx("quiet-pw", FILES, opts=["-pSecret"])
    dest = fresh(os.path.join(TMP, "quiet-pw-dest"))
    log = quiet_run("quiet password", exe, dest, 255)
    check("Error: Wrong password for bin\\tool.bin" in log, f"quiet password: the log says which file: {log}")
    check(all(v is None for v in tree(dest).values()), "quiet password: no file may remain")
    # Encrypted headers: asked before anything else, the same end.
    exe = make_sfx("quiet-hp", FILES, opts=["-hpSecret"])
    dest = fresh(os.path.join(TMP, "quiet-hp-dest"))
    log = quiet_run("quiet header password", exe, dest, 255)
    check(any(l.startswith("Error: Wrong password for ") and "setup.exe" in l for l in log),
          f"quiet header password: the log says why: {log}")
    check(tree(dest) == {}, "quiet header password: nothing extracted")
    # The next volume is missing.
    exe, other, files = volume_set("quiet-vol")
    dest = fresh(os.path.join(TMP, "quiet-vol-dest"))
    log = quiet_run("quiet next volume", exe, dest, 3)
    check("Error: The required volume is absent" in log, f"quiet next volume: {log}")
    check("big.bin" not in tree(dest), "quiet next volume: the cut file is gone")
    # A licence and the TempMode question are not shown; TempMode still cleans up.
    exe = make_sfx("quiet-licence", FILES, comment=LICENCE + "TempMode=Go on?@Question\n")
    dest = fresh(os.path.join(TMP, "quiet-licence-dest"))
    quiet_run("quiet licence and TempMode", exe, dest, 0)
    check(tree(dest) == {}, "quiet licence and TempMode: extracted into the temporary folder, not here")
    # A destination that cannot be made: a log line, no box, exit 1.
    exe = make_sfx("quiet-nodest", FILES)
    dest = fresh(os.path.join(TMP, "quiet-nodest-dest"))
    with open(os.path.join(dest, "plain-file"), "w") as f:
        f.write("a file, not a folder")
    bad = win_path(os.path.join(dest, "plain-file", "sub"))
    log = quiet_run("quiet destination", exe, dest, 1, extra=f"/D={bad}")
    check(f'Error: "{bad}" folder is not accessible' in log, f"quiet destination: {log}")
    # Damaged data: the summary goes to the log instead of a box.
    where = fresh(os.path.join(TMP, "quiet-crc"))
    exe = sfx_from_archive(os.path.join(CONFORMANCE, "crc_wrong.exe"), where)
    dest = fresh(os.path.join(where, "dest"))
    log = quiet_run("quiet damaged", exe, dest, 3)
    check("Error: CRC failed in bad.txt" in log and "Error: " + MSG_CORRUPT.replace("\n", " ") in log,
          f"quiet damaged: the error and the summary: {log}")


@scenario()
def destination_switch():
    """/D= at the end of the line, blanks and all, wins over Path and SavePath;
    interactively it is the folder the dialog proposes."""
    exe = make_sfx("dswitch", FILES, comment="Path=C:\\Somewhere Else\nSavePath\n")
    here = fresh(os.path.join(TMP, "dswitch-dest"))
    dest = os.path.join(here, "with blanks", "and  two")
    log = quiet_run("/D= quiet", exe, here, 0, extra=f"/D={win_path(dest)}")
    same_tree("/D= quiet", dest, FILES)
    check("Extracting readme.txt" in log, f"/D= quiet: the log has the plain lines: {log}")
    dest2 = os.path.join(here, "second one")
    expect_driver("/D= interactive", drive(exe, [
        "wait STARTDLG", f"expect 101 {quote(win_path(dest2))}", "click 1", "exit 0"], cwd=here,
        tail=f"/D={win_path(dest2)}"))
    same_tree("/D= interactive", dest2, FILES)
    # Given but empty: a destination that cannot be entered, never the script's Path.
    exe = make_sfx("dswitch-empty", FILES)
    here = fresh(os.path.join(TMP, "dswitch-empty-dest"))
    quiet_run("/D= empty", exe, here, 1, extra="/D=")
    check(tree(here) == {}, "/D= empty: nothing extracted")


@scenario()
def log_switch():
    """The log is written to a new file and renamed over its name at the end:
    a link planted under the name is replaced, never written through; a log
    that cannot be made stops the run before anything."""
    exe = make_sfx("logsw", FILES)
    here = fresh(os.path.join(TMP, "logsw-dest"))
    victim = os.path.join(TMP, "victim.txt")
    for kind in ("symlink", "hardlink"):
        with open(victim, "wb") as f:
            f.write(b"keep me")
        log = os.path.join(TMP, f"planted-{kind}.log")
        (os.symlink if kind == "symlink" else os.link)(victim, log)
        rc, lines = drive(exe, ["exit 0 90"], cwd=here, tail=f"/quiet /log={win_path(log)}")
        check(rc == 0, f"/log over a {kind}: {lines[-4:]}")
        check(open(victim, "rb").read() == b"keep me", f"/log over a {kind}: the file it led to is untouched")
        check(not os.path.islink(log) and os.stat(log).st_nlink == 1 and (read_log(log) or [""])[-2:] == ["Exit code 0", ""],
              f"/log over a {kind}: a log of its own: {read_log(log)}")
        check(not [f for f in os.listdir(TMP) if f.startswith(f"planted-{kind}.log.")], f"/log over a {kind}: no file left beside it")
        os.remove(log)
    same_tree("/log", here, FILES)
    # In a folder that does not exist: exit 9, nothing extracted; interactively a box says why.
    here = fresh(os.path.join(TMP, "logsw-none"))
    missing = win_path(os.path.join(TMP, "no-such-folder", "x.log"))
    rc, lines = drive(exe, ["exit 9"], cwd=here, tail=f"/quiet /log={missing}")
    check(rc == 0 and not [l for l in lines if l.startswith("SEEN")], f"/log unmakeable, quiet: {lines[-4:]}")
    expect_driver("/log unmakeable", drive(exe, [
        'wait "Error"', f"shows {quote('Cannot create ' + missing)}", "click 1", "exit 9"], cwd=here,
        tail=f"/log={missing}"))
    check(tree(here) == {}, "/log unmakeable: nothing extracted")


@scenario()
def program_not_started():
    """A Setup or Presetup program that cannot be started is an error and exit code 2."""
    exe = make_sfx("nosetup", FILES, comment="Setup=no-such-setup.exe /x\n")
    dest = fresh(os.path.join(TMP, "nosetup-dest"))
    log = quiet_run("missing Setup", exe, dest, 2)
    check(any(l.startswith("Error: Cannot open ") and "no-such-setup.exe" in l for l in log), f"missing Setup: {log}")
    same_tree("missing Setup", dest, FILES)
    exe = make_sfx("nopresetup", FILES, comment="Presetup=no-such-check\nSetup=readme.txt\n")
    dest = fresh(os.path.join(TMP, "nopresetup-dest"))
    expect_driver("missing Presetup", drive(exe, [
        "wait STARTDLG", "click 1", 'wait "Error"', f"shows {quote(MSG_ERRORS)}", "click 1",
        "wait STARTDLG", 'logcontains "Cannot open no-such-check"', "click 1", "exit 2"], cwd=dest))
    same_tree("missing Presetup", dest, FILES)


@scenario()
def free_space():
    """Too little room on the destination's drive is told before anything is
    written, with both numbers: the person picks another folder, an unattended
    run ends with exit code 5. Needs a small file system (a 512 KB tmpfs)."""
    small = os.path.join(TMP, "small-disk")
    os.makedirs(small, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", small],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        print("   SKIP free_space: cannot mount a small tmpfs here", flush=True)
        return
    try:
        big = {"data/big.bin": bytes(2 << 20), "readme.txt": b"read me\r\n"}  # 2 MB of zeros pack into little
        exe = make_sfx("freespace", big)
        need = sum(len(v) for v in big.values())
        dest = os.path.join(small, "dest")
        log = quiet_run("free space, quiet", exe, TMP, 5, extra=f"/D={win_path(dest)}")
        check(any(l.startswith(f"Error: Not enough free space in {win_path(dest)}: {need} bytes are needed, ")
                  for l in log), f"free space, quiet: the log gives both numbers: {log}")
        check(not os.path.exists(dest) or tree(dest) == {}, "free space, quiet: nothing written")
        os.makedirs(dest, exist_ok=True)
        st = os.statvfs(dest)
        free = st.f_bavail * st.f_frsize
        other = fresh(os.path.join(TMP, "freespace-other"))
        expect_driver("free space, interactive", drive(exe, [
            "wait STARTDLG", "click 1", 'wait "Error"',
            f"shows {quote(f'Not enough free space in {win_path(dest)}: {need} bytes are needed, {free} are free')}",
            "click 1", "wait STARTDLG", 'expect 1 "Install"', f"set 101 {quote(win_path(other))}", "click 1", "exit 0"],
            cwd=dest))
        check(tree(dest) == {}, "free space, interactive: nothing written on the small disk")
        same_tree("free space, interactive: another folder", other, big)
    finally:
        subprocess.run(["umount", small])


# ---- translated self-extractors ----------------------------------------------------

LANG_DE = None  # docs/lang/de.txt, set in main


def geometry(lines):
    """(width, height, "LTR"|"RTL") from the driver's GEOMETRY line."""
    for l in lines:
        if l.startswith("GEOMETRY "):
            w, h, layout = l.split()[1:]
            return int(w), int(h), layout
    return None


def message_key(kind, prefix, text):
    return "%08x" % zlib.crc32((kind + prefix + text).encode("cp1252"))


def message_block(entries, filler=0):
    """A message block as qelpack writes it; `filler` bytes of a comment line
    go between the first entry and the rest."""
    lines = [b"**" + b"*messages**"]
    for i, (kind, prefix, english, text) in enumerate(entries):
        lines.append(f'{message_key(kind, prefix, english)}="{text}"'.encode("cp1252"))
        if i == 0 and filler:
            lines.append(b"#" * filler)
    return b"\r\n".join(lines) + b"\r\n\x00"


def sfx_with_block(name, block, after_archive=False):
    """The stub, a message block and an archive of FILES, in that order (or
    the block after the archive)."""
    where = fresh(os.path.join(TMP, name))
    src = os.path.join(where, "src")
    write_tree(src, FILES)
    archive = os.path.join(where, "files.qel")
    rc, out = run([QELPACK, "a", "-q", archive] + sorted(os.listdir(src)), cwd=src)
    check(rc == 0, f"{name}: qelpack exit {rc}: {out[-400:]}")
    exe = os.path.join(where, "setup.exe")
    with open(exe, "wb") as f:
        f.write(open(STUB, "rb").read())
        if not after_archive:
            f.write(block)
        f.write(open(archive, "rb").read())
        if after_archive:
            f.write(block)
    return exe


@scenario()
def translated_dialogs_and_messages():
    """German texts from the example translation: titles, buttons, the help
    text, a prompt, an error box and a formatted log line."""
    exe = make_sfx("german", {"a.txt": b"a", "sub": b"a file"}, opts=["-lang", LANG_DE])
    dest = fresh(os.path.join(TMP, "german-dest"))
    write_tree(dest, {"sub/inside.txt": b"in the way"})
    expect_driver("translated", drive(exe, [
        "wait STARTDLG", 'title "Selbstentpackendes Tovrel-Archiv"', 'expect 1 "Installieren"',
        'expect 2 "Abbrechen"', 'expect 102 "Durch&suchen..."', 'contains 103 "Klicken Sie auf Installieren"',
        "click 1", "wait REPLACEFILEDLG", 'title "Ersetzen bestätigen"', 'expect 108 "&Ja"',
        'expect 111 "Ja, &alle"', 'expect 113 "Abb&rechen"', "click 108",
        'wait "Fehler"', "shows " + quote("Einige Dateien konnten nicht erstellt werden.\nBitte schließen Sie alle "
                                          "Anwendungen, starten Sie Windows neu und wiederholen Sie die Installation"),
        "click 1", "wait STARTDLG", 'expect 1 "Schließen"', 'logcontains "Entpacke a.txt"',
        'logcontains "sub kann nicht erstellt werden"', "click 1", "exit 9"], cwd=dest))


@scenario()
def several_languages_on_a_western_system():
    """Four translations in one self-extractor, on a system whose code page is
    1252 and whose interface is English: English unless /lang= asks for one;
    Hebrew and Japanese read whole (never as question marks) in the dialog and
    in the UTF-8 log, file names in their own direction."""
    lang = os.path.dirname(LANG_DE)
    opts = []
    for code in ("de", "he", "ja", "ru"):
        opts += ["-lang", os.path.join(lang, code + ".txt")]
    exe = make_sfx("intl", {"a.txt": b"a"}, opts=opts)
    cases = [
        ("", TITLE, "Install", "Extracting a.txt"),
        ("/lang=he", "\u05d0\u05e8\u05db\u05d9\u05d5\u05df Tovrel \u05d1\u05d7\u05d9\u05dc\u05d5\u05e5 \u05e2\u05e6\u05de\u05d9",
         "\u05d4\u05ea\u05e7\u05df", "\u05de\u05d7\u05dc\u05e5 \u05d0\u05ea a.txt"),
        ("/lang=ja-JP", "Tovrel \u81ea\u5df1\u5c55\u958b\u30a2\u30fc\u30ab\u30a4\u30d6",
         "\u30a4\u30f3\u30b9\u30c8\u30fc\u30eb", "\u5c55\u958b\u4e2d: a.txt"),
        ("/lang=en", TITLE, "Install", "Extracting a.txt"),
    ]
    for switch, title, install, line in cases:
        dest = fresh(os.path.join(TMP, "intl-dest" + switch.replace("/lang=", "-")))
        log = os.path.join(dest, "setup.log")
        expect_driver(f"intl {switch}", drive(exe, [
            "wait STARTDLG", f"title {quote(title)}", f"expect 1 {quote(install)}", "click 1", "exit 0"],
            cwd=dest, prog_args=[a for a in (switch, "/log=" + win_path(log)) if a]))
        text = open(log, "rb").read().decode("utf-8", "replace") if os.path.exists(log) else ""
        check(line in text, f"intl {switch}: the log lacks {line!r}: {text!r}")


@scenario()
def translated_scale_and_layout():
    plain = make_sfx("plain-size", FILES)
    dest = fresh(os.path.join(TMP, "size-dest"))
    lines = expect_driver("size: English", drive(plain, ["wait STARTDLG", "geometry", "cancel", "exit 255"], cwd=dest))
    w0, h0, layout0 = geometry(lines) or (0, 0, "")
    check(layout0 == "LTR", f"size: the English dialog is {layout0}")
    source = os.path.join(TMP, "scale-rtl.txt")
    with open(source, "w", encoding="utf-8") as f:
        f.write("layout = RTL\n[STARTDLG]\nscale = 120*110\n\"Install\" = \"Go\"\n")
    exe = make_sfx("scaled", FILES, opts=["-lang", source])
    lines = expect_driver("size: scaled", drive(exe, [
        "wait STARTDLG", "geometry", 'expect 1 "Go"', "click 1", "exit 0"], cwd=dest))
    w, h, layout = geometry(lines) or (0, 0, "")
    # The new size counts the measured rectangles inclusively: one pixel more.
    check(abs(w - (w0 * 120 // 100 + 1)) <= 1 and abs(h - (h0 * 110 // 100 + 1)) <= 1,
          f"size: {w}x{h} is not 120 % x 110 % of {w0}x{h0}")
    check(layout == "RTL", f"size: the RTL entry left the dialog {layout}")
    same_tree("size: scaled", dest, FILES)


@scenario()
def message_block_placement():
    """Only a block between program and archive counts, only its first 64 KB,
    and only entries with the right key."""
    title = ("$", "STARTDLG", TITLE, "Titel")
    install = ("$", "STARTDLG", "Install", "Los")
    cases = [
        ("block-before", message_block([title, install]), False, "Titel", "Los"),
        ("block-after", message_block([title, install]), True, TITLE, "Install"),
        # The Install entry starts beyond the 65536 bytes that are read.
        ("block-cut", message_block([title, install], filler=65536), False, "Titel", "Install"),
        ("block-wrong-key", message_block([title, ("$", "STARTDLG", "install", "Los"),
                                           ("$", "RENAMEDLG", "Install", "Los")]), False, "Titel", "Install"),
    ]
    for name, block, after, want_title, want_install in cases:
        exe = sfx_with_block(name, block, after)
        dest = fresh(os.path.join(TMP, name + "-dest"))
        expect_driver(name, drive(exe, [
            "wait STARTDLG", f"title {quote(want_title)}", f"expect 1 {quote(want_install)}", "click 1", "exit 0"],
            cwd=dest))
        same_tree(name, dest, FILES)


@scenario()
def hostile_message_formats():
    """A hand-made block whose texts hold conversions the English texts lack
    (a second string where one name is passed, stack words through %llx) is
    never used as a format: those texts stay English, the rest of the block
    is used. Before, the program leaked stack words or crashed here."""
    block = message_block([
        ("$", "STARTDLG", TITLE, "Titel"),
        ("s", "", "Extracting %s", "Entpacke %s %s %s %s %s %s %s %s"),
        ("s", "", "CRC failed in %s", "CRC-Fehler %llx %llx %llx %llx"),
        ("s", "", "Close", "Schliessen %s"),
    ])
    where = fresh(os.path.join(TMP, "hostile-formats"))
    exe = os.path.join(where, "setup.exe")
    with open(exe, "wb") as f:
        f.write(open(STUB, "rb").read() + block + open(os.path.join(CONFORMANCE, "crc_wrong.exe"), "rb").read())
    dest = fresh(os.path.join(where, "dest"))
    lines = expect_driver("hostile formats", drive(exe, [
        "wait STARTDLG", 'title "Titel"', "click 1", 'wait "Error"', f"shows {quote(MSG_CORRUPT)}", "click 1",
        "wait STARTDLG", 'expect 1 "Close"', "log", 'logcontains "Extracting bad.txt"',
        'logcontains "CRC failed in bad.txt"', "click 1", "exit 3"], cwd=dest))
    check(not any("Entpacke" in l or "CRC-Fehler" in l for l in lines),
          f"hostile formats: a hostile format was used: {lines}")


@scenario(shots=True)
def text_viewer_fallback():
    """Without an HTML engine (Wine's is switched off here) comment and licence
    texts show as plain text: tags gone, entities decoded, paragraphs and
    breaks as line breaks, every line break of a plain text kept."""
    html = ("License=Licence agreement\n{\n<html><body><p><b>Licence</b></p><p>You may use <b>this</b> program "
            "&amp; its files.</p><p>There is no warranty.</p>Line one<br>Line two</body></html>\n}\n")
    plain = ("License=Licence agreement\n{\nLICENCE\n\nYou may use this program\nand its files.\n\n"
             "There is  no warranty.\n}\n")
    for name, comment, wants in (
            ("licence-html", html, ["Licence\r\n\r\nYou may use this program & its files.\r\n\r\nThere is no "
                                    "warranty.\r\n\r\nLine one\r\nLine two"]),
            ("licence-plain", plain, ["LICENCE\r\n\r\nYou may use this program\r\nand its files.\r\n\r\nThere is ",
                                      "no warranty."])):
        exe = make_sfx(name, FILES, comment=comment)
        dest = fresh(os.path.join(TMP, name + "-dest"))
        expect_driver(name, drive(exe, ["wait LICENSEDLG"] + [f"contains 101 {quote(w)}" for w in wants] +
                                  [f"shot {name}", "click 1", "wait STARTDLG", "click 1", "exit 0"],
                                  cwd=dest, shots=True))
        same_tree(name, dest, FILES)


@scenario(shots=True)
def branded():
    """qelpack -icon and -bitmap: the dialog shows the maker's picture and
    icon, and the installer still installs."""
    art = os.path.join(args.source, "docs", "examples", "branding")
    exe = make_sfx("branded", FILES, opts=["-icon", os.path.join(art, "brand.ico"), "-bitmap",
                                           os.path.join(art, "brand.bmp")],
                   comment="Title=Starlight Tools 1.0\nText\n{\nThis installs <b>Starlight Tools</b>.\n}\n")
    dest = fresh(os.path.join(TMP, "branded-dest"))
    expect_driver("branded", drive(exe, ["wait STARTDLG", 'title "Starlight Tools 1.0"', "shot branded", "click 1",
                                         "exit 0"], cwd=dest, shots=True))
    same_tree("branded", dest, FILES)


# ---- every archive kind through the dialog, against qelx ------------------------

def steps_for(password, header_password, error_expected, code):
    steps = []
    if header_password:
        steps += ["wait GETPASSWORD1", f"set 101 {quote(password)}", "click 1"]
    steps += ["wait STARTDLG", "click 1"]
    if password and not header_password:
        steps += ["wait GETPASSWORD1", f"set 101 {quote(password)}", "click 1"]
    if error_expected:
        steps += ['wait "Error"', "click 1", "wait STARTDLG", 'expect 1 "Close"', "log", "click 1"]
    return steps + [f"exit {code}"]


def qelx_reference(exe, password):
    """qelx.exe on the same file: its exit code, its lines and its files."""
    out = fresh(exe + ".qelx")
    pw = ["-p", password] if password else []
    rc, text = run([WIN_QELX, "x", "-y"] + pw + ["-o", win_path(out), win_path(exe)], wine=True)
    # qelx names itself and the archive before an error; the dialog's log does not.
    prefix = f"qelx: {win_path(exe)}: "
    lines = [l.rstrip("\r") for l in text.splitlines() if l.strip() and not l.startswith("wine:")]
    lines = [l[len(prefix):] if l.startswith(prefix) else l for l in lines]
    # Its closing summary ("Extracted N entries, ...") is the console's own.
    lines = [l for l in lines if not re.match(r"Extracted \d+ entr(y|ies), ", l)]
    return rc, lines, out


def compare_with_qelx(tag, exe, password=None, header_password=False):
    code, ref_lines, ref_dir = qelx_reference(exe, password)
    errors = [l for l in ref_lines if not l.startswith(("Extracting ", "Skipping "))]
    dest = fresh(exe + ".dest")
    rc, lines = drive(exe, steps_for(password, header_password, bool(errors), code), cwd=dest)
    fails = [l for l in lines if l.startswith("FAIL")]
    check(rc == 0 and not fails, f"{tag}: {fails or lines[-5:]} (qelx: exit {code}, {ref_lines[-4:]})")
    if errors:
        log = [l[4:] for l in lines if l.startswith("LOG ")]
        check(log == ref_lines, f"{tag}: the dialog's log {log} differs from qelx's lines {ref_lines}")
    got, want = tree(dest), tree(ref_dir)
    check(got == want, f"{tag}: files differ from qelx's: {sorted(set(got) ^ set(want)) or 'contents'}")


@scenario()
def conformance_through_dialog():
    for case in json.load(open(os.path.join(CONFORMANCE, "manifest.json"))):
        where = fresh(os.path.join(TMP, "conf-" + case["name"]))
        for vol in (case.get("volumes") or [])[1:]:
            shutil.copy(os.path.join(CONFORMANCE, vol), where)
        exe = sfx_from_archive(os.path.join(CONFORMANCE, case["archive"]), where)
        compare_with_qelx(f"conformance {case['name']}", exe, case.get("password"),
                          header_password="headers" in case["name"])


@scenario()
def archive_kinds_through_dialog():
    rnd = hashlib.sha256(b"kinds").digest() * 2048
    text = open(os.path.join(args.source, "README.md"), "rb").read()
    files = {"empty.txt": b"", "one.bin": b"\x01", "64k.bin": rnd, "text/readme.md": text * 20,
             "exe/code.exe": (b"\xe8\x10\x00\x00\x00\x90" * 5000), "deep/a/b/c.txt": text,
             "\u00dcn\u00efc\u00f6d\u00e9 \u20ac.txt": "\u00fc".encode() * 100, "emptydir/": None}
    # Volumes of 150 KB beside the stub: the first one holds the program too.
    vols = f"-v{os.path.getsize(STUB) // 1024 + 150}k"
    for name, opts, pw, hdr in (("stored", ["-m0"], None, False), ("lz", ["-m3"], None, False),
                                ("lzsolid", ["-m5", "-s"], None, False), ("ppm", ["-mc"], None, False),
                                ("filters", ["-m3"], None, False), ("enc", ["-m3", "-pSecret pass"], "Secret pass", False),
                                ("hdrenc", ["-m3", "-hpZ9x"], "Z9x", True), ("vols", ["-m0", vols], None, False),
                                ("volsext", ["-m0", "-ve", vols], None, False)):
        exe = make_sfx("kind-" + name, files, opts=opts)
        compare_with_qelx(f"kind {name}", exe, pw, hdr)


# ---- measurements (not tests: bench/sfx_dialog_bench runs them) ---------------------

def elapsed(lines, what):
    for l in lines:
        if l.startswith(f"ELAPSED {what} "):
            return int(l.split()[-2])
    return None


def drive_timed(exe, steps, cwd, desktop=True):
    cmd = [WINE_RUN, DRIVER, "--timing", "--cwd", win_path(cwd), "--steps", "; ".join(steps)]
    if desktop:
        cmd += ["--desktop", DESKTOP]
    rc, out = run(cmd + ["--", win_path(exe)], timeout=1200)
    return [l.rstrip("\r") for l in out.splitlines()]


def measure():
    exe = make_sfx("startup", FILES)
    dest = fresh(os.path.join(TMP, "startup-dest"))
    for desktop in (() if args.files != 10000 else (True, False)):
        times = []
        for i in range(6):
            lines = drive_timed(exe, ["wait STARTDLG", "click 2", "exit 255"], dest, desktop)
            if i:  # the first start warms Wine up
                times.append(elapsed(lines, "STARTDLG"))
        print(f"start to visible dialog ({'Wine desktop' if desktop else 'bare X'}): "
              f"median {sorted(times)[len(times) // 2]} ms, all {times}", flush=True)

    count = args.files
    many = {f"d{i // 100:02d}/f{i:05d}.txt": f"small file {i}\r\n".encode() * 3 for i in range(count)}
    folders = (count + 99) // 100
    exe = make_sfx("many", many, opts=["-m3"])
    for rnd in range(2):
        out = fresh(os.path.join(TMP, "many-qelx"))
        t = time.time()
        rc, _ = run([WIN_QELX, "x", "-y", "-o", win_path(out), win_path(exe)], wine=True, timeout=1200)
        qelx_s = time.time() - t
        check(rc == 0 and len(tree(out)) == count + folders, f"qelx.exe on {count} files: exit {rc}")
        print(f"{count} files: qelx.exe {qelx_s:.2f} s (whole process)", flush=True)
        out = fresh(os.path.join(TMP, "many-dialog"))
        lines = drive_timed(exe, ["wait STARTDLG", "click 1", "exit 0 1800"], out)
        click, end = elapsed(lines, "click 1"), elapsed(lines, "exit")
        check(end is not None and len(tree(out)) == count + folders, f"dialog on {count} files: {lines[-3:]}")
        if end is not None:
            dialog_s = (end - click) / 1000
            print(f"{count} files: dialog {dialog_s:.2f} s (Install to exit): {dialog_s / qelx_s:.2f}x", flush=True)


# ---- main --------------------------------------------------------------------------

def main():
    global TMP, LANG_DE
    LANG_DE = os.path.join(args.source, "docs", "lang", "de.txt")
    if args.shots:
        # The paths show in the pictures: keep them short and the same each time.
        TMP = fresh("/tmp/Setup")
    else:
        TMP = tempfile.mkdtemp(prefix="qel-gui-")
    start_display()
    try:
        # Makes the prefix when it is missing and wakes the Wine server.
        run([DRIVER, "--version"], wine=True)
        subprocess.run(["wineserver", "-p5"], env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        start_desktop()
        for name, fn, shots in ([] if args.measure else SCENARIOS):
            if args.only and name not in args.only:
                continue
            if args.shots and not shots and not args.only:
                continue
            print(f"== {name}", flush=True)
            before = len(failures)
            t = time.time()
            fn()
            print(f"   {'ok' if len(failures) == before else 'FAILED'} ({time.time() - t:.1f} s)", flush=True)
        if args.measure:
            measure()
    finally:
        stop_desktop()
        if XVFB:
            XVFB.terminate()
            XVFB.wait()
        if args.keep:
            print("gui: kept", TMP)
        else:
            subprocess.run(["chmod", "-R", "u+w", TMP])
            shutil.rmtree(TMP, ignore_errors=True)
    print(f"gui: {len(failures)} failure(s)")
    return 1 if failures else 0


TMP = None
if __name__ == "__main__":
    sys.exit(main())
