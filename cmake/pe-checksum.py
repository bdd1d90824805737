#!/usr/bin/env python3
"""Writes the PE checksum into the optional header of a 64-bit PE file, as
the linker's -release does: stripping after the link leaves it stale, and a
signing tool sets it, so without it a signature taken off again would not
give back the shipped bytes.
Usage: pe-checksum.py FILE"""
import struct
import sys


def pe_checksum(image, field):
    total = 0
    for offset in range(0, len(image) - 1, 2):
        if field <= offset < field + 4:
            continue
        total += image[offset] | image[offset + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    if len(image) % 2:
        total += image[-1]
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def main():
    with open(sys.argv[1], "r+b") as f:
        image = bytearray(f.read())
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        if image[pe:pe + 4] != b"PE\0\0":
            print(f"{sys.argv[1]}: not a PE file")
            return 1
        field = pe + 24 + 64
        struct.pack_into("<I", image, field, pe_checksum(image, field))
        f.seek(0)
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
