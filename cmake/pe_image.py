"""The parts of a PE file that Authenticode leaves out of its digest, and that
digest: every byte but the checksum field, the security directory entry and
the certificate table. An unsigned image is padded with zeros to a multiple
of 8 bytes, as signing pads it before appending the table, so that signing
the image, or taking the signature off again, leaves the digest as it was."""
import hashlib
import struct


def authenticode_parts(image):
    """(checksum field, security directory entry, table offset, table size) of a PE file."""
    if not (len(image) > 0x40 and image[:2] == b"MZ"):
        raise ValueError("not a PE file")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    if magic not in (0x10B, 0x20B):
        raise ValueError("not a PE file")
    directories = optional + (112 if magic == 0x20B else 96)
    count = struct.unpack_from("<I", image, directories - 4)[0]
    if count <= 4:
        raise ValueError("no security directory")
    entry = directories + 4 * 8
    offset, size = struct.unpack_from("<II", image, entry)
    return optional + 64, entry, offset, size


def authenticode_digest(image, algorithm="sha256"):
    """The digest of `image` as Authenticode computes it, with `algorithm` (a hashlib name)."""
    checksum, entry, offset, size = authenticode_parts(image)
    outside = image[:checksum] + image[checksum + 4:entry]
    if size:
        hashed = outside + image[entry + 8:offset] + image[offset + size:]
    else:
        hashed = outside + image[entry + 8:] + b"\0" * (-len(image) % 8)
    return hashlib.new(algorithm, hashed).digest()
