#!/usr/bin/env python3
"""Writes a C++ header holding the SHA-256 of a 64-bit PE image as
Authenticode hashes it (pe_image.py), which signing leaves as it was.
Usage: authenticode-digest.py IMAGE HEADER"""
import os
import sys

from pe_image import authenticode_digest


def main():
    with open(sys.argv[1], "rb") as f:
        text = authenticode_digest(f.read()).hex()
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
