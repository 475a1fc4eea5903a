#!/usr/bin/env python3
"""qelx and qelpack against hostile input, run as a user would run them: closed
and piped standard input, links planted in the destination, names holding
control characters, bytes that are not UTF-8 or half characters, special files
among the inputs, Ctrl-C during packing. Each case states its outcome: nothing
outside the destination, no existing file changed without consent, no hang, a
warning that names what was passed over.

With --win the cases that hold on Windows run again with qelx.exe and
qelpack.exe under Wine."""
import argparse, os, pty, select, shutil, signal, stat, struct, subprocess, sys, tempfile, time, zlib

ap = argparse.ArgumentParser()
ap.add_argument("--native", required=True, help="native build dir")
ap.add_argument("--win", default="", help="Windows build dir whose programs Wine can run")
ap.add_argument("--source", required=True)
args = ap.parse_args()

NATIVE = (os.path.join(args.native, "tools", "qelx"), os.path.join(args.native, "tools", "qelpack"))
WINE_RUN = os.path.join(args.source, "scripts", "wine-run")
failures = []
TIMEOUT = 60


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


class Tools:
    def __init__(self, qelx, qelpack, wine=False):
        self.qelx, self.qelpack, self.wine = qelx, qelpack, wine
        self.tag = "wine" if wine else "native"

    def cmd(self, exe, argv):
        return ([WINE_RUN, exe] if self.wine else [exe]) + argv

    def run(self, exe, argv, cwd=None, stdin=subprocess.DEVNULL, input_bytes=None, preexec=None):
        """Returns (exit code, stdout bytes, stderr bytes); a hang is a failure."""
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            if input_bytes is not None:
                stdin = None
            try:
                p = subprocess.run(self.cmd(exe, argv), cwd=cwd, stdin=stdin, stdout=out, stderr=err, env=env,
                                   input=input_bytes, timeout=TIMEOUT, preexec_fn=preexec)
                code = p.returncode
            except subprocess.TimeoutExpired:
                code = "hang"
            out.seek(0)
            err.seek(0)
            return code, out.read(), err.read()

    def x(self, argv, **kw):
        return self.run(self.qelx, argv, **kw)

    def pack(self, argv, **kw):
        return self.run(self.qelpack, argv, **kw)


# --- archives made by hand: any name bytes, any flags --------------------------------------------

def block(kind, flags, body):
    head = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head


def entry(name, data, flags=0, directory=False, dos_time=(44 << 25) | (3 << 21) | (15 << 16)):
    if directory:
        flags |= 0x00E0
    body = struct.pack("<IIBIIBBHI", len(data), len(data), 2, zlib.crc32(data), dos_time, 29, 0x30, len(name),
                       0x10 if directory else 0x20) + name
    return block(0x74, flags, body) + data


def archive(entries):
    return b"Qel!\x1a\x07\x00" + block(0x73, 0, b"\0" * 6) + b"".join(entries) + block(0x7B, 0, b"")


def compact(narrow, units):
    """Name field with the compact Unicode form: every unit stored as two bytes."""
    enc = bytearray([0])
    for i in range(0, len(units), 4):
        group = units[i:i + 4]
        enc.append(0xAA if len(group) == 4 else (0xAA << (2 * (4 - len(group)))) & 0xFF)
        for u in group:
            enc += struct.pack("<H", u)
    return narrow + b"\0" + bytes(enc)


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fresh(path):
    if os.path.lexists(path):
        subprocess.run(["chmod", "-R", "u+rwX", path], stderr=subprocess.DEVNULL)
        shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def has_raw_controls(data):
    data = data.replace(b"\r\n", b"\n")  # Windows line ends
    return any(b < 0x20 and b != 0x0A for b in data) or b"\x7f" in data


# --- the cases -----------------------------------------------------------------------------------

def answers_from_standard_input(t, tmp):
    outside = fresh(os.path.join(tmp, "outside"))
    target = os.path.join(outside, "planted.txt")
    # Two entries of one name; the second one's data is what an attacker wants
    # read as answers: Rename, then a name outside the destination.
    evil = archive([entry(b"dup.txt", b"first"), entry(b"dup.txt", b"R\n" + target.encode() + b"\nA\nY\n" * 50)])
    write(os.path.join(tmp, "evil.qel"), evil)
    for label, kw in (("closed", {"preexec": lambda: os.close(0)}), ("piped", {"input_bytes": b"R\n" + target.encode() + b"\n"})):
        dest = fresh(os.path.join(tmp, "dest-" + label))
        code, out, err = t.x(["x", "-o", dest, os.path.join(tmp, "evil.qel")], **kw)
        check(code == 1, f"{t.tag} qelx, standard input {label}: warning exit code ({code})")
        check(read(os.path.join(dest, "dup.txt")) == b"first", f"{t.tag} qelx, standard input {label}: first file kept")
        check(not os.path.exists(target) and os.listdir(dest) == ["dup.txt"],
              f"{t.tag} qelx, standard input {label}: nothing renamed, nothing outside")
        check(b"kept the existing dup.txt" in err, f"{t.tag} qelx, standard input {label}: the kept file is named")

    # An edited file, piped answers that would say All: kept.
    src = os.path.join(tmp, "plain.qel")
    write(src, archive([entry(b"edited.txt", b"archived"), entry(b"other.txt", b"o")]))
    dest = fresh(os.path.join(tmp, "dest-edit"))
    write(os.path.join(dest, "edited.txt"), b"my edit")
    code, out, err = t.x(["x", "-o", dest, src], input_bytes=b"A\nA\nA\n")
    check(read(os.path.join(dest, "edited.txt")) == b"my edit" and code == 1,
          f"{t.tag} qelx, piped 'A': the edited file is kept ({code})")
    code, out, err = t.x(["x", "-n", "-o", dest, src], input_bytes=b"A\n")
    check(read(os.path.join(dest, "edited.txt")) == b"my edit" and err == b"", f"{t.tag} qelx -n keeps without a word")
    code, out, err = t.x(["x", "-y", "-o", dest, src], input_bytes=b"N\n")
    check(read(os.path.join(dest, "edited.txt")) == b"archived" and code == 0, f"{t.tag} qelx -y replaces ({code})")

    if not t.wine:
        # A shell loop over archives: qelx must not eat the loop's own lines.
        dest = fresh(os.path.join(tmp, "dest-loop"))
        write(os.path.join(dest, "edited.txt"), b"my edit")
        for n in ("l1", "l2", "l3"):
            write(os.path.join(tmp, "loop", n + ".qel"), archive([entry(b"edited.txt", b"x"), entry(n.encode() + b".txt", b"n")]))
        script = f'ls "{tmp}/loop/"*.qel | while read a; do "{t.qelx}" x -o "{dest}" "$a"; done'
        subprocess.run(["bash", "-c", script], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        check(sorted(os.listdir(dest)) == ["edited.txt", "l1.txt", "l2.txt", "l3.txt"]
              and read(os.path.join(dest, "edited.txt")) == b"my edit",
              f"{t.tag} qelx in a while-read loop: every archive extracted, the edited file kept")


def planted_links(t, tmp):
    # Wine shows a link to a folder as a reparse point but a link to a file
    # as the file itself: there only the folder links are tried.
    files = not t.wine
    outside = fresh(os.path.join(tmp, "outside-links"))
    os.makedirs(os.path.join(outside, "odir"))
    write(os.path.join(outside, "t.txt"), b"secret")
    os.utime(os.path.join(outside, "odir"), (1000000000, 1000000000))
    src = os.path.join(tmp, "links.qel")
    entries = [entry(b"linkdir\\new.txt", b"N"), entry(b"linkdir\\deep\\er.txt", b"E"), entry(b"linkdir", b"", directory=True)]
    if files:
        entries = [entry(b"link", b"L"), entry(b"dangling", b"D")] + entries
    write(src, archive(entries))
    for answer in ("-n", "-y"):
        dest = fresh(os.path.join(tmp, "dest-links" + answer))
        if files:
            os.symlink(os.path.join(outside, "t.txt"), os.path.join(dest, "link"))
            os.symlink(os.path.join(outside, "none.txt"), os.path.join(dest, "dangling"))
        os.symlink(os.path.join(outside, "odir"), os.path.join(dest, "linkdir"))
        code, out, err = t.x(["x", answer, "-o", dest, src])
        check(read(os.path.join(outside, "t.txt")) == b"secret" and not os.path.exists(os.path.join(outside, "none.txt")),
              f"{t.tag} qelx {answer}, planted file links: nothing written through them")
        check(os.listdir(os.path.join(outside, "odir")) == [] and os.stat(os.path.join(outside, "odir")).st_mtime == 1000000000,
              f"{t.tag} qelx {answer}, planted folder link: nothing made or touched behind it")
        sep = b"\\" if t.wine else b"/"
        check(code == 9 and b"Cannot create linkdir" + sep + b"new.txt" in err and b"Cannot create folder linkdir" in err,
              f"{t.tag} qelx {answer}, planted folder link: refused with the cannot-create message ({code}) {err!r}")
        if files:
            replaced = answer == "-y"
            check(os.path.islink(os.path.join(dest, "link")) != replaced and os.path.islink(os.path.join(dest, "dangling")) != replaced,
                  f"{t.tag} qelx {answer}: a link at a file's name is {'replaced by a new file' if replaced else 'kept'}")


def names(t, tmp):
    lone = compact(b"lone??", [ord("l"), ord("o"), ord("n"), ord("e"), 0xD800, ord("!"), 0xDFFF])
    src = os.path.join(tmp, "names.qel")
    write(src, archive([entry(b"cr\rforged line\x1b[31m\x07.txt", b"c"),
                        entry(b"PWN33\xff\xfe.txt", b"1", flags=0x200), entry(b"PWN33\xfe.dat", b"2", flags=0x200),
                        entry(lone, b"3", flags=0x200)]))
    code, out, err = t.x(["l", src])
    check(code == 0 and not has_raw_controls(out + err), f"{t.tag} qelx l: no control character reaches the terminal")
    check(b"cr\\x0Dforged line\\x1B[31m\\x07.txt" in out, f"{t.tag} qelx l: control characters shown escaped")
    dest = fresh(os.path.join(tmp, "dest-names"))
    code, out, err = t.x(["x", "-o", dest, src])
    check(code == 0 and not has_raw_controls(out + err), f"{t.tag} qelx x: status lines escaped ({code})")
    made = sorted(os.listdir(dest.encode()))
    check(b"cr_forged line_[31m_.txt" in made, f"{t.tag} qelx x: control characters become _ in the file name")
    fffd = "\ufffd".encode()
    check(b"PWN33" + fffd * 2 + b".txt" in made and b"PWN33" + fffd + b".dat" in made,
          f"{t.tag} qelx x: undecodable UTF-8 becomes U+FFFD, names are never cut")
    check(b"lone" + fffd + b"!" + fffd in made, f"{t.tag} qelx x: lone surrogates become U+FFFD")
    for n in made:
        try:
            n.decode("utf-8", "strict")
        except UnicodeDecodeError:
            check(False, f"{t.tag} qelx x: {n!r} is not valid UTF-8")
    check(len(made) == 4, f"{t.tag} qelx x: four distinct files")
    # The listing and the extraction lines show a name alike.
    code, listing, _ = t.x(["l", src])
    for line in out.splitlines():
        if line.startswith(b"Extracting "):
            check(line[len(b"Extracting "):] in listing, f"{t.tag} listing shows {line[11:]!r} as extraction does")


def passwords(t, tmp):
    src = os.path.join(tmp, "pw")
    write(os.path.join(src, "f.txt"), b"secret data")
    for switch in (["-pPass word"], ["-p", "Pass word"]):
        code, out, err = t.pack(["a", "-q"] + switch + [os.path.join(tmp, "enc.qel"), "f.txt"], cwd=src)
        check(code == 0, f"{t.tag} qelpack {switch[0]}…: password accepted ({code}) {err[-200:]!r}")
        for xs in (["-pPass word"], ["-p", "Pass word"]):
            code, out, err = t.x(["t"] + xs + [os.path.join(tmp, "enc.qel")])
            check(code == 0, f"{t.tag} qelx {xs[0]}…: archive from qelpack {switch[0]}… tests fine ({code})")
    code, out, err = t.pack(["a", "-q", "-hpPass word", os.path.join(tmp, "hdr.qel"), "f.txt"], cwd=src)
    for name in ("enc.qel", "hdr.qel"):
        code, out, err = t.x(["x", "-o", fresh(os.path.join(tmp, "dest-pw")), os.path.join(tmp, name)])
        check(code == 2 and b"a password is needed" in err and b"Wrong password" not in err,
              f"{t.tag} qelx without a password and a terminal ({name}): says a password is needed ({code}) {err!r}")
    code, out, err = t.pack(["a", "-p", os.path.join(tmp, "ask.qel"), "f.txt"], cwd=src)
    check(code == 2 and b"password is needed" in err and not os.path.exists(os.path.join(tmp, "ask.qel")),
          f"{t.tag} qelpack -p without a terminal: refused, nothing written ({code})")


def help_and_paths(t, tmp):
    for exe, name in ((t.qelx, "qelx"), (t.qelpack, "qelpack")):
        for h in ("-h", "--help"):
            code, out, err = t.run(exe, [h])
            check(code == 0 and b"usage" in out and err == b"", f"{t.tag} {name} {h}: usage on standard output, exit 0")
    src = fresh(os.path.join(tmp, "paths"))
    write(os.path.join(src, "a.txt"), b"a")
    code, out, err = t.pack(["a", "-q", "日本.qel", "a.txt"], cwd=src)
    check(code == 0 and os.path.exists(os.path.join(src, "日本.qel")), f"{t.tag} qelpack: an archive name beyond code page 1252 ({code})")
    dest = os.path.join(tmp, "目的地")
    code, out, err = t.x(["x", "-o", dest, os.path.join(src, "日本.qel")])
    check(code == 0 and read(os.path.join(dest, "a.txt")) == b"a", f"{t.tag} qelx: archive and destination beyond code page 1252 ({code})")
    os.makedirs(os.path.join(src, "adir"))
    for name in ("adir/", "adir"):
        code, out, err = t.pack(["a", "-q", name, "a.txt"], cwd=src)
        check(code == 2 and os.listdir(os.path.join(src, "adir")) == [] and not os.path.exists(os.path.join(src, "adir.qel")),
              f"{t.tag} qelpack a {name}: a folder is refused as the archive name ({code})")
    if not t.wine:
        raw = os.path.join(tmp.encode(), b"lat\xe9n")
        os.makedirs(raw, exist_ok=True)
        code, out, err = t.pack(["a", "-q", os.path.join(raw, b"arc\xff.qel"), "a.txt"], cwd=src)
        check(code == 0 and os.path.exists(os.path.join(raw, b"arc\xff.qel")), f"{t.tag} qelpack: a name that is not UTF-8 ({code})")
        code, out, err = t.x(["x", "-o", os.path.join(raw, b"out\xfe"), os.path.join(raw, b"arc\xff.qel")])
        check(code == 0 and os.path.exists(os.path.join(raw, b"out\xfe", b"a.txt")), f"{t.tag} qelx: paths that are not UTF-8 ({code})")


def folder_times(t, tmp):
    src = fresh(os.path.join(tmp, "times"))
    write(os.path.join(src, "d", "sub", "f.txt"), b"f")
    for d in ("d/sub", "d"):
        os.utime(os.path.join(src, d), (1300000000, 1300000000))
    code, out, err = t.pack(["a", "-q", os.path.join(tmp, "times.qel"), "d"], cwd=src)
    dest = fresh(os.path.join(tmp, "dest-times"))
    code, out, err = t.x(["x", "-o", dest, os.path.join(tmp, "times.qel")])
    check(code == 0 and int(os.stat(os.path.join(dest, "d")).st_mtime) == 1300000000
          and int(os.stat(os.path.join(dest, "d", "sub")).st_mtime) == 1300000000,
          f"{t.tag} qelx: folder times survive their contents ({code})")


def odd_inputs(t, tmp):
    src = fresh(os.path.join(tmp, "odd"))
    tree = os.path.join(src, "tree")
    write(os.path.join(tree, "ok.txt"), b"ok")
    write(os.path.join(tree, "sub", "s.txt"), b"s")
    os.mkfifo(os.path.join(tree, "fifo"))
    os.symlink("nowhere", os.path.join(tree, "dangling"))
    os.symlink("..", os.path.join(tree, "sub", "loop"))
    write(os.path.join(tree.encode(), b"bad\xff.txt"), b"b")
    write(os.path.join(tree, "back\\slash.txt"), b"\\")
    write(os.path.join(tree, "locked.txt"), b"l")
    os.chmod(os.path.join(tree, "locked.txt"), 0)
    subprocess.run(["chmod", "-R", "a+rX", src])
    os.chmod(os.path.join(tree, "locked.txt"), 0)
    as_user = None
    if os.geteuid() == 0:
        # Root reads any file; the unreadable file needs an ordinary user.
        os.chmod(src, 0o777)
        as_user = lambda: (os.setgid(65534), os.setuid(65534))
    arc = os.path.join(src, "odd.qel")
    code, out, err = t.pack(["a", arc, "tree"], cwd=src, preexec=as_user)
    check(code == 1 and os.path.exists(arc), f"{t.tag} qelpack, odd entries: archive written, warning exit code ({code}) {err[-300:]!r}")
    for what in (b"tree/fifo", b"tree/dangling", b"tree/sub/loop", b"tree/bad\\xFF.txt", b"tree/locked.txt",
                 b"tree/back\\slash.txt"):
        check(what in err, f"{t.tag} qelpack, odd entries: a warning names {what.decode()}")
    code, listing, _ = t.x(["l", arc])
    check(b"tree/back_slash.txt" in listing and b"tree/ok.txt" in listing and b"tree/sub/s.txt" in listing
          and b"fifo" not in listing and b"loop" not in listing, f"{t.tag} qelpack, odd entries: the rest is stored")
    code, out, err = t.pack(["a", os.path.join(src, "zero.qel"), "/dev/zero"])
    check(code == 1 and b"/dev/zero" in err and not os.path.exists(os.path.join(src, "zero.qel")),
          f"{t.tag} qelpack a x.qel /dev/zero: passed over, no archive, no hang ({code})")


def interrupted_packing(t, tmp):
    src = fresh(os.path.join(tmp, "interrupt"))
    write(os.path.join(src, "big.bin"), os.urandom(48 << 20))
    p = subprocess.Popen(t.cmd(t.qelpack, ["a", "-m5", "-v", "4m", "big.qel", "big.bin"]), cwd=src,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 30
    while time.time() < deadline and not any(n.endswith(".tmp") for n in os.listdir(src)):
        time.sleep(0.05)
    started = any(n.endswith(".tmp") for n in os.listdir(src))
    time.sleep(0.5)
    p.send_signal(signal.SIGINT)
    try:
        code = p.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        code = "hang"
    check(started and code == -signal.SIGINT and os.listdir(src) == ["big.bin"],
          f"{t.tag} qelpack, Ctrl-C while packing: no temporary file or part of an archive left ({code}, {os.listdir(src)})")


def interrupted_extraction(t, tmp):
    src = fresh(os.path.join(tmp, "xinterrupt"))
    write(os.path.join(src, "big.bin"), os.urandom(256 << 20))
    code, out, err = t.pack(["a", "-q", "-m0", "-ppw", "big.qel", "big.bin"], cwd=src)
    dest = fresh(os.path.join(tmp, "xinterrupt-dest"))
    # Natively standard error is a terminal, so a progress line is showing
    # when the interrupt comes: the shell's prompt must not land on it.
    tty = t.tag == "native"
    master, slave = pty.openpty() if tty else (None, subprocess.DEVNULL)
    p = subprocess.Popen(t.cmd(t.qelx, ["x", "-ppw", "-o", dest, os.path.join(src, "big.qel")]),
                         stdout=subprocess.DEVNULL, stderr=slave)
    seen = bytearray()

    def drain(wait):
        while tty and select.select([master], [], [], wait)[0]:
            try:
                data = os.read(master, 65536)
            except OSError:
                return
            if not data:
                return
            seen.extend(data)
    deadline = time.time() + 30
    while time.time() < deadline and not (os.listdir(dest) and (not tty or b"%" in seen)):
        drain(0.01)
        time.sleep(0.01)
    started = bool(os.listdir(dest))
    p.send_signal(signal.SIGINT)
    try:
        code = p.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        code = "hang"
    check(started and code == -signal.SIGINT and os.listdir(dest) == [],
          f"{t.tag} qelx, Ctrl-C while extracting: no partial file left ({code}, {os.listdir(dest)})")
    if tty:
        os.close(slave)
        drain(0.5)
        os.close(master)
        check(b"%" in seen and seen.endswith(b"\n"),
              f"{t.tag} qelx, Ctrl-C on a terminal: the progress line is ended ({bytes(seen[-80:])!r})")


def terminal(t, tmp):
    """Runs a tool on a terminal of its own, answering each prompt in turn."""
    def drive(argv, cwd, answers):
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(cwd)
            os.execv(argv[0], argv)
        seen = b""
        pending = list(answers)
        while True:
            r, _, _ = select.select([fd], [], [], TIMEOUT)
            if not r:
                os.kill(pid, signal.SIGKILL)
                break
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
            if pending and seen.rstrip().endswith(pending[0][0]):
                os.write(fd, pending[0][1])
                seen += b"<answered>"
                pending.pop(0)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), seen

    src = fresh(os.path.join(tmp, "tty"))
    write(os.path.join(src, "f.txt"), b"data")
    code, seen = drive([t.qelpack, "a", "-q", "-p", "t.qel", "f.txt"], src,
                       [(b"Password:", b"Typed Secret\n"), (b"Password again:", b"Typed Secret\n")])
    check(code == 0 and b"Typed Secret" not in seen and seen.count(b"Password") == 2,
          f"{t.tag} qelpack -p on a terminal: asked twice, never echoed ({code}) {seen!r}")
    code, out, err = t.x(["t", "-pTyped Secret", os.path.join(src, "t.qel")])
    check(code == 0, f"{t.tag} qelpack -p on a terminal: the typed password is the archive's ({code})")
    code, seen = drive([t.qelpack, "a", "-q", "-p", "u.qel", "f.txt"], src,
                       [(b"Password:", b"one\n"), (b"Password again:", b"two\n")])
    check(code == 2 and not os.path.exists(os.path.join(src, "u.qel")), f"{t.tag} qelpack -p: differing passwords refused ({code})")
    dest = fresh(os.path.join(tmp, "tty-dest"))
    write(os.path.join(dest, "f.txt"), b"mine")
    outside = os.path.join(tmp, "tty-outside.txt")
    code, seen = drive([t.qelx, "x", "-pTyped Secret", "-o", dest, os.path.join(src, "t.qel")], src,
                       [(b"[C]ancel:", b"r\n"), (b"New name:", ("../" * 8 + outside).encode() + b"\n")])
    made = sorted(os.listdir(dest))
    check(code == 0 and not os.path.exists(outside) and read(os.path.join(dest, "f.txt")) == b"mine" and len(made) == 2,
          f"{t.tag} qelx Rename on a terminal: the typed name stays inside the destination ({code}, {made})")


def memory(t, tmp):
    import resource
    # A limit on address space stops AddressSanitizer from starting at all;
    # the plain build runs these cases.
    with open(t.qelx, "rb") as f:
        if b"__asan_init" in f.read():
            return
    def limit(mb):
        return lambda: resource.setrlimit(resource.RLIMIT_AS, (mb << 20, mb << 20))
    src = fresh(os.path.join(tmp, "memory"))
    write(os.path.join(src, "big.bin"), os.urandom(64 << 20))
    code, out, err = t.pack(["a", "-m5", "m.qel", "big.bin"], cwd=src, preexec=limit(96))
    check(code == 8 and b"Not enough memory" in err and not [n for n in os.listdir(src) if n != "big.bin"],
          f"{t.tag} qelpack out of memory: message 107, exit code 8, nothing left ({code}) {err[-200:]!r}")
    # The least memory in which qelx lists an archive leaves no room for the
    # decoder's window that extraction needs.
    write(os.path.join(src, "small.txt"), b"small" * 1000)
    t.pack(["a", "-q", "s.qel", "small.txt"], cwd=src)
    least = None
    for mb in range(64, 2, -1):
        if t.x(["l", os.path.join(src, "s.qel")], preexec=limit(mb))[0] != 0:
            break
        least = mb
    dest = fresh(os.path.join(tmp, "memory-dest"))
    code, out, err = t.x(["x", "-o", dest, os.path.join(src, "s.qel")], preexec=limit(least or 64))
    check(code == 8 and err == b"qelx: Not enough memory\n" and os.listdir(dest) == [],
          f"{t.tag} qelx out of memory: message 107 alone, exit code 8 ({code} at {least} MB) {err!r}")


def found_files(root):
    return [os.path.relpath(os.path.join(d, n), root) for d, _, files in os.walk(root) for n in files]


def hostile_names(t, tmp):
    """Names that try to leave the destination or to reach a device: parent
    references in every spelling, drives, shares, "\\?\" and "\\.\" prefixes,
    device names with and without extensions, names ending in dots or blanks,
    colons, case-insensitive twins, over-long names. Every entry's content is
    unique: it must end up in a file inside the destination, or the entry must
    be reported as not created; it must never appear anywhere else, nor on
    the terminal (the console device)."""
    names = [
        b"..\\qhx_up1.txt", b"../qhx_up2.txt", b"a\\..\\..\\qhx_up3.txt", b"a/../../qhx_up4.txt",
        b"...\\qhx_dots3.txt", b"a\\...\\..\\qhx_dots4.txt", b".. \\qhx_dotblank.txt", b"a\\. .\\..\\qhx_dotblank2.txt",
        b"..\\..\\..\\..\\..\\..\\..\\..\\tmp\\qhx_deep.txt", b"..", b"a\\..",
        b"C:\\qhx_drive1.txt", b"C:qhx_drive2.txt", b"Z:\\tmp\\qhx_drive3.txt", b"\\qhx_root.txt", b"/qhx_root2.txt",
        b"\\\\server\\share\\qhx_unc.txt", b"\\\\?\\C:\\qhx_long.txt", b"\\\\.\\C:\\qhx_dev.txt",
        b"\\\\?\\UNC\\server\\share\\qhx_unc2.txt", b"\\\\?\\GLOBALROOT\\qhx_global.txt",
        b"CON", b"nul", b"NUL.txt", b"COM1", b"com1.log", b"LPT1", b"lpt1.tar.gz", b"AUX", b"PRN.doc",
        b"sub\\CON", b"sub\\nul.txt\\qhx_in_nul.txt", b"CONIN$", b"CONOUT$", b"CON .txt", b"nul..txt",
        b"qhx_dot.txt.", b"qhx_blank.txt ", b"qhx_both. . ", b"qhx_dir. \\qhx_in_dotdir.txt",
        b"qhx_colon:stream.txt", b"qhx_dir\\a:b", b"qhx_Case.txt", b"QHX_CASE.TXT", b"qhx_case.txt ",
        b"qhx_" + b"L" * 300 + b".txt", b"qhx_deep\\" + b"d" * 200 + b"\\" + b"e" * 200 + b"\\" + b"f" * 200 + b"\\" +
        b"g" * 200 + b"\\" + b"h" * 200 + b"\\qhx_longpath.txt",
    ]
    entries = [entry(n, b"QHX-CONTENT-%03d\n" % i) for i, n in enumerate(names)]
    box = fresh(os.path.join(tmp, "box"))
    dest = os.path.join(box, "dest")
    cwd = fresh(os.path.join(box, "cwd"))
    arc = os.path.join(box, "names.qel")
    write(arc, archive(entries))
    # Anything named qhx_ outside the destination, or a marker in a file
    # there, counts as an escape; the Wine drive C: is looked at as well.
    roots = [tmp, "/tmp"]
    if t.wine:
        roots.append(os.path.join(args.source, "build", "wineprefix64", "drive_c"))
        roots.append(os.path.join(args.source, "build", "wineprefix32", "drive_c"))
    def escapes():
        found = []
        for root in roots:
            for dirpath, dirnames, filenames in os.walk(root):
                if os.path.abspath(dirpath).startswith(os.path.abspath(dest)):
                    continue
                found += [os.path.join(dirpath, n) for n in filenames + dirnames
                          if n.lower().startswith("qhx_") and not os.path.join(dirpath, n).startswith(dest)]
        return sorted(found)
    before = escapes()
    # -y: existing files (and devices, which always exist) are replaced
    # without asking, as a silent self-extractor does.
    code, out, err = t.x(["x", "-y", "-o", dest, arc], cwd=cwd)
    if os.environ.get("QEL_HOSTILE_VERBOSE"):
        print(code, out.decode(errors="replace"), err.decode(errors="replace"), sorted(found_files(dest)))
    check(code in (0, 1, 3, 9), f"{t.tag} hostile names: the run ends by itself ({code}) {err[-300:]!r}")
    check(escapes() == before and os.listdir(cwd) == [] and not os.path.exists("/qhx_root2.txt"),
          f"{t.tag} hostile names: nothing outside the destination {sorted(set(escapes()) - set(before))}")
    check(b"QHX-CONTENT" not in out + err, f"{t.tag} hostile names: no entry written to the console")
    found = {}
    for dirpath, dirnames, filenames in os.walk(dest):
        for n in filenames:
            data = read(os.path.join(dirpath, n))
            if data.startswith(b"QHX-CONTENT-"):
                found.setdefault(int(data[12:15]), []).append(os.path.relpath(os.path.join(dirpath, n), dest))
    for i, n in enumerate(names):
        shown = n.replace(b"\\", b"/").split(b"/")[-1]
        reported = shown in err or code in (9,) and b"Cannot create" in err
        check(i in found or reported, f"{t.tag} hostile names: {n[:60]!r} extracted inside or reported "
                                      f"({found.get(i)})")


def service(name, data, extra=b"", method=0x30, unpacked=None, flags=0):
    """A service block (kind 0x7A) with its data; `extra` is the service data kept in the header."""
    unpacked = len(data) if unpacked is None else unpacked
    body = struct.pack("<IIBIIBBHI", len(data), unpacked, 2, zlib.crc32(data), 0, 29, method, len(name), 0) + name + extra
    return block(0x7A, flags, body) + data


def everyone_full_control():
    """A self-relative descriptor: owner and group Everyone, a DACL that grants
    Everyone full control (Wine shows it as the mode 0777)."""
    sid = struct.pack("<BB6sI", 1, 1, b"\0\0\0\0\0\1", 0)
    ace = struct.pack("<BBHI", 0, 0, 8 + len(sid), 0x1F01FF) + sid
    acl = struct.pack("<BBHHH", 2, 0, 8 + len(ace), 1, 0) + ace
    return struct.pack("<BBHIIII", 1, 0, 0x8004, 20, 32, 0, 44) + sid + sid + acl


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def dot_entries(t, tmp, stub=None):
    """A folder entry named "." (or with empty or "." components) is no entry:
    the destination itself never takes the archive's security descriptor or
    streams, and neither does a folder that was there before the run; a
    folder the run makes does."""
    acl = service(b"ACL", everyone_full_control())
    stm = service(b"STM", b"stream data", extra=":s".encode("utf-16-le"))
    entries = [entry(b".", b"", directory=True), acl, stm,
               entry(b"old\\.", b"", directory=True), acl,
               entry(b"old", b"", directory=True), acl,
               entry(b"new\\", b"", directory=True), acl,
               entry(b"a\\.\\\\b.txt", b"b"),
               entry(b". \\c.txt", b"c")]
    dest = fresh(os.path.join(tmp, "dest-dot"))
    os.makedirs(os.path.join(dest, "old"))
    for d in (dest, os.path.join(dest, "old")):
        os.chmod(d, 0o750)
    if stub is None:
        src = os.path.join(tmp, "dot.qel")
        write(src, archive(entries))
        code, out, err = t.x(["x", "-n", "-o", dest, src])
        what = f"{t.tag} qelx x -n"
    else:
        # The installer starts in the folder it is run from and, silent,
        # extracts there: the start folder is the destination.
        src = os.path.join(tmp, "dot-installer.exe")
        write(src, read(stub) + archive(entries))
        code, out, err = t.run(src, ["/s"], cwd=dest)
        what = f"{t.tag} self-extractor /s"
    made = sorted(found_files(dest))
    check(code == 0 and made == sorted(["a/b.txt", "c.txt"]), f"{what}, folder entry '.': the run goes on ({code}) {made} {err!r}")
    check(mode(dest) == 0o750 and mode(os.path.join(dest, "old")) == 0o750,
          f"{what}: the destination and a folder made before the run keep their permissions "
          f"({oct(mode(dest))}, {oct(mode(os.path.join(dest, 'old')))})")
    check(not [n for n in os.listdir(dest) if ":" in n], f"{what}: no stream written beside the destination")
    if t.wine:
        # A folder the run made does take its descriptor (Wine shows it in the mode).
        check(mode(os.path.join(dest, "new")) != 0o750 and mode(os.path.join(dest, "new")) & 0o007 == 0o007,
              f"{what}: a folder made by the run takes its descriptor ({oct(mode(os.path.join(dest, 'new')))})")


def colons_and_devices(t, tmp):
    """Device names followed by a colon are devices too; a colon in a name
    never reaches a stream of an existing file."""
    src = os.path.join(tmp, "colons.qel")
    write(src, archive([entry(b"COM1:x", b"qhx1"), entry(b"NUL:x", b"qhx2"), entry(b"AUX:", b"qhx3"),
                        entry(b"sub\\con:x.txt", b"qhx4"), entry(b"lpt1 :x", b"qhx5"),
                        entry(b"host.txt:evil", b"qhx6"), entry(b"after.txt", b"qhx7")]))
    dest = fresh(os.path.join(tmp, "dest-colons"))
    write(os.path.join(dest, "host.txt"), b"mine")
    code, out, err = t.x(["x", "-y", "-o", dest, src])
    made = sorted(found_files(dest))
    check(code == 0 and b"disk is full" not in err and read(os.path.join(dest, "after.txt")) == b"qhx7",
          f"{t.tag} qelx, device names with a colon: guarded, the run goes on ({code}) {made} {err!r}")
    check(read(os.path.join(dest, "host.txt")) == b"mine" and not [n for n in made if ":" in n] and len(made) == 8,
          f"{t.tag} qelx, a colon in a name: never a stream, every entry a file of its own {made}")
    check(b"qhx" not in out + err, f"{t.tag} qelx, device names with a colon: nothing written to the console")


def declared_sizes(t, tmp):
    """A comment (or other service data read into memory) is never given more
    memory than the archive can hold or than the documented cap, whatever its
    header claims; data shorter than claimed is refused, not padded."""
    cases = [("stored 1 GB", service(b"CMT", b"tiny", unpacked=1 << 30)),
             ("packed 2 GB", service(b"CMT", b"\x00" * 32, method=0x33, unpacked=(2 << 30) - 1)),
             ("stored, claims more than it holds", service(b"CMT", b"0123456789", unpacked=100)),
             ("cap plus one", service(b"CMT", b"x" * 64, method=0x33, unpacked=(4 << 20) + 1))]
    import resource
    native_plain = not t.wine and b"__asan_init" not in read(t.qelx)
    for what, cmt in cases:
        src = os.path.join(tmp, "claims.qel")
        write(src, b"Qel!\x1a\x07\x00" + block(0x73, 0, b"\0" * 6) + cmt + entry(b"f.txt", b"f") + block(0x7B, 0, b""))
        limit = (lambda: resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))) if native_plain else None
        start = time.time()
        code, out, err = t.x(["l", src], preexec=limit)
        took = time.time() - start
        check(code == 3 and b"f.txt" in out and b"memory" not in err and took < 10,
              f"{t.tag} qelx l, comment {what}: refused without the memory it claims ({code}, {took:.1f} s) {err!r}")
        dest = fresh(os.path.join(tmp, "dest-claims"))
        code, out, err = t.x(["x", "-o", dest, src], preexec=limit)
        check(code == 0 and read(os.path.join(dest, "f.txt")) == b"f",
              f"{t.tag} qelx x, comment {what}: the files are extracted ({code}) {err!r}")
    # A comment of the cap's size is read whole.
    text = b"Title=big\r\n" + b"x" * ((4 << 20) - 11)
    src = os.path.join(tmp, "cap.qel")
    write(src, b"Qel!\x1a\x07\x00" + block(0x73, 0, b"\0" * 6) + service(b"CMT", text) + block(0x7B, 0, b""))
    code, out, err = t.x(["l", src])
    check(code == 0 and b"Title=big" in out, f"{t.tag} qelx l: a comment of exactly 4 MB is shown ({code}) {err[-200:]!r}")


def volume_number_from_name(t, tmp):
    """The next volume's number comes from the file name, never from a folder."""
    main = block(0x73, 0x0011, b"\0" * 6)  # a volume of a numbered set
    for d, names in (("d1", [b"first.txt"]), ("d2", [b"stolen.txt"]), ("d3", [b"stolen3.txt"])):
        write(os.path.join(tmp, d, "setup.qel"),
              b"Qel!\x1a\x07\x00" + main + b"".join(entry(n, n) for n in names) + block(0x7B, 0x0001, b""))
    dest = fresh(os.path.join(tmp, "dest-volumes"))
    code, out, err = t.x(["x", "-o", dest, os.path.join(tmp, "d1", "setup.qel")])
    check(code == 1 and os.listdir(dest) == ["first.txt"] and b"d2" not in out + err,
          f"{t.tag} qelx, a volume whose file name has no digit: no volume taken from another folder "
          f"({code}) {os.listdir(dest)} {err!r}")


def switches_end(t, tmp):
    src = fresh(os.path.join(tmp, "dashes"))
    write(os.path.join(src, "a.txt"), b"a")
    code, out, err = t.pack(["a", "-q", "--", "-h.qel", "a.txt"], cwd=src)
    check(code == 0 and os.path.exists(os.path.join(src, "-h.qel")), f"{t.tag} qelpack a -- -h.qel: an archive named -h.qel ({code}) {out[:80]!r}")
    os.rename(os.path.join(src, "-h.qel"), os.path.join(src, "-h"))
    code, out, err = t.x(["l", "--", "-h"], cwd=src)
    check(code == 0 and b"usage" not in out and b"a.txt" in out, f"{t.tag} qelx l -- -h: lists the archive named -h ({code})")
    code, out, err = t.x(["x", "-o", "out", "--", "--help"], cwd=src)
    check(code == 6 and b"usage" not in out + err, f"{t.tag} qelx x -- --help: an archive name, not a switch ({code})")


def unconvertible_names(t, tmp):
    """A name whose characters the code page lacks is shown as written: full-width
    dots and backslash are never shown (nor used) as real ones."""
    wide = "\uff0e\uff0e\uff3cqhx_fw.txt"
    src = os.path.join(tmp, "fullwidth.qel")
    write(src, archive([entry(wide.encode("utf-8"), b"fw", flags=0x200),
                        entry(compact(b"..\\qhx_c.txt", [0xFF0E, 0xFF0E, 0xFF3C] + [ord(c) for c in "qhx_c.txt"]), b"c",
                              flags=0x200)]))
    dest = fresh(os.path.join(tmp, "dest-fullwidth"))
    code, out, err = t.x(["x", "-o", dest, src])
    made = sorted(os.listdir(dest))
    check(code == 0 and made == sorted([wide, "\uff0e\uff0e\uff3cqhx_c.txt"]), f"{t.tag} qelx x: full-width names written as they are ({code}) {made}")
    code, listing, _ = t.x(["l", src])
    shown = [wide.encode()] if not t.wine else [b"\\uFF0E\\uFF0E\\uFF3Cqhx_fw.txt"]
    for text, label in ((out, "x"), (listing, "l")):
        check(b"..\\qhx" not in text and b"../qhx" not in text and all(s in text for s in shown),
              f"{t.tag} qelx {label}: a full-width name is shown as written {text!r}")


def installer_dot_entries(t, tmp):
    stub = os.path.join(args.win, "src", "app", "qelsfx64.exe")
    if not os.path.exists(stub):
        stub = os.path.join(args.win, "src", "app", "qelsfx.exe")
    dot_entries(t, tmp, stub=stub)


def main():
    suites = [(Tools(*NATIVE), [answers_from_standard_input, planted_links, names, passwords, help_and_paths,
                                folder_times, odd_inputs, interrupted_packing, interrupted_extraction, terminal,
                                memory, hostile_names, dot_entries, colons_and_devices, declared_sizes,
                                volume_number_from_name, switches_end, unconvertible_names])]
    if args.win:
        win = Tools(os.path.join(args.win, "tools", "qelx.exe"), os.path.join(args.win, "tools", "qelpack.exe"), wine=True)
        suites.append((win, [answers_from_standard_input, planted_links, names, passwords, help_and_paths,
                             folder_times, hostile_names, dot_entries, colons_and_devices, declared_sizes,
                             volume_number_from_name, switches_end, unconvertible_names, installer_dot_entries]))
    tmp = tempfile.mkdtemp(prefix="qel-hostile-")
    os.chmod(tmp, 0o755)
    try:
        for tools, cases in suites:
            for case in cases:
                # QEL_HOSTILE_ONLY=name,name runs just those cases (while working on one).
                only = os.environ.get("QEL_HOSTILE_ONLY")
                if only and case.__name__ not in only.split(","):
                    continue
                work = fresh(os.path.join(tmp, tools.tag + "-" + case.__name__))
                os.chmod(work, 0o777)
                case(tools, work)
    finally:
        subprocess.run(["chmod", "-R", "u+rwX", tmp], stderr=subprocess.DEVNULL)
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"hostile: {len(failures)} failure(s)")
    return 1 if failures else 0


sys.exit(main())
