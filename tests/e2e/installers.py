#!/usr/bin/env python3
"""What people who build installers rely on, on a real folder (a generated tree
of a few thousand files of mixed kinds, some large):

- reproducible output: two runs of qelpack give the same bytes (archive, self-
  extractor, volume set), with or without a terminal;
- progress on standard error only when it is a terminal and not with -q, and a
  summary line from qelx;
- the listing: flags, methods and comment as text, and as JSON that Python's
  json module reads back with every name intact;
- every documented switch accepted (the tables in docs/qelpack.md and
  docs/qelx.md are read, so a switch documented but not tried fails here),
  unknown switches and missing arguments refused with exit code 2 and the
  usage line;
- -icon and -bitmap read back by an independent PE reader (python3-pefile);
- code signing through osslsigncode: a test certificate made with openssl, the
  signature verifies, the signed self-extractor extracts under Wine exactly as
  the unsigned one, qelx reads it, a byte changed after signing fails the check.
  Skipped, saying why, without osslsigncode, openssl or a Windows build."""
import argparse, json, os, pty, random, re, shutil, subprocess, sys, tempfile, threading, time

ap = argparse.ArgumentParser()
ap.add_argument("--native", required=True, help="native build dir")
ap.add_argument("--win", default="", help="Windows build dir whose programs Wine can run")
ap.add_argument("--source", required=True)
ap.add_argument("--only", nargs="*", help="run only the parts whose names start so (reproducible, qelx, listing, switches, signing, rights, look)")
args = ap.parse_args()

QELX = os.path.join(args.native, "tools", "qelx")
QELPACK = os.path.join(args.native, "tools", "qelpack")
WINE_RUN = os.path.join(args.source, "scripts", "wine-run")
STUB = ""
if args.win:
    # The 64-bit build names its stub qelsfx64.exe (a 32-bit build never has that name).
    STUB = os.path.join(args.win, "src", "app", "qelsfx64.exe")
    if not os.path.exists(STUB):
        STUB = os.path.join(args.win, "src", "app", "qelsfx.exe")
    if not os.path.exists(STUB):
        sys.exit(f"installers: {args.win} lacks src/app/qelsfx(64).exe; build that preset first")
ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
TIMEOUT = 300
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def run(cmd, cwd=None, env=None, timeout=TIMEOUT):
    """(exit code, stdout, stderr) with both going to files, never a terminal."""
    t0 = time.time()
    try:
        return run_(cmd, cwd, env, timeout)
    finally:
        if os.environ.get("QEL_TIMES"):
            print(f"   {time.time() - t0:5.1f} s {' '.join(map(str, cmd))[:150]}", flush=True)


def run_(cmd, cwd, env, timeout):
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env or ENV,
                               timeout=timeout)
        except subprocess.TimeoutExpired:
            return "hang", b"", b""
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read(), err.read()


def run_tty(cmd, cwd=None):
    """(exit code, stdout, what reached the terminal): standard error is a
    pseudo-terminal, standard output a file, standard input closed."""
    master, slave = pty.openpty()
    seen = bytearray()

    def drain():
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:
                return
            if not data:
                return
            seen.extend(data)

    reader = threading.Thread(target=drain)
    reader.start()
    with tempfile.TemporaryFile() as out:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=slave, env=ENV,
                           timeout=TIMEOUT)
        os.close(slave)
        reader.join(timeout=10)
        os.close(master)
        out.seek(0)
        return p.returncode, out.read(), bytes(seen)


def wine(cmd, cwd=None):
    # A dialog waiting for a person would wait for ever.
    return run([WINE_RUN] + cmd, cwd=cwd, timeout=120)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


# Names that need escaping in JSON or are beyond ASCII.
ODD_NAMES = ['quo"te\'s.txt', "back`tick & amp.txt", "ünïcödé €.txt", "日本語.txt", "emoji 😀.txt",
             "ctl\x01char.txt", "tab\tname.txt"]


def make_tree(root):
    """A few thousand files: source-like text, records, random and zero-filled
    binaries, an executable, empty files and folders, odd names, and a few
    large ones. Returns {relative path: bytes} and the set of folders."""
    rnd = random.Random(20261213)
    words = read(os.path.join(args.source, "README.md")).split()
    files, dirs = {}, set()

    def put(rel, data):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        files[rel] = data
        d = os.path.dirname(rel)
        while d:
            dirs.add(d)
            d = os.path.dirname(d)

    def text(n):
        return b" ".join(rnd.choice(words) for _ in range(n)) + b"\n"

    for i in range(2600):
        folder = f"proj/mod{i % 37:02d}/sub{i % 5}"
        kind = i % 6
        if kind in (0, 1, 2):
            put(f"{folder}/file{i:04d}.txt", text(rnd.randint(5, 200)))
        elif kind == 3:
            put(f"{folder}/rec{i:04d}.csv", b"".join(b"%d,%d,%s\n" % (i, j, rnd.choice(words)) for j in range(40)))
        elif kind == 4:
            put(f"{folder}/blob{i:04d}.bin", rnd.randbytes(rnd.randint(0, 3000)))
        else:
            put(f"{folder}/empty{i:04d}.dat", b"")
    for name in ODD_NAMES:
        put(f"names/{name}", name.encode() * 3)
    put("large/text.log", b"".join(text(60) for _ in range(6000)))             # ~1 MB, packs well
    put("large/random.bin", rnd.randbytes(600 << 10))                          # does not pack
    put("large/zeros.img", bytes(3 << 20))                                     # packs to nothing
    put("large/program.exe", read(QELPACK)[: 1 << 20])                         # machine code
    for d in ("empty/one", "empty/two/three"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
        dirs.update({"empty", d, os.path.dirname(d)})
    dirs.discard("")
    return files, dirs


def same_tree(out, files, dirs, tag):
    found_files, found_dirs = {}, set()
    for base, ds, fs in os.walk(out):
        for d in ds:
            found_dirs.add(os.path.relpath(os.path.join(base, d), out))
        for f in fs:
            found_files[os.path.relpath(os.path.join(base, f), out)] = read(os.path.join(base, f))
    # The control character of one name becomes "_" on extraction.
    expected = {k.replace("\x01", "_").replace("\t", "_"): v for k, v in files.items()}
    check(found_files.keys() == expected.keys(),
          f"{tag}: the same files ({sorted(set(found_files) ^ set(expected))[:5]})")
    check(all(found_files.get(k) == v for k, v in expected.items()), f"{tag}: every file's bytes")
    check(dirs <= found_dirs, f"{tag}: every folder, the empty ones too ({sorted(dirs - found_dirs)[:5]})")


def volumes(folder, stem):
    return sorted(f for f in os.listdir(folder) if f.startswith(stem + "."))


# ---------------------------------------------------------------- reproducible


def reproducible_and_progress(tmp, src):
    """Three runs of the same command: into a pipe, on a terminal, on a
    terminal with -q. The bytes are the same each time (the moment of packing,
    the terminal and the access times that reading moves change nothing);
    the progress line shows only in the second."""
    comment = os.path.join(tmp, "script.txt")
    with open(comment, "w") as f:
        f.write("; the installer's script\nTitle=Reproducible\nText=Ünïcödé comment\n")
    outs = []
    for i, mode in enumerate(("pipe", "tty", "tty -q")):
        archive = os.path.join(tmp, f"repro{i}.qel")
        cmd = [QELPACK, "a", "-m3", "-s", "-z", comment] + (["-q"] if "-q" in mode else []) + [archive, "."]
        if i == 1:
            time.sleep(2.1)  # a new two-second step of the clock: a packing time would show
        code, out, err = (run_tty if mode.startswith("tty") else run)(cmd, cwd=src)
        check(code == 0, f"qelpack ({mode}): exit {code} {err[-300:]!r}")
        check(b"\r" not in out, f"qelpack ({mode}): standard output holds no progress")
        if mode == "pipe":
            check(b"\r" not in err and b"%" not in err, f"qelpack into a pipe: no progress line ({err[:200]!r})")
            check(out.count(b"\nAdding    ") >= len(os.listdir(src)), "qelpack: the Adding lines as before")
        elif mode == "tty":
            check(b"\r" in err and re.search(rb"\d+%  [\d.]+ [KMG]?B", err) is not None and b"/s  " in err,
                  f"qelpack on a terminal: progress with percentage, bytes and speed ({err[:160]!r})")
            check(b"large/" in err, "qelpack on a terminal: the progress line names the file at work")
            check(err.endswith(b"\r") and err.rstrip(b"\r ").rfind(b"\r") >= 0,
                  f"qelpack on a terminal: the line is cleared at the end ({err[-80:]!r})")
        else:
            check(err == b"", f"qelpack -q on a terminal: nothing on it ({err[:200]!r})")
        outs.append(read(archive))
    check(outs[0] == outs[1] == outs[2], "qelpack: three runs over the same folder give the same archive bytes")

    # A self-extractor in volumes, twice.
    if STUB:
        made = []
        for i in range(2):
            folder = fresh(os.path.join(tmp, f"sfxvol{i}"))
            code, out, err = run([QELPACK, "a", "-q", "-m1", "-v1m", "-sfx", STUB,
                                  os.path.join(folder, "setup.exe"), "."], cwd=src)
            check(code == 0, f"qelpack -sfx -v: exit {code} {err[-300:]!r}")
            made.append({n: read(os.path.join(folder, n)) for n in volumes(folder, "setup")})
        check(len(made[0]) > 2 and made[0] == made[1],
              f"qelpack -sfx -v2m: two runs give the same {len(made[0])} volumes byte for byte")

    # Encrypted: only the salts (and the padding) differ; each run opens.
    encrypted = []
    for i in range(2):
        archive = os.path.join(tmp, f"enc{i}.qel")
        code, out, err = run([QELPACK, "a", "-q", "-m1", "-pSecret", archive, "proj/mod00"], cwd=src)
        encrypted.append(read(archive))
        code, out, err = run([QELX, "t", "-q", "-pSecret", archive])
        check(code == 0, f"encrypted run {i}: tests fine ({code})")
    check(encrypted[0] != encrypted[1] and len(encrypted[0]) == len(encrypted[1]),
          "qelpack -p: two runs differ (fresh salts) but not in length")
    return os.path.join(tmp, "repro0.qel")


def qelx_progress(tmp, archive, files, dirs):
    out = fresh(os.path.join(tmp, "x-pipe"))
    code, stdout, err = run([QELX, "x", "-o", out, archive])
    check(code == 0, f"qelx x into a pipe: exit {code} {err[-300:]!r}")
    check(b"\r" not in stdout + err, "qelx x into a pipe: no progress line")
    last = stdout.rstrip(b"\n").split(b"\n")[-1]
    total = sum(len(v) for v in files.values())
    m = re.fullmatch(rb"Extracted (\d+) entries, (\d+) bytes \([\d.]+ [KMG]?B\) in [\d.]+ s", last)
    check(m is not None and int(m.group(1)) == len(files) + len(dirs) and int(m.group(2)) == total,
          f"qelx x: the summary line counts every entry and byte ({last!r}, {len(files) + len(dirs)}, {total})")
    same_tree(out, files, dirs, "qelx x")

    code, stdout, err = run_tty([QELX, "t", archive])
    check(code == 0 and b"\r" in err and re.search(rb"\d+%", err) is not None,
          f"qelx t on a terminal: progress line ({code}, {err[:160]!r})")
    check(err.endswith(b"\r") and b"\r" not in stdout, "qelx t on a terminal: line cleared, standard output clean")
    check(stdout.rstrip(b"\n").split(b"\n")[-1].startswith(b"Tested "), "qelx t: summary line")
    code, stdout, err = run_tty([QELX, "t", "-q", archive])
    check(code == 0 and err == b"" and stdout == b"", f"qelx t -q on a terminal: silent ({err[:100]!r} {stdout[:100]!r})")


# ---------------------------------------------------------------- listing


def listing(tmp, src, archive, files, dirs):
    code, out, err = run([QELX, "l", archive])
    text = out.decode("utf-8", "replace")
    check(code == 0, f"qelx l: exit {code}")
    check("Flags: solid" in text and "Comment:\n  ; the installer's script\n  Title=Reproducible\n" in text
          and "Ünïcödé comment" in text, "qelx l: the archive's flags and its comment")
    line = next((l for l in text.splitlines() if l.endswith(" large/random.bin")), "")
    check(re.search(r" m3s? +large/random.bin$", line) is not None, f"qelx l: method shown ({line!r})")
    check("ctl\\x01char.txt" in text, "qelx l: a control character in a name shown escaped")

    code, out, err = run([QELX, "l", "--json", archive])
    check(code == 0 and err == b"", f"qelx l --json: exit {code} {err[:200]!r}")
    try:
        doc = json.loads(out.decode("ascii"))
    except (ValueError, UnicodeDecodeError) as e:
        check(False, f"qelx l --json: valid ASCII JSON ({e})")
        return
    entries = {e["name"]: e for e in doc["entries"]}
    check(set(entries) == set(files) | dirs,
          f"qelx l --json: every name exactly, odd ones included ({sorted(set(entries) ^ (set(files) | dirs))[:6]})")
    check(doc["solid"] is True and doc["encryptedHeaders"] is False and doc["volume"] is False
          and doc["comment"].startswith("; the installer's script\n"), "qelx l --json: archive flags and comment")
    check(all(entries[n]["size"] == len(files[n]) and not entries[n]["directory"] for n in files)
          and all(entries[d]["directory"] for d in dirs), "qelx l --json: sizes and folders")
    check(all(e["method"] == (0 if e["directory"] or e["size"] == 0 else 3) for e in entries.values()),
          "qelx l --json: method 3 for files, 0 for folders and empty files")
    packed = [e for e in entries.values() if not e["directory"] and e["size"] > 0]
    check(sum(1 for e in packed if e["solid"]) == len(packed) - 1, "qelx l --json: every packed file but the first is solid")
    check(doc["files"] == len(files) and doc["size"] == sum(map(len, files.values())), "qelx l --json: totals")

    enc = os.path.join(tmp, "names-enc.qel")
    code, out, err = run([QELPACK, "a", "-q", "-m0", "-pPw", enc, "names"], cwd=src)
    code, out, err = run([QELX, "l", "--json", enc])
    doc = json.loads(out)
    check(doc["comment"] is None and all(e["encrypted"] and e["method"] == 0 for e in doc["entries"] if not e["directory"]),
          "qelx l --json: no comment is null; stored encrypted entries say so")
    code, out, err = run([QELX, "l", enc])
    check(all(l.split()[5].endswith("*") for l in out.decode().splitlines() if "names/" in l and " m0 " in l),
          "qelx l: encrypted entries marked * in Attr")


# ---------------------------------------------------------------- switches


def documented_switches(name):
    """The switches of the reference's switch table (first column)."""
    doc = read(os.path.join(args.source, "docs", name)).decode()
    found = set()
    for line in doc.splitlines():
        if line.startswith("| `-"):
            cell = line.split("|")[1]
            found.update(re.findall(r"`(-[^` ]+)", cell))
    return found


def switches(tmp, src):
    small = fresh(os.path.join(tmp, "small"))
    for rel, data in (("a.txt", b"alpha " * 500), ("d/b.bin", bytes(range(256)) * 40), ("d/e/c.txt", b"c")):
        os.makedirs(os.path.dirname(os.path.join(small, rel)), exist_ok=True)
        with open(os.path.join(small, rel), "wb") as f:
            f.write(data)
    script = os.path.join(tmp, "small-script.txt")
    with open(script, "w") as f:
        f.write("Title=Small\n")
    pwfile = os.path.join(tmp, "pw.txt")
    lang = os.path.join(args.source, "docs", "lang", "de.txt")
    out = os.path.join(tmp, "sw")
    # Every documented qelpack switch with a run that must succeed; None: how
    # it is checked elsewhere (or why it cannot run here).
    stub_or_skip = (lambda argv: argv if STUB else None)
    pack_cases = {
        "-m0": ["-m0"], "-m5": ["-m5"], "-mc": ["-mc"], "-mc[ORDER[:MB]]": ["-mc8:32"], "-mf-": ["-mf-"],
        "-mtN": ["-m5", "-mt3"],
        "-s": ["-s"], "-r-": ["-r-"], "-ep1": ["-ep1"], "-z": ["-z", script], "-sfx": stub_or_skip(["-sfx", STUB]),
        "-lang": stub_or_skip(["-sfx", STUB, "-lang", lang]), "-admin": stub_or_skip(["-sfx", STUB, "-admin"]),
        "-admin:highest": stub_or_skip(["-sfx", STUB, "-admin:highest"]),
        "-icon": stub_or_skip(["-sfx", STUB, "-icon", BRAND_ICO]), "-bitmap": stub_or_skip(["-sfx", STUB, "-bitmap", BRAND_BMP]), "-p": ["-p", "pass word"], "-hp": ["-hpSecret"],
        "-cv29": ["-cv29", "-pX"], "-cv36": ["-cv36", "-pX"], "-v": ["-v", "4k"], "-vn": ["-vn", "-v4k"],
        "-ve": ["-ve", "-v4k"], "-utf8": ["-utf8"], "-ts-": ["-ts-"], "-tc-": ["-tc-"], "-ta": ["-ta"],
        "-ta-": ["-ta-"], "-q": ["-q"], "--": ["--"], "-h": None, "--help": None,
        "-acl": None, "-ads": None,  # qelpack.exe only: refused here, see below
        "-sign": None, "-signpass": None, "-tsa": None,  # signing(); -tsa needs a server
    }
    documented = documented_switches("qelpack.md")
    check(documented and documented <= set(pack_cases) | {"-m0", "-m5"} | {f"-m{i}" for i in range(6)},
          f"every switch of docs/qelpack.md has a case here ({sorted(documented - set(pack_cases))})")
    for switch, extra in pack_cases.items():
        if extra is None:
            continue
        if switch == "--":
            argv = ["a", out + ".qel", "--", "-dash.txt"]
            with open(os.path.join(small, "-dash.txt"), "wb") as f:
                f.write(b"dash")
        else:
            argv = ["a"] + extra + [out + (".exe" if "-sfx" in extra else ".qel"), "."]
        for f in os.listdir(tmp):
            if f.startswith("sw."):
                os.remove(os.path.join(tmp, f))
        code, stdout, err = run([QELPACK] + argv, cwd=small)
        check(code == 0, f"qelpack {' '.join(extra)}: accepted ({code} {err[-200:]!r})")
        first = next((os.path.join(tmp, f) for f in sorted(os.listdir(tmp)) if f.startswith("sw.")), None)
        pw = [a for a in extra if a.startswith("-p") or a.startswith("-hp")]
        pw = ["-pSecret"] if "-hpSecret" in pw else ["-pX"] if "-pX" in pw else ["-p", "pass word"] if pw else []
        if first and switch != "-v" and switch not in ("-vn", "-ve"):
            code, stdout, err = run([QELX, "t", "-q"] + pw + [first])
            check(code == 0, f"qelx t after qelpack {' '.join(extra)}: {code} {err[-200:]!r}")
    for switch in ("-h", "--help"):
        for tool in (QELPACK, QELX):
            code, stdout, err = run([tool, switch])
            check(code == 0 and stdout.startswith(b"usage: ") and err == b"", f"{os.path.basename(tool)} {switch}: usage, exit 0")
    for switch in ("-acl", "-ads"):
        code, stdout, err = run([QELPACK, "a", switch, out + ".qel", "."], cwd=small)
        check(code == 2 and b"qelpack.exe" in err, f"qelpack {switch} on Linux: refused, naming qelpack.exe ({code})")

    archive = os.path.join(tmp, "small.qel")
    run([QELPACK, "a", "-q", "-pPw", archive, "."], cwd=small)
    dest = os.path.join(tmp, "small-x")
    x_cases = {
        "-o": ["x", "-o", dest, "-pPw"], "-y": ["x", "-y", "-o", dest, "-pPw"], "-n": ["x", "-n", "-o", dest, "-pPw"],
        "-p": ["t", "-p", "Pw"], "-q": ["t", "-q", "-pPw"], "--json": ["l", "--json"], "--": ["t", "-pPw", "--"],
        "-h": None, "--help": None,
    }
    documented = documented_switches("qelx.md")
    check(documented and documented <= set(x_cases),
          f"every switch of docs/qelx.md has a case here ({sorted(documented - set(x_cases))})")
    for switch, argv in x_cases.items():
        if argv is None:
            continue
        code, stdout, err = run([QELX] + argv + [archive])
        check(code == 0, f"qelx {' '.join(argv)}: accepted ({code} {err[-200:]!r})")

    # Refused: the message, the usage line, exit code 2, nothing written.
    refused = [
        (QELPACK, ["a", "-bogus", out + ".qel", "."], b"unknown switch -bogus"),
        (QELPACK, ["a", "-m9", out + ".qel", "."], b"unknown switch -m9"),
        (QELPACK, ["a", "-mt0", out + ".qel", "."], b"threads must be 1 to 64"),
        (QELPACK, ["a", out + ".qel", ".", "-z"], b"-z needs"),
        (QELPACK, ["a", out + ".qel", ".", "-sfx"], b"-sfx needs"),
        (QELPACK, ["a", out + ".qel", ".", "-v"], b"volume size"),
        (QELPACK, ["a", "-sign", "cert.pem"], b"-sign needs"),
        (QELPACK, ["a", "-sign", "c", "k", out + ".qel", "."], b"-sign signs a self-extractor"),
        (QELPACK, ["a", "-tsa", "http://x", out + ".qel", "."], b"go with -sign"),
        (QELPACK, ["a", out + ".qel"], b"no files"),
        (QELPACK, ["x", out + ".qel", "."], b"the only command"),
        (QELPACK, [], b"no command"),
        (QELX, [], b"no command"),
        (QELX, ["q", archive], b"the command is"),
        (QELX, ["x", archive, "-o"], b"-o needs"),
        (QELX, ["t", archive, "-p"], b"-p needs"),
        (QELX, ["t", "--bogus", archive], b"unknown switch --bogus"),
        (QELX, ["t", "-hpSecret", archive], b"unknown switch -hp..."),
        (QELX, ["t", "--json", archive], b"--json is for l only"),
        (QELX, ["t"], b"no archive"),
    ]
    for tool, argv, why in refused:
        for f in os.listdir(tmp):
            if f.startswith("sw."):
                os.remove(os.path.join(tmp, f))
        name = os.path.basename(tool)
        code, stdout, err = run([tool] + argv, cwd=small)
        check(code == 2 and why in err and f"usage: {name} ".encode() in err and b"Secret" not in err
              and not any(f.startswith("sw.") for f in os.listdir(tmp)),
              f"{name} {' '.join(argv)}: refused with exit 2, the reason and the usage line ({code} {err[:200]!r})")


# ---------------------------------------------------------------- signing


def signing(tmp, src, files, dirs):
    missing = [t for t in ("osslsigncode", "openssl") if shutil.which(t) is None]
    if not STUB or missing:
        print(f"SKIP signing: {'no Windows build (--win)' if not STUB else 'not installed: ' + ', '.join(missing)}",
              flush=True)
        return
    keys = fresh(os.path.join(tmp, "keys"))
    cert, key = os.path.join(keys, "cert.pem"), os.path.join(keys, "key.pem")
    code, out, err = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                          "-subj", "/CN=qelsfx test signer", "-keyout", key, "-out", cert])
    check(code == 0, f"openssl: a test certificate ({err[-200:]!r})")
    # The same key under a password, given through a file.
    enc_key, pw_file = os.path.join(keys, "key-enc.pem"), os.path.join(keys, "pass.txt")
    with open(pw_file, "w") as f:
        f.write("key pass phrase\n")
    run(["openssl", "pkey", "-in", key, "-aes256", "-passout", f"file:{pw_file}", "-out", enc_key])

    def verify(path):
        code, out, err = run(["osslsigncode", "verify", "-CAfile", cert, "-in", path])
        return code == 0 and b"Signature verification: ok" in out, out + err

    # A part of the tree, so that Wine has a few hundred files to make, not thousands.
    # (Not names/: characters Windows refuses in names would end in the
    # self-extractor's error dialog, which waits for a person.)
    parts = ["proj/mod00", "proj/mod01", "large", "empty"]
    sub_files = {k: v for k, v in files.items() if any(k.startswith(p + "/") for p in parts)}
    sub_dirs = {d for d in dirs if any(d == p or d.startswith(p + "/") for p in parts)} | {"proj"}
    base = src
    unsigned, signed = os.path.join(tmp, "plain-setup.exe"), os.path.join(tmp, "signed-setup.exe")
    code, out, err = run([QELPACK, "a", "-q", "-m3", "-s", "-sfx", STUB, unsigned] + parts, cwd=base)
    check(code == 0, f"qelpack -sfx: exit {code}")
    code, out, err = run([QELPACK, "a", "-m3", "-s", "-sfx", STUB, "-sign", cert, key, signed] + parts, cwd=base)
    check(code == 0 and b"Created   " in out, f"qelpack -sign: exit {code} {err[-300:]!r}")
    check(b"Succeeded" not in out, "qelpack -sign: osslsigncode's chatter stays off standard output")
    ok, log = verify(signed)
    check(ok, f"osslsigncode verify: the signed self-extractor passes ({log[-300:]!r})")
    check(not verify(unsigned)[0], "osslsigncode verify: the unsigned one has no signature")
    plain, sig = read(unsigned), read(signed)
    check(len(sig) > len(plain) + 500, "the signature is appended")

    code, out, err = run([QELX, "t", signed])
    check(code == 0 and b"with errors" not in out, f"qelx t on the signed file: {code} {err[-200:]!r}")
    code, out, err = run([QELX, "l", "--json", signed])
    check(code == 0 and json.loads(out)["files"] == len(sub_files), "qelx l on the signed file: every entry")

    # A byte changed after signing: in the archive, and in the signature's own area.
    for where, offset in (("archive", len(plain) - 3000), ("end block", len(plain) - 2)):
        tampered = os.path.join(tmp, f"tampered-{where.replace(' ', '-')}.exe")
        data = bytearray(sig)
        data[offset] ^= 0x40
        with open(tampered, "wb") as f:
            f.write(data)
        check(not verify(tampered)[0], f"osslsigncode verify: a byte changed in the {where} fails")

    # Encrypted key, password from a file; a volume set signs its first volume.
    folder = fresh(os.path.join(tmp, "signed-vols"))
    code, out, err = run([QELPACK, "a", "-q", "-m1", "-v1m", "-sfx", STUB, "-sign", cert, enc_key, "-signpass", pw_file,
                          os.path.join(folder, "setup.exe")] + parts, cwd=base)
    check(code == 0 and b"key pass phrase" not in out + err, f"qelpack -sign with -signpass: exit {code} {err[-300:]!r}")
    names = volumes(folder, "setup")
    check(len(names) > 1 and names[0].endswith(".exe"), f"a volume set ({names})")
    if names:
        ok, log = verify(os.path.join(folder, names[0]))
        check(ok, f"the first volume, the program, is signed ({log[-200:]!r})")
        code, out, err = run([QELX, "t", "-q", os.path.join(folder, names[0])])
        check(code == 0, f"qelx t over the signed volume set ({code} {err[-200:]!r})")

    # A bad key: the message, exit 2, nothing written.
    bad = os.path.join(tmp, "bad-setup.exe")
    code, out, err = run([QELPACK, "a", "-q", "-sfx", STUB, "-sign", cert, pw_file, bad] + parts, cwd=base)
    check(code == 2 and b"signing failed" in err and not os.path.exists(bad)
          and not [f for f in os.listdir(tmp) if f.startswith("bad-setup")],
          f"qelpack -sign with a file that is no key: refused, nothing left ({code} {err[-200:]!r})")
    # Without osslsigncode on the PATH: said before packing, nothing written.
    code, out, err = run([QELPACK, "a", "-sfx", STUB, "-sign", cert, key, bad] + parts, cwd=base,
                         env=dict(ENV, PATH=os.path.join(tmp, "no-such-folder")))
    check(code == 2 and b"osslsigncode" in err and b"not installed" in err and b"Adding" not in out
          and not os.path.exists(bad), f"qelpack -sign without osslsigncode: says so, writes nothing ({err[-200:]!r})")

    # The signed self-extractor under Wine: exactly what the unsigned one gives.
    for tag, exe in (("unsigned", unsigned), ("signed", signed)):
        out_dir = fresh(os.path.join(tmp, f"wine-{tag}"))
        code, out, err = wine([exe, "/s"], cwd=out_dir)
        check(code == 0, f"{tag} self-extractor under Wine: exit {code} {err[-300:]!r}")
        same_tree(out_dir, sub_files, sub_dirs, f"{tag} self-extractor under Wine")
    # With a translation: its block is found before the archive, the signature
    # at the end is never mistaken for it.
    translated = os.path.join(tmp, "signed-de.exe")
    code, out, err = run([QELPACK, "a", "-q", "-sfx", STUB, "-lang", os.path.join(args.source, "docs", "lang", "de.txt"),
                          "-sign", cert, key, translated] + parts, cwd=base)
    ok, log = verify(translated)
    check(code == 0 and ok, f"a translated self-extractor signs and verifies ({code})")
    code, out, err = run([QELX, "t", "-q", translated])
    check(code == 0, f"qelx t on the signed translated self-extractor ({code})")


# ---------------------------------------------------------------- rights


def pe_manifest(path):
    """The manifest resource (type 24) of a PE file, read through the section
    table and the resource directory as the loader reads it."""
    data = read(path)
    u16 = lambda o: int.from_bytes(data[o:o + 2], "little")
    u32 = lambda o: int.from_bytes(data[o:o + 4], "little")
    pe = u32(60)
    sections, count = pe + 24 + u16(pe + 20), u16(pe + 6)
    opt = pe + 24
    rva, _ = u32(opt + (112 if u16(opt) == 0x20B else 96) + 16), None

    def offset(at):
        for i in range(count):
            s = sections + 40 * i
            va, raw_size, raw = u32(s + 12), u32(s + 16), u32(s + 20)
            if va <= at < va + raw_size:
                return raw + at - va
        raise ValueError("address outside every section")

    base = offset(rva)

    def entries(directory):
        n = u16(base + directory + 12) + u16(base + directory + 14)
        return [(u32(base + directory + 16 + 8 * i), u32(base + directory + 20 + 8 * i)) for i in range(n)]

    sub = dict(entries(0))[24] & 0x7FFFFFFF
    sub = entries(sub)[0][1] & 0x7FFFFFFF
    leaf = entries(sub)[0][1]
    data_rva, size = u32(base + leaf), u32(base + leaf + 4)
    return data[offset(data_rva):offset(data_rva) + size]


def manifest_level(path):
    import xml.etree.ElementTree as ET
    root = ET.fromstring(pe_manifest(path))
    level = [e for e in root.iter() if e.tag.endswith("requestedExecutionLevel")]
    return level[0].get("level") if len(level) == 1 else None


def admin_levels(tmp, src):
    """-admin and -admin:highest set the level the self-extractor asks
    Windows for, in place, signed or not; the default stays asInvoker; a stub
    that is not ours is refused; -sfx:32 and -sfx:64 work from the build tree. (The UAC prompt itself only shows on a real
    Windows: Wine runs every program with full rights.)"""
    if not STUB:
        print("SKIP rights: no Windows build (--win)", flush=True)
        return
    files = ["proj/mod00"]
    check(manifest_level(STUB) == "asInvoker", f"the stub asks for asInvoker ({manifest_level(STUB)})")
    have_signer = shutil.which("osslsigncode") and shutil.which("openssl")
    cert = key = None
    if have_signer:
        keys = fresh(os.path.join(tmp, "admin-keys"))
        cert, key = os.path.join(keys, "cert.pem"), os.path.join(keys, "key.pem")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
             "-subj", "/CN=qelsfx test signer", "-keyout", key, "-out", cert])
    for switch, level in (([], "asInvoker"), (["-admin"], "requireAdministrator"),
                          (["-admin:highest"], "highestAvailable")):
        for signed in (False, True) if have_signer else (False,):
            exe = os.path.join(tmp, f"admin{''.join(switch)}{'-signed' if signed else ''}.exe".replace(":", "-"))
            sign = ["-sign", cert, key] if signed else []
            code, out, err = run([QELPACK, "a", "-q", "-m1", "-sfx", STUB] + switch + sign + [exe] + files, cwd=src)
            tag = f"qelpack {' '.join(switch + (['-sign'] if signed else [])) or '(default)'}"
            check(code == 0, f"{tag}: exit {code} {err[-300:]!r}")
            got = manifest_level(exe) if code == 0 else None
            check(got == level, f"{tag}: the built file's manifest asks for {level} ({got})")
            if not signed:
                stub, made = read(STUB), read(exe)
                changed = sum(1 for a, b in zip(stub, made[:len(stub)]) if a != b)
                check(0 < changed <= 28 if switch else changed == 0,
                      f"{tag}: only the level's bytes differ from the stub ({changed})")
            if signed:
                code, out, err = run(["osslsigncode", "verify", "-CAfile", cert, "-in", exe])
                check(code == 0, f"{tag}: the signature covers the manifest as written ({out[-200:]!r})")
            code, out, err = run([QELX, "t", "-q", exe])
            check(code == 0, f"{tag}: qelx reads it ({code})")
    # It still starts (Wine takes every level as granted) and installs.
    exe = os.path.join(tmp, "admin-run.exe")
    run([QELPACK, "a", "-q", "-m1", "-sfx", STUB, "-admin", exe] + files, cwd=src)
    out_dir = fresh(os.path.join(tmp, "admin-run"))
    code, out, err = wine([exe, "/s"], cwd=out_dir)
    check(code == 0 and os.path.isdir(os.path.join(out_dir, "proj", "mod00")), f"an -admin self-extractor runs ({code})")
    # Not a stub of ours: a text file, a program without our manifest, a
    # stub cut short at places inside its headers and resources.
    bad = os.path.join(tmp, "bad-stub")
    stub = read(STUB)
    for what, data in (("a text file", b"MZ not really a program\n" * 10), ("a cut stub (headers)", stub[:300]),
                       ("a cut stub (resources)", stub[:len(stub) - 2000]),
                       # an older stub: its level has no room after it
                       ("a manifest without room", stub.replace(b'level="asInvoker"' + b" " * 11, b'level="asInvoker"' + b"\t" * 11))):
        with open(bad, "wb") as f:
            f.write(data)
        target = os.path.join(tmp, "bad-admin.exe")
        code, out, err = run([QELPACK, "a", "-q", "-sfx", bad, "-admin", target] + files, cwd=src)
        # A cut stub fails whichever check its cut reaches first (the stub's marks or its manifest).
        why = b"-admin needs qelsfx" if "room" in what else b"not a self-extractor"
        check(code == 2 and why in err and not os.path.exists(target),
              f"qelpack -admin with {what}: refused, nothing written ({code} {err[-200:]!r})")
    # Without -admin too: what is not one of our stubs never makes a self-extractor.
    for what, path in (("a Windows program of another kind", os.path.join(args.win, "tools", "qelx.exe")),
                       ("a text file", os.path.join(args.source, "README.md"))):
        target = os.path.join(tmp, "not-ours.exe")
        code, out, err = run([QELPACK, "a", "-q", "-sfx", path, target] + files, cwd=src)
        check(code == 2 and b"is not a self-extractor stub" in err and not os.path.exists(target),
              f"qelpack -sfx with {what}: refused, nothing written ({code} {err[-200:]!r})")
    # -sfx:32 and -sfx:64 find the stubs of the build tree (build/PRESET/tools/qelpack).
    build = os.path.dirname(os.path.abspath(args.native))
    for switch, built in (("-sfx:32", os.path.join(build, "win32", "src", "app", "qelsfx.exe")),
                          ("-sfx:64", os.path.join(build, "win64", "src", "app", "qelsfx64.exe"))):
        if not os.path.exists(built):
            print(f"SKIP {switch} from the build tree: {built} is not built", flush=True)
            continue
        target = os.path.join(tmp, "from-tree.exe")
        code, out, err = run([QELPACK, "a", "-q", switch, target] + files, cwd=src)
        check(code == 0 and read(target).startswith(read(built)), f"qelpack {switch} from the build tree ({code} {err[-200:]!r})")
    code, out, err = run([QELPACK, "a", "-admin", os.path.join(tmp, "x.qel")] + files, cwd=src)
    check(code == 2 and b"-admin sets the rights" in err, f"qelpack -admin without -sfx: refused ({code})")


# ---------------------------------------------------------------- look

BRAND_ICO = os.path.join(args.source, "docs", "examples", "branding", "brand.ico")
BRAND_BMP = os.path.join(args.source, "docs", "examples", "branding", "brand.bmp")


def import_pefile():
    """python3-pefile, also when the Python running this is not the system's."""
    try:
        import pefile
        return pefile
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        try:
            import pefile
            return pefile
        except ImportError:
            return None


def pe_resources(pe):
    """{(type, name): data} of a parsed program, names as strings or numbers."""
    found = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                key = (t.id if t.name is None else str(t.name), n.id if n.name is None else str(n.name))
                found[key] = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
    return found


def look(tmp, src):
    """-icon and -bitmap: the built self-extractor, read by an independent PE
    reader, holds the file's icon images, a group naming them, the bitmap as
    its resource form, every other resource as the stub had it, a layout that
    reader accepts and a checksum over the whole file; it still installs under
    Wine. Files that are not an icon or a bitmap, and a damaged stub, are
    refused with exit code 2 and nothing written."""
    if not STUB:
        print("SKIP look: no Windows build (--win)", flush=True)
        return
    pefile = import_pefile()
    if not pefile:
        print("SKIP look: python3-pefile is not installed (scripts/bootstrap installs it)", flush=True)
        return
    files = ["proj/mod00"]
    exe = os.path.join(tmp, "branded.exe")
    code, out, err = run([QELPACK, "a", "-q", "-m1", "-sfx", STUB, "-icon", BRAND_ICO, "-bitmap", BRAND_BMP, exe] + files,
                         cwd=src)
    check(code == 0, f"qelpack -icon -bitmap: exit {code} {err[-300:]!r}")
    if code != 0:
        return
    before, after = pefile.PE(STUB), pefile.PE(exe)
    check(after.verify_checksum(), "the branded file's checksum covers it whole")
    old, new = pe_resources(before), pe_resources(after)
    ico, bmp = read(BRAND_ICO), read(BRAND_BMP)
    check(new.get((2, 101)) == bmp[14:], "bitmap 101 is the file without its file header")
    group = new.get((14, 100), b"")
    count = int.from_bytes(ico[4:6], "little")
    check(len(group) == 6 + 14 * count and group[4:6] == ico[4:6], f"icon group 100 names {count} images")
    for i in range(count if len(group) == 6 + 14 * count else 0):
        entry = ico[6 + 16 * i:22 + 16 * i]
        size, offset = int.from_bytes(entry[8:12], "little"), int.from_bytes(entry[12:16], "little")
        icon_id = int.from_bytes(group[6 + 14 * i + 12:6 + 14 * i + 14], "little")
        check(new.get((3, icon_id)) == ico[offset:offset + size] and group[6 + 14 * i:6 + 14 * i + 2] == entry[0:2],
              f"icon image {i + 1} is stored as {icon_id}, as in the file")
    others = {k: v for k, v in old.items() if k[0] not in (2, 3, 14)}
    check(all(new.get(k) == v for k, v in others.items()), "every other resource is as the stub had it")
    check(sum(1 for k in new if k[0] == 3) == count, "no image of the old icon is left")
    rsrc = [s for s in after.sections if s.Name.rstrip(b"\0") == b".rsrc"][0]
    last = max(after.sections, key=lambda s: s.VirtualAddress)
    check(after.OPTIONAL_HEADER.SizeOfImage >= last.VirtualAddress + last.Misc_VirtualSize and
          after.OPTIONAL_HEADER.DATA_DIRECTORY[2].Size == rsrc.Misc_VirtualSize,
          "image size and resource directory follow the new section")
    out_dir = fresh(os.path.join(tmp, "branded-run"))
    code, out, err = wine([exe, "/s"], cwd=out_dir)
    check(code == 0 and os.path.isdir(os.path.join(out_dir, "proj", "mod00")), f"the branded self-extractor installs ({code})")
    code, out, err = run([QELX, "t", "-q", exe])
    check(code == 0, f"qelx reads the branded self-extractor ({code})")

    bad = os.path.join(tmp, "bad-look")
    stub = read(STUB)
    target = os.path.join(tmp, "bad-look.exe")
    cases = [("-icon", "a bitmap as an icon", bmp, b"not an icon file"),
             ("-icon", "an empty file", b"", b"not an icon file"),
             ("-icon", "an icon cut short", ico[:len(ico) // 2], b"lies outside the file"),
             ("-icon", "an icon with 9999 images", ico[:4] + (9999).to_bytes(2, "little") + ico[6:], b"1 to 64"),
             ("-bitmap", "an icon as a bitmap", ico, b"not a bitmap file"),
             ("-bitmap", "a bitmap cut short", bmp[:len(bmp) - 100], b"outside the file"),
             ("-bitmap", "a bitmap of 2 bits per pixel", bmp[:28] + b"\x02\x00" + bmp[30:], b"not a supported bitmap"),
             ("-bitmap", "a PNG named .bmp", b"\x89PNG\r\n\x1a\n" + bytes(100), b"not a bitmap file")]
    # Valid, but so large that the self-extractor would not find its archive.
    huge = (b"BM" + (54 + 3 * 800 * 800).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little") +
            (40).to_bytes(4, "little") + (800).to_bytes(4, "little") + (800).to_bytes(4, "little") +
            (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(24) + bytes(3 * 800 * 800))
    cases.append(("-bitmap", "a picture too large", huge, b"smaller picture"))
    for switch, what, data, why in cases:
        with open(bad, "wb") as f:
            f.write(data)
        code, out, err = run([QELPACK, "a", "-q", "-sfx", STUB, switch, bad, target] + files, cwd=src)
        named = b"bad-look" in err or why == b"smaller picture"  # that one is about both files
        check(code == 2 and why in err and named and not os.path.exists(target),
              f"qelpack {switch} with {what}: refused, saying why, nothing written ({code} {err[-200:]!r})")
    # The stub is input too: damaged where the rewrite reads it.
    pe_at = int.from_bytes(stub[60:64], "little")
    rsrc_entry = next(i for i, s in enumerate(before.sections) if s.Name.rstrip(b"\0") == b".rsrc")
    table = pe_at + 24 + before.FILE_HEADER.SizeOfOptionalHeader + 40 * rsrc_entry
    resources = before.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress - rsrc.VirtualAddress + rsrc.PointerToRawData
    damaged = [("resources past the end", stub[:table + 20] + (0x7FFFFF00).to_bytes(4, "little") + stub[table + 24:]),
               ("a resource tree that loops", stub[:resources + 12] + b"\x00\x00\x01\x00" + (3).to_bytes(4, "little") +
                (0x80000000).to_bytes(4, "little") + stub[resources + 24:])]
    # Past the dialogs, which are read first: the icon group's data runs out of the file.
    group = [e for e in before.DIRECTORY_ENTRY_RESOURCE.entries if e.id == 14][0]
    entry = group.directory.entries[0].directory.entries[0].data.struct.get_file_offset()
    damaged.append(("an icon group past the end", stub[:entry + 4] + (0x7FFFFF00).to_bytes(4, "little") + stub[entry + 8:]))
    for what, data in damaged:
        with open(bad, "wb") as f:
            f.write(data)
        code, out, err = run([QELPACK, "a", "-q", "-sfx", bad, "-icon", BRAND_ICO, target] + files, cwd=src)
        check(code == 2 and not os.path.exists(target) and (b"damaged" in err or b"not a self-extractor" in err),
              f"qelpack -icon with a stub with {what}: refused ({code} {err[-200:]!r})")
    code, out, err = run([QELPACK, "a", "-icon", BRAND_ICO, os.path.join(tmp, "x.qel")] + files, cwd=src)
    check(code == 2 and b"-icon and -bitmap" in err, f"qelpack -icon without -sfx: refused ({code})")


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def all_users(tmp):
    """An installer built with -admin makes its shortcuts in the all-users
    folders and keeps SavePath's value under HKEY_LOCAL_MACHINE; the default
    one keeps to the user who ran it. (Wine runs every program with full
    rights, so -admin:highest takes the all-users side here too.)"""
    if not STUB:
        return
    prefix = os.environ.get("WINEPREFIX64" if "64" in os.path.basename(STUB) else "WINEPREFIX32") or \
        os.path.join(args.source, "build", "wineprefix64" if "64" in os.path.basename(STUB) else "wineprefix32")
    reg = os.path.join(prefix, "drive_c", "windows", "system32", "reg.exe")
    src = fresh(os.path.join(tmp, "allusers-src"))
    with open(os.path.join(src, "readme.txt"), "w") as f:
        f.write("read me\r\n")
    tag = f"QelAllUsers{os.getpid()}"
    for switch, everyone in (([], False), (["-admin"], True), (["-admin:highest"], True)):
        name = f"{tag}{''.join(switch).replace(':', '-')}"
        script = os.path.join(tmp, name + ".txt")
        with open(script, "w") as f:
            f.write(f"Path=C:\\{name}\nSavePath\nSilent=1\nShortcut=P, readme.txt, {name}, , Readme\n")
        exe = os.path.join(tmp, name + ".exe")
        run([QELPACK, "a", "-q", "-sfx", STUB, "-z", script] + switch + [exe, "readme.txt"], cwd=src)
        dest = fresh(os.path.join(tmp, name + "-dest"))
        code, out, err = wine([exe, f"/D={winpath(dest)}"], cwd=tmp)
        links = [os.path.join(r, n) for r, _, ns in os.walk(os.path.join(prefix, "drive_c")) if os.path.basename(r) == name
                 for n in ns if n.endswith(".lnk")]
        common = [l for l in links if "ProgramData" in l]
        check(code == 0 and len(links) == 1 and bool(common) == everyone,
              f"{name}: the shortcut in the {'all-users' if everyone else 'user'} programs folder ({code} {links})")
        for link in links:
            shutil.rmtree(os.path.dirname(link), ignore_errors=True)
        machine = run([WINE_RUN, reg, "query", "HKLM\\Software\\Tovrel SFX"])[1]
        user = run([WINE_RUN, reg, "query", "HKCU\\Software\\Tovrel SFX"])[1]
        mark = f"{winpath(dest)}\r\n".encode()
        check((mark in machine, mark in user) == (everyone, not everyone),
              f"{name}: SavePath kept under {'HKLM' if everyone else 'HKCU'} ({machine[-300:]!r} {user[-300:]!r})")


def main():
    tmp = tempfile.mkdtemp(prefix="qel-installers-")
    started = time.time()

    def timed(what, f, *a):
        if args.only and not any(what.startswith(o) for o in args.only):
            return os.path.join(tmp, "repro0.qel") if f is reproducible_and_progress else None
        t = time.time()
        result = f(*a)
        print(f"-- {what}: {time.time() - t:.1f} s", flush=True)
        return result

    try:
        src = os.path.join(tmp, "tree")
        files, dirs = make_tree(src)
        print(f"tree: {len(files)} files, {len(dirs)} folders, {sum(map(len, files.values())) >> 20} MB", flush=True)
        archive = timed("reproducible output and qelpack's progress", reproducible_and_progress, tmp, src)
        timed("qelx progress and summary", qelx_progress, tmp, archive, files, dirs)
        timed("listing", listing, tmp, src, archive, files, dirs)
        timed("switches", switches, tmp, src)
        timed("signing", signing, tmp, src, files, dirs)
        timed("rights", admin_levels, tmp, src)
        timed("rights for all users", all_users, tmp)
        timed("look", look, tmp, src)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"installers: {len(failures)} failure(s) in {time.time() - started:.0f} s")
    return 1 if failures else 0


sys.exit(main())
