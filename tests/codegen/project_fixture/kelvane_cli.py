#!/usr/bin/env python3
# A stand-in for a port project's command-line tool: records its arguments,
# prints "--json-progress" lines, writes the generated files, and rebuilds
# the project with the real cmake on PATH. STUB_MODE picks a failure.
import json
import os
import subprocess
import sys


def opt(args, name, default=None):
    return args[args.index(name) + 1] if name in args else default


def log_args(args):
    path = os.environ.get("STUB_ARGS_LOG")
    if path:
        with open(path, "a", encoding="utf-8", errors="surrogateescape") as f:
            f.write(json.dumps([sys.argv[0]] + args) + "\n")


def progress(**member):
    print(json.dumps(member, separators=(",", ":")), flush=True)


def generate(args):
    mode = os.environ.get("STUB_MODE", "ok")
    root = opt(args, "--project-root")
    if mode == "verify":
        print("reading the disc")
        progress(event="error", message="serial SLUS-09999 is not this game")
        return 3
    if mode == "traceback":
        print("generating")
        print("Traceback (most recent call last):")
        return 2
    if mode == "garbage":
        print("{" + "x" * 20000)
        print("{\"event\":\"phase\",\"message\":\"unterminated")
        sys.stdout.buffer.write(bytes(range(1, 32)) + b"\xff\xfe\n")
        print("\"event\":\"error\"" * 3000)
        return 1
    progress(event="phase", phase="verify", pct=0.1, message="Checking the disc")
    progress(event="phase", phase="translate", pct=0.5)
    progress(event="log", message="wrote 3 files")
    tc = os.environ.get("STUB_TOOLCHAIN_BIN")
    if tc:
        progress(event="result", toolchain_bin=tc)
    marker = opt(args, "--gen-marker")
    os.makedirs(os.path.join(root, "generated"), exist_ok=True)
    with open(os.path.join(root, "generated", marker), "w") as f:
        f.write("/* dispatch */\n")
    if mode != "nobackend":
        gen = os.path.join(root, "kelvane", "generated")
        os.makedirs(gen, exist_ok=True)
        with open(os.path.join(gen, "OpenBIOS_full.c"), "w") as f:
            f.write("/* bios */\n")
        with open(os.path.join(gen, "OpenBIOS_dispatch.c"), "w") as f:
            f.write("void OpenBIOS_psx_bios_backend(void) {}\n")
    return 0


def rebuild(args):
    root = opt(args, "--project-root")
    build = opt(args, "--build-dir")
    target = opt(args, "--target")
    r = subprocess.run(["cmake", "-S", root, "-B", build, "-G", "Unix Makefiles"])
    if r.returncode != 0:
        return r.returncode
    return subprocess.run(["cmake", "--build", build, "--target", target]).returncode


def main():
    args = sys.argv[1:]
    log_args(args)
    if not args:
        return 64
    if args[0] == "generate":
        return generate(args)
    if args[0] == "ensure-toolchain":
        return 0
    if args[0] == "rebuild":
        return rebuild(args)
    return 64


sys.exit(main())
