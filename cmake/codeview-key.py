#!/usr/bin/env python3
"""Prints the symbol-store key of a PE file's PDB: the GUID and age of its
CodeView (RSDS) debug record, as <GUID><age> in upper-case hex, the name of
the folder a symbol server keeps that PDB in. With a PDB file as the second
argument, fails unless that PDB carries the same GUID.
Usage: codeview-key.py BINARY [PDB]"""
import struct
import sys

IMAGE_DEBUG_TYPE_CODEVIEW = 2


def codeview_record(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        raise ValueError("not a 64-bit image")
    debug_rva, debug_size = struct.unpack_from("<II", image, optional + 112 + 6 * 8)
    table = optional + optional_size
    for i in range(sections):
        size, rva, _, raw = struct.unpack_from("<IIII", image, table + i * 40 + 8)
        if rva <= debug_rva < rva + size:
            directory = debug_rva - rva + raw
            break
    else:
        raise ValueError("no debug directory")
    for entry in range(directory, directory + debug_size, 28):
        kind, _, _, raw = struct.unpack_from("<IIII", image, entry + 12)
        if kind == IMAGE_DEBUG_TYPE_CODEVIEW and image[raw:raw + 4] == b"RSDS":
            return image[raw + 4:raw + 20], struct.unpack_from("<I", image, raw + 20)[0]
    raise ValueError("no CodeView record")


def main():
    with open(sys.argv[1], "rb") as f:
        guid, age = codeview_record(f.read())
    if len(sys.argv) > 2:
        with open(sys.argv[2], "rb") as f:
            if guid not in f.read():
                print(f"{sys.argv[2]} is not the PDB of {sys.argv[1]}")
                return 1
    data1, data2, data3 = struct.unpack_from("<IHH", guid)
    print(f"{data1:08X}{data2:04X}{data3:04X}{guid[8:].hex().upper()}{age:X}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, ValueError, struct.error) as error:
        print(error)
        sys.exit(1)
