#!/usr/bin/python3
"""Builds a native overlay module from an overlay image: checks each
hand-written translation of the translations file against the bytes it was
written from (OV_FUNC(entry, range start, bytes, CRC-32, function)), emits
the module's C source (the translations, a func_XXXXXXXX export for each
one that matches, the module runtime), compiles it with gcc or tcc into a
shared object and writes it, with its range manifest, into the output
folder as "<region>_<crc>.so" and "<region>_<crc>.ranges": region is the
physical load address, crc the CRC-32 of the whole image. Both files are
written beside their final names and renamed into place, the manifest
first. Prints "PSX_OVERLAY_MODULE_PUBLISHED <path>" and exits 0 only with
both in place.

    overlay_module_build.py --image IMG --base 0x800A0000 --translations FILE
        --toolchain DIR --out-dir DIR [--compiler gcc|tcc] [--gcc PATH | --tcc PATH]
        [--pair] [--segment 80000000] [--abi-word 0x00020022]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import zlib


def say(text):
    print(text, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--image", required=True)
    ap.add_argument("--base", required=True)
    ap.add_argument("--translations", required=True)
    ap.add_argument("--toolchain", required=True)
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--compiler", choices=("gcc", "tcc"), default="gcc")
    ap.add_argument("--gcc")
    ap.add_argument("--tcc")
    ap.add_argument("--pair", action="store_true")
    ap.add_argument("--segment", default=None)
    ap.add_argument("--abi-word", default=None)
    a = ap.parse_args()

    base = int(a.base, 0)
    image = open(a.image, "rb").read()
    source = open(a.translations, "r", encoding="utf-8").read()
    funcs = re.findall(r"^OV_FUNC\((0x[0-9A-Fa-f]+)u?,\s*(0x[0-9A-Fa-f]+)u?,\s*(\d+),\s*(0x[0-9A-Fa-f]+)u?,\s*(\w+)\)",
                       source, re.M)
    usable = []
    for entry, start, count, crc, fn in funcs:
        entry, start, count, crc = int(entry, 16), int(start, 16), int(count), int(crc, 16)
        off = start - base
        if off < 0 or off + count > len(image) or zlib.crc32(image[off:off + count]) != crc:
            say("emit: the code at 0x%08X differs from its translation; left to the interpreter" % entry)
            continue
        usable.append((entry, start, count, crc, fn))
    if not usable:
        say("emit: no translation matches %s" % a.image)
        return 2
    segment = int(a.segment, 16) if a.segment else (base & 0xE0000000)
    region = base & 0x1FFFFFFF
    region_crc = zlib.crc32(image)
    stem = "%08x_%08x" % (region, region_crc)

    lines = ["# kelvane overlay provenance hosted-v1", "S %X" % segment]
    pair = None
    if a.pair:
        pair = (region_crc << 32) | zlib.crc32(repr(usable).encode())
        lines.append("P %X" % pair)
    for entry, start, count, crc, fn in usable:
        lines.append("F %08X %08X" % ((entry & 0x1FFFFFFF) | segment, crc))
        lines.append("R %08X %X" % (start, count))
    manifest = "\n".join(lines) + "\n"

    runtime = os.path.join(a.toolchain, "overlay_module")
    out_dir = os.path.abspath(a.out_dir)
    os.makedirs(out_dir, mode=0o700, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".build-", dir=out_dir)
    try:
        here = os.path.abspath(a.translations).replace("\\", "/").replace('"', '\\"')
        c = ['#include "overlay_module_support.h"',
             "#define OV_FUNC(entry, start, bytes, crc, fn)",
             '#include "%s"' % here]
        for entry, start, count, crc, fn in usable:
            c.append("OV_EXPORT void func_%08X(CPUState* cpu) { %s(cpu); }" % ((entry & 0x1FFFFFFF) | segment, fn))
        c.append('#include "overlay_module_runtime.c"')
        src = os.path.join(work, stem + ".c")
        with open(src, "w", encoding="utf-8") as f:
            f.write("\n".join(c) + "\n")
        say("emit: %d function(s) for region %08X" % (len(usable), region))

        library = os.path.join(work, stem + ".so")
        if a.compiler == "gcc":
            cmd = [a.gcc or "gcc", "-shared", "-fPIC", "-O2", "-fvisibility=hidden", "-Wl,-z,defs"]
        else:
            cmd = [a.tcc or "tcc", "-shared"]
        if pair is not None:
            cmd.append("-DOV_PAIR_ID=0x%016XULL" % pair)
        if a.abi_word:
            cmd.append("-DOV_ABI_WORD=%su" % a.abi_word)
        cmd += ["-I", runtime, "-o", library, src]
        say("compile: %s" % os.path.basename(cmd[0]))
        rc = subprocess.call(cmd)
        if rc != 0 or not os.path.isfile(library):
            say("compile: the compiler failed (%d)" % rc)
            return 5
        os.chmod(library, 0o700)
        ranges_tmp = os.path.join(work, stem + ".ranges")
        with open(ranges_tmp, "w", encoding="ascii") as f:
            f.write(manifest)
        os.chmod(ranges_tmp, 0o600)
        os.replace(ranges_tmp, os.path.join(out_dir, stem + ".ranges"))
        out = os.path.join(out_dir, stem + ".so")
        os.replace(library, out)
        say("PSX_OVERLAY_MODULE_PUBLISHED %s" % out)
        return 0
    finally:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)


if __name__ == "__main__":
    sys.exit(main())
