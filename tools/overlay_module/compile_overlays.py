#!/usr/bin/python3
"""Compiles the overlays the running program captured: reads the captures
file that PSX_OVERLAY_CAPTURES names and, for each captured window whose
bytes match hand-written translations (entry, ranges and their CRC-32, as
overlay_module_build.py checks them), builds a native module of the window
with that builder into PSX_OVERLAY_CACHE_DIR. Each module lands under a
temporary name and is renamed into place; each one is announced as
"PSX_SHARD_PUBLISHED <path>". A window without a matching translation is
skipped ("no translation for <crc>"), one whose module is in the cache
already too. The last line is the result:
"PSX_SHARD_RESULT ok=<built> failed=<failed> skipped=<skipped>"; the exit
code is 0 only when nothing failed.

    compile_overlays.py --translations FILE [--translations FILE ...]
        [--compiler gcc|tcc]
"""
import argparse
import base64
import json
import os
import subprocess
import sys
import tempfile
import zlib


def say(text):
    print(text, flush=True)


def windows(path):
    with open(path, "r", encoding="utf-8") as f:
        doc = json.load(f)
    if not isinstance(doc, list):
        raise ValueError("the captures file is not a list of windows")
    for w in doc:
        if not isinstance(w, dict) or w.get("schema") != "kelvane overlay capture v3":
            raise ValueError("a window of another schema")
        raw = base64.b64decode(w["bytes_b64"], validate=True)
        guard = int(w.get("guard_bytes", 0))
        size = int(w["size"])
        if size != len(raw) or guard < 0 or guard > size:
            raise ValueError("a window whose size does not match its bytes")
        yield int(w["load_addr"], 16), raw[:size - guard]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--translations", action="append", required=True)
    ap.add_argument("--compiler", choices=("gcc", "tcc"), default="gcc")
    a = ap.parse_args()
    captures = os.environ.get("PSX_OVERLAY_CAPTURES", "")
    cache = os.environ.get("PSX_OVERLAY_CACHE_DIR", "")
    if not captures or not cache:
        say("compile: PSX_OVERLAY_CAPTURES and PSX_OVERLAY_CACHE_DIR must both be set")
        say("PSX_SHARD_RESULT ok=0 failed=1 skipped=0")
        return 1
    here = os.path.dirname(os.path.abspath(__file__))
    builder = os.path.join(here, "overlay_module_build.py")
    ok = failed = skipped = 0
    try:
        found = list(windows(captures))
    except (OSError, ValueError, KeyError, TypeError) as e:
        say("compile: cannot read %s: %s" % (captures, e))
        say("PSX_SHARD_RESULT ok=0 failed=1 skipped=0")
        return 1
    os.makedirs(cache, mode=0o700, exist_ok=True)
    for base, image in found:
        crc = zlib.crc32(image)
        stem = "%08x_%08x" % (base & 0x1FFFFFFF, crc)
        if os.path.isfile(os.path.join(cache, stem + ".so")) and os.path.isfile(os.path.join(cache, stem + ".ranges")):
            say("cached: %s" % stem)
            skipped += 1
            continue
        built = None
        for translations in a.translations:
            fd, img = tempfile.mkstemp(prefix="capture-", suffix=".bin")
            try:
                with os.fdopen(fd, "wb") as f:
                    f.write(image)
                r = subprocess.run([sys.executable, builder, "--image", img, "--base", "0x%08X" % base,
                                    "--translations", translations, "--toolchain", here, "--out-dir", cache,
                                    "--compiler", a.compiler],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            finally:
                os.remove(img)
            if r.returncode == 2:
                continue  # these translations are not of this window
            published = [l[len("PSX_OVERLAY_MODULE_PUBLISHED "):] for l in r.stdout.splitlines()
                         if l.startswith("PSX_OVERLAY_MODULE_PUBLISHED ")]
            if r.returncode != 0 or len(published) != 1:
                sys.stdout.write(r.stdout)
                say("compile: the module of %08X failed (%d)" % (base, r.returncode))
                built = False
                break
            built = published[0]
            break
        if built is None:
            say("no translation for %08x" % crc)
            skipped += 1
        elif built is False:
            failed += 1
        else:
            say("PSX_SHARD_PUBLISHED %s" % built)
            ok += 1
    say("PSX_SHARD_RESULT ok=%d failed=%d skipped=%d" % (ok, failed, skipped))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
