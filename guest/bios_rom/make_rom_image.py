#!/usr/bin/python3
"""Pads our BIOS ROM to 512 KiB (or the size given) and sets its last word
so that the whole image's CRC-32 is the given one (a known console
model's), as a player's image of that model would have.

    make_rom_image.py <rom.bin> <out image> <crc32 in hex> [size]
"""
import sys
import zlib

SIZE = 512 * 1024
POLY = 0xEDB88320


def table():
    t = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ POLY if c & 1 else c >> 1
        t.append(c)
    return t


def forge(prefix, target):
    """Four bytes that make crc32(prefix + bytes) == target."""
    t = table()
    by_top = {v >> 24: i for i, v in enumerate(t)}
    reg = zlib.crc32(prefix) ^ 0xFFFFFFFF
    want = target ^ 0xFFFFFFFF
    idx = [0] * 4
    r = want
    for k in range(3, -1, -1):
        idx[k] = by_top[r >> 24]
        r = ((r ^ t[idx[k]]) << 8) & 0xFFFFFFFF
    out = bytearray()
    for k in range(4):
        b = (reg ^ idx[k]) & 0xFF
        out.append(b)
        reg = t[(reg ^ b) & 0xFF] ^ (reg >> 8)
    return bytes(out)


def main():
    rom = open(sys.argv[1], "rb").read()
    target = int(sys.argv[3], 16)
    size = int(sys.argv[4]) if len(sys.argv) > 4 else SIZE
    if len(rom) > size - 4:
        sys.exit("make_rom_image: %s is larger than the ROM" % sys.argv[1])
    body = rom + bytes(size - 4 - len(rom))
    image = body + forge(body, target)
    assert len(image) == size and zlib.crc32(image) == target
    with open(sys.argv[2] + ".tmp", "wb") as f:
        f.write(image)
    import os
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])


if __name__ == "__main__":
    main()
