#!/usr/bin/env python3
"""The tools as users get them: `cmake --install` into an empty folder, and
the Debian package that cpack makes, unpacked into another (dpkg -x, as on a
machine that never saw the build). In each, qelpack builds installers with
-sfx:32 and -sfx:64 from the stubs installed beside it, and qelx tests them."""
import argparse, glob, os, shutil, subprocess, sys, tempfile

ap = argparse.ArgumentParser()
ap.add_argument("--native", required=True, help="native build dir")
args = ap.parse_args()
build = os.path.abspath(args.native)
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)
    return cond


def run(cmd, cwd=None):
    p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    return p.returncode, p.stdout + p.stderr


def cached(name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def try_folder(tag, bin_dir, tmp):
    work = tempfile.mkdtemp(dir=tmp)
    with open(os.path.join(work, "readme.txt"), "w") as f:
        f.write("read me\r\n" * 50)
    for switch, stub in (("-sfx:32", "qelsfx.exe"), ("-sfx:64", "qelsfx64.exe")):
        if not os.path.exists(os.path.join(bin_dir, stub)):
            print(f"SKIP {tag} {switch}: {stub} was not built", flush=True)
            continue
        exe = os.path.join(work, f"setup{switch[-2:]}.exe")
        code, out = run([os.path.join(bin_dir, "qelpack"), "a", "-q", switch, exe, "readme.txt"], cwd=work)
        check(code == 0 and os.path.exists(exe), f"{tag}: qelpack a {switch} builds an installer ({code} {out[-200:]!r})")
        code, out = run([os.path.join(bin_dir, "qelx"), "t", "-q", exe], cwd=work)
        check(code == 0, f"{tag}: qelx t checks it ({code} {out[-200:]!r})")


def main():
    tmp = tempfile.mkdtemp(prefix="qel-package-")
    try:
        stubs = [p for p in (cached("QEL_STUB32"), cached("QEL_STUB64")) if p and os.path.exists(p)]
        want = {"qelpack", "qelx"} | {os.path.basename(p) for p in stubs}
        prefix = os.path.join(tmp, "installed")
        code, out = run(["cmake", "--install", build, "--prefix", prefix])
        got = set(os.listdir(os.path.join(prefix, "bin"))) if os.path.isdir(os.path.join(prefix, "bin")) else set()
        check(code == 0 and got == want, f"cmake --install puts {sorted(want)} in bin/ ({code} {sorted(got)})")
        try_folder("installed", os.path.join(prefix, "bin"), tmp)

        if not shutil.which("cpack") or not shutil.which("dpkg-deb"):
            print("SKIP the Debian package: no cpack or dpkg-deb", flush=True)
        else:
            out_dir = os.path.join(tmp, "pkg")
            code, out = run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out_dir])
            debs = glob.glob(os.path.join(out_dir, "*.deb"))
            if check(code == 0 and len(debs) == 1, f"cpack makes one .deb ({code} {out[-300:]!r})"):
                code, info = run(["dpkg-deb", "-f", debs[0], "Package", "Depends"])
                check(code == 0 and b"Package: qelsfx" in info and b"libc6" in info,
                      f"the package names itself and its libraries ({info!r})")
                root = os.path.join(tmp, "root")
                code, out = run(["dpkg-deb", "-x", debs[0], root])
                bin_dir = os.path.join(root, "usr", "bin")
                got = set(os.listdir(bin_dir)) if os.path.isdir(bin_dir) else set()
                check(code == 0 and got == want, f"the package holds {sorted(want)} in /usr/bin ({sorted(got)})")
                try_folder("package", bin_dir, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"package: {len(failures)} failure(s)")
    return 1 if failures else 0


sys.exit(main())
