#!/usr/bin/env python3
"""Writes a C++ header holding the SHA-256 of a 64-bit PE image as
Authenticode hashes it: every byte but the checksum field, the certificate
table's directory entry and the certificate table, padded with zeros to a
multiple of 8 bytes as signing pads the file. Signing the image, or taking
the signature off again, leaves the digest as it was.
Usage: authenticode-digest.py IMAGE HEADER"""
import hashlib
import os
import struct
import sys


def digest(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        raise ValueError("not a PE32+ image")
    checksum = optional + 64
    certificate_entry = optional + 112 + 4 * 8
    start, size = struct.unpack_from("<II", image, certificate_entry)
    end = start if start and size and start < len(image) else len(image)
    hashed = image[:checksum] + image[checksum + 4:certificate_entry] + image[certificate_entry + 8:end]
    hashed += b"\0" * (-end % 8)
    return hashlib.sha256(hashed).hexdigest()


def main():
    with open(sys.argv[1], "rb") as f:
        text = digest(f.read())
    header = ("// Written by the build from the DLL built beside the probe: do not edit.\n"
              "#pragma once\n"
              f"inline constexpr const char* ReleaseImageDigest = \"{text}\";\n")
    try:
        with open(sys.argv[2]) as f:
            if f.read() == header:
                return 0  # unchanged: what includes it need not build again
    except OSError:
        pass
    os.makedirs(os.path.dirname(sys.argv[2]) or ".", exist_ok=True)
    with open(sys.argv[2], "w") as f:
        f.write(header)
    return 0


if __name__ == "__main__":
    sys.exit(main())
