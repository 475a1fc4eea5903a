#!/usr/bin/env python3
"""The examples of docs/ run as written. A fenced block right after the line
<!-- example-file: NAME --> is saved as NAME (a script the examples use); a
```sh block right after <!-- example: inputs PATH... --> is run with bash -e
in a folder that holds those inputs (small made-up files; a PATH ending in /
is a folder with one file), qelpack and qelx on the PATH, qelsfx.exe and
docs/lang and docs/examples beside. Each must end with exit code 0 and without a qelpack
warning, and every self-extractor it made must pass qelx t. All examples share
one folder, in the order of the files, so that a later one may use what an
earlier one made."""
import argparse, glob, os, re, shutil, subprocess, sys, tempfile

ap = argparse.ArgumentParser()
ap.add_argument("--native", required=True)
ap.add_argument("--win", default="")
ap.add_argument("--source", required=True)
args = ap.parse_args()
native, source = os.path.abspath(args.native), os.path.abspath(args.source)
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


MARK = re.compile(r"^\s*<!-- example(-file)?:\s*(.*?)\s*-->\s*$")


def blocks(path):
    """(kind, argument, text, line) for each marked fenced block of a file."""
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i])
        i += 1
        if not m:
            continue
        start = i
        if i >= len(lines) or not lines[i].strip().startswith("```"):
            yield ("bad", "", "", start)
            continue
        indent = len(lines[i]) - len(lines[i].lstrip())
        body = []
        i += 1
        while i < len(lines) and not lines[i].strip().startswith("```"):
            body.append(lines[i][indent:])
            i += 1
        yield ("file" if m.group(1) else "run", m.group(2), "\n".join(body) + "\n", start)


def main():
    stub = ""
    for cand in (os.path.join(source, "build", "win32", "src", "app", "qelsfx.exe"),
                 os.path.join(args.win, "src", "app", "qelsfx.exe") if args.win else "",
                 os.path.join(args.win, "src", "app", "qelsfx64.exe") if args.win else ""):
        if cand and os.path.exists(cand):
            stub = cand
            break
    if not stub:
        print("SKIP doc examples: no self-extractor stub built")
        return 0
    docs = sorted(glob.glob(os.path.join(source, "docs", "*.md"))) + [os.path.join(source, "README.md")]
    tmp = tempfile.mkdtemp(prefix="qel-docs-")
    try:
        work, bin_dir = os.path.join(tmp, "work"), os.path.join(tmp, "bin")
        os.makedirs(work)
        os.makedirs(bin_dir)
        for tool in ("qelpack", "qelx"):
            os.symlink(os.path.join(native, "tools", tool), os.path.join(bin_dir, tool))
        shutil.copy(stub, os.path.join(work, "qelsfx.exe"))
        os.makedirs(os.path.join(work, "docs"))
        os.symlink(os.path.join(source, "docs", "lang"), os.path.join(work, "docs", "lang"))
        os.symlink(os.path.join(source, "docs", "examples"), os.path.join(work, "docs", "examples"))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C.UTF-8")
        runs = []
        for doc in docs:
            for kind, arg, text, line in blocks(doc):
                where = f"{os.path.relpath(doc, source)}:{line}"
                if kind == "bad":
                    check(False, f"{where}: the example mark stands before no fenced block")
                elif kind == "file":
                    with open(os.path.join(work, arg), "w", newline="\r\n") as f:
                        f.write(text)
                else:
                    runs.append((where, arg, text))
        check(runs, "docs/ hold marked examples")
        for where, arg, text in runs:
            words = arg.split()
            for name in words[1:] if words[:1] == ["inputs"] else []:
                path = os.path.join(work, name)
                if name.endswith("/"):
                    os.makedirs(path, exist_ok=True)
                    path = os.path.join(path, "file.txt")
                os.makedirs(os.path.dirname(path), exist_ok=True)
                if not os.path.exists(path):
                    with open(path, "w") as f:
                        f.write(f"{name}\r\n" * 40)
            before = {p: os.path.getmtime(p) for p in glob.glob(os.path.join(work, "*.exe"))}
            p = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=work, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
            out = (p.stdout + p.stderr).decode("utf-8", "replace")
            check(p.returncode == 0 and "warning" not in out, f"{where}: runs as written ({p.returncode} {out[-400:]!r})")
            for exe in glob.glob(os.path.join(work, "*.exe")):
                if os.path.basename(exe) != "qelsfx.exe" and before.get(exe) != os.path.getmtime(exe):
                    code = subprocess.run([os.path.join(bin_dir, "qelx"), "t", "-q", exe], cwd=work,
                                          capture_output=True).returncode
                    check(code == 0, f"{where}: qelx t {os.path.basename(exe)} ({code})")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"doc examples: {len(failures)} failure(s)")
    return 1 if failures else 0


sys.exit(main())
