#!/usr/bin/python3
"""Builds a BIOS module: runs the BIOS translator of the toolchain on the
player's image, compiles its output with the given C compiler into a shared
library, checks the library's exports and renames it into place. Progress
lines start with "dump:", "emit:", "compile:" and "self-check:"; the last
line names the published module. Exit status 0 only with the module in
place.

    bios_module_build.py --dump IMG --toolchain DIR --stem STEM --out MODULE
        --flavor N --arch-abi ABI --compiler gcc|tcc [--tcc PATH | --gcc PATH]

For tests, KELVANE_BIOS_BUILD_TEST makes it fail on purpose: "fail" exits
3, "nowrite" exits 0 without a module, "hang" never finishes, "progress"
prints sample lines and exits 3, "abi20001" builds a module of an older ABI,
"oldtable" one that expects the former 10-slot host callback table.
"""
import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

KNOWN = {"SCPH1001": "SCPH-1001", "SCPH5500": "SCPH-5500", "SCPH5501": "SCPH-5501", "SCPH5552": "SCPH-5552"}
ABI_TAG = 0x00020002
CODEGEN_HASH = 0x01C54024


def say(text):
    print(text, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    ap.add_argument("--toolchain", required=True)
    ap.add_argument("--stem", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--flavor", type=int, required=True)
    ap.add_argument("--arch-abi", required=True)
    ap.add_argument("--compiler", choices=("gcc", "tcc"), required=True)
    ap.add_argument("--tcc")
    ap.add_argument("--gcc")
    a = ap.parse_args()
    test = os.environ.get("KELVANE_BIOS_BUILD_TEST", "")

    if test == "progress":
        say("   compile: sample")
        say("dump: sample with opcode 0x2F in it")
        sys.stdout.write("x" * 3000)
        sys.stdout.flush()
        say("")
        return 3
    if test == "hang":
        say("dump: waiting for ever")
        while True:
            time.sleep(60)

    say("dump: reading %s" % a.dump)
    image = open(a.dump, "rb").read()
    say("dump: %d bytes, CRC %08X" % (len(image), zlib.crc32(image)))
    if test == "fail":
        say("dump: failing on purpose")
        return 3
    if test == "nowrite":
        return 0
    if a.stem not in KNOWN:
        say("dump: unknown model %s" % a.stem)
        return 2
    if a.arch_abi != "linux-x64":
        say("dump: this toolchain builds linux-x64 modules, not %s" % a.arch_abi)
        return 2

    out_dir = os.path.dirname(os.path.abspath(a.out))
    os.makedirs(out_dir, mode=0o700, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".build-", dir=out_dir)
    try:
        runtime = os.path.join(a.toolchain, "bios_module")
        source = os.path.join(work, a.stem + "_backend.c")
        say("emit: translating %s" % a.stem)
        rc = subprocess.call([sys.executable, os.path.join(a.toolchain, "kelvane-bios"), "--image", a.dump,
                              "--translations", os.path.join(runtime, "rom_translations.c"),
                              "--label", KNOWN[a.stem], "--out", source])
        if rc != 0:
            say("emit: the translator failed (%d)" % rc)
            return 4

        library = os.path.join(work, a.stem + ".so")
        if a.compiler == "gcc":
            cc = a.gcc or "gcc"
            cmd = [cc, "-shared", "-fPIC", "-O2", "-fvisibility=hidden", "-Wl,-z,defs"]
        else:
            cc = a.tcc or "tcc"
            cmd = [cc, "-shared"]
        if test == "abi20001":
            cmd.append("-DKB_ABI_TAG=0x00020001u")
        if test == "oldtable":
            cmd.append("-DKB_OLD_TABLE")
        cmd += ["-I", runtime, "-o", library, source]
        say("compile: %s" % os.path.basename(cc))
        rc = subprocess.call(cmd)
        if rc != 0 or not os.path.isfile(library):
            say("compile: the compiler failed (%d)" % rc)
            return 5

        say("self-check: exports")
        lib = ctypes.CDLL(library)
        for name in ("psx_bios_module_abi", "psx_bios_module_codegen_hash", "psx_bios_module_init",
                     "psx_bios_module_backend"):
            if not hasattr(lib, name):
                say("self-check: %s is missing" % name)
                return 6
        lib.psx_bios_module_abi.restype = ctypes.c_uint32
        lib.psx_bios_module_codegen_hash.restype = ctypes.c_uint32
        if test != "abi20001" and lib.psx_bios_module_abi() != ABI_TAG:
            say("self-check: ABI tag %08X" % lib.psx_bios_module_abi())
            return 6
        if lib.psx_bios_module_codegen_hash() != CODEGEN_HASH:
            say("self-check: codegen hash %08X" % lib.psx_bios_module_codegen_hash())
            return 6

        os.chmod(library, 0o700)
        os.replace(library, a.out)
        say("PSX_BIOS_MODULE_PUBLISHED %s" % a.out)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
