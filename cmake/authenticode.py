#!/usr/bin/env python3
"""Checks the Authenticode signature of a PE file whole, trusting nothing:
every part of the signature blob is either signed by something the blob
itself lets us check, or held to the one value it may have; a part that
nothing can check is named. What is checked:
- the attribute certificate table is the end of the file and holds one
  PKCS#7 signature (WIN_CERT_TYPE_PKCS_SIGNED_DATA), padded with zeros only;
- the file's own Authenticode digest (computed here over the file, without
  its checksum field, its security directory entry and the table) is the
  digest that the signed content names;
- the signer's signature over the signed attributes, which hold the signed
  content's digest, by the key of the certificate the signer names;
- each certificate against its issuer's key, where the issuer is in the blob
  or the certificate is self-issued (the signer's own must be checkable);
- a time stamp (RFC 3161 token or countersignature) likewise: its signer's
  signature, its imprint of the signature it stamps, its certificates;
- the fixed parts (content types, versions, the digest algorithm lists) hold
  their one value; CRLs, a second (nested) signature and any other unsigned
  attribute are refused, as nothing here checks them.
Prints what it found: the signer's subject and certificate fingerprint, the
time stamp, and notes naming certificates that only a chain check (against
trusted CA certificates) can check. Exit status 0: whole; 1: not whole (each
fault printed); 2: not signed.
Usage: authenticode.py FILE"""
import hashlib
import struct
import sys

from pe_image import authenticode_digest, authenticode_parts

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa


class Refused(Exception):
    """A fault that stops the check of the structure it was found in."""


def oid(dotted):
    """The DER value bytes of an object identifier."""
    parts = [int(p) for p in dotted.split(".")]
    out = bytearray([parts[0] * 40 + parts[1]])
    for part in parts[2:]:
        chunk = [part & 0x7F]
        part >>= 7
        while part:
            chunk.append(part & 0x7F | 0x80)
            part >>= 7
        out += bytes(reversed(chunk))
    return bytes(out)


SIGNED_DATA = oid("1.2.840.113549.1.7.2")
SPC_INDIRECT_DATA = oid("1.3.6.1.4.1.311.2.1.4")
TST_INFO = oid("1.2.840.113549.1.9.16.1.4")
CONTENT_TYPE = oid("1.2.840.113549.1.9.3")
MESSAGE_DIGEST = oid("1.2.840.113549.1.9.4")
SIGNING_TIME = oid("1.2.840.113549.1.9.5")
COUNTERSIGNATURE = oid("1.2.840.113549.1.9.6")
RFC3161_TIME_STAMP = oid("1.3.6.1.4.1.311.3.3.1")
NESTED_SIGNATURE = oid("1.3.6.1.4.1.311.2.4.1")
DIGESTS = {oid("1.3.14.3.2.26"): "sha1", oid("2.16.840.1.101.3.4.2.1"): "sha256",
           oid("2.16.840.1.101.3.4.2.2"): "sha384", oid("2.16.840.1.101.3.4.2.3"): "sha512"}
RSA_ENCRYPTION = oid("1.2.840.113549.1.1.1")
# Signature algorithms: the key kind and the digest they name (None: the
# signer's digest algorithm, for rsaEncryption).
SIGNATURES = {RSA_ENCRYPTION: ("rsa", None),
              oid("1.2.840.113549.1.1.5"): ("rsa", "sha1"), oid("1.2.840.113549.1.1.11"): ("rsa", "sha256"),
              oid("1.2.840.113549.1.1.12"): ("rsa", "sha384"), oid("1.2.840.113549.1.1.13"): ("rsa", "sha512"),
              oid("1.2.840.10045.4.3.2"): ("ec", "sha256"), oid("1.2.840.10045.4.3.3"): ("ec", "sha384"),
              oid("1.2.840.10045.4.3.4"): ("ec", "sha512")}
HASHES = {"sha1": hashes.SHA1, "sha256": hashes.SHA256, "sha384": hashes.SHA384, "sha512": hashes.SHA512}


class Element:
    """One DER element of `data`: its tag, and where its header and value lie."""

    def __init__(self, data, at, end):
        if at + 2 > end:
            raise Refused(f"truncated at byte {at}")
        self.data, self.start, self.tag = data, at, data[at]
        if self.tag & 0x1F == 0x1F:
            raise Refused(f"a multi-byte tag at byte {at}")
        length, at = data[at + 1], at + 2
        if length & 0x80:
            count = length & 0x7F
            if count == 0 or count > 4 or at + count > end:
                raise Refused(f"a length that is not DER at byte {self.start}")
            length = int.from_bytes(data[at:at + count], "big")
            if data[at] == 0 or length < 0x80:
                raise Refused(f"a length not in its shortest form at byte {self.start}")
            at += count
        if at + length > end:
            raise Refused(f"an element longer than what holds it at byte {self.start}")
        self.value_start, self.end = at, at + length

    @property
    def raw(self):
        return self.data[self.start:self.end]

    @property
    def value(self):
        return self.data[self.value_start:self.end]

    def children(self, *tags, optional=(), each=None):
        """The elements inside this one, which must fill it exactly. With
        `tags`, their tags in order: those in `optional` may be missing;
        with `each`, the one tag of them all."""
        found, at = [], self.value_start
        while at < self.end:
            child = Element(self.data, at, self.end)
            expect(each is None or child.tag == each, f"an element {child.tag:#04x} at byte {at}")
            found.append(child)
            at = child.end
        if not tags:
            return found
        placed, i = [], 0
        for tag in tags:
            if i < len(found) and found[i].tag == tag:
                placed.append(found[i])
                i += 1
            elif tag in optional:
                placed.append(None)
            else:
                raise Refused(f"element {tag:#04x} missing at byte {self.value_start}")
        if i != len(found):
            raise Refused(f"an unexpected element at byte {found[i].start}")
        return placed


def expect(condition, fault):
    if not condition:
        raise Refused(fault)


def single(element, what):
    """The one element inside `element`."""
    inside = element.children()
    expect(len(inside) == 1, f"{what} holds {len(inside)} values, not one")
    return inside[0]


def digest_algorithm(element):
    """The hashlib name of an AlgorithmIdentifier of a digest (no or NULL parameters)."""
    parts = element.children()
    expect(parts and parts[0].tag == 0x06 and parts[0].value in DIGESTS, "an unknown digest algorithm")
    expect(len(parts) == 1 or (len(parts) == 2 and parts[1].raw == b"\x05\x00"),
           "a digest algorithm with parameters")
    return DIGESTS[parts[0].value]


def verify(public_key_der, algorithm, digest, signature, data, what):
    """`signature` over `data` by the key, with the algorithm's kind and digest."""
    parts = algorithm.children()
    expect(parts and parts[0].tag == 0x06 and parts[0].value in SIGNATURES, f"{what}: an unsupported algorithm")
    kind, named = SIGNATURES[parts[0].value]
    expect(len(parts) == 1 or (len(parts) == 2 and parts[1].raw == b"\x05\x00"),
           f"{what}: algorithm parameters that are not NULL")
    try:
        key = serialization.load_der_public_key(public_key_der)
    except Exception as error:  # the library's own kinds of parse error
        raise Refused(f"{what}: a key that does not parse ({type(error).__name__})") from None
    hash_algorithm = HASHES[named or digest]()
    try:
        if kind == "rsa" and isinstance(key, rsa.RSAPublicKey):
            key.verify(signature, data, padding.PKCS1v15(), hash_algorithm)
        elif kind == "ec" and isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(signature, data, ec.ECDSA(hash_algorithm))
        else:
            raise Refused(f"{what}: the key is not of the algorithm's kind")
    except InvalidSignature:
        raise Refused(f"{what} does not verify") from None


def readable_time(value):
    """A GeneralizedTime or UTCTime as 2027-01-04 22:31:42 UTC (fractions left out)."""
    text = value.decode("ascii", "replace")
    if len(text) == 13:  # UTCTime, YYMMDDhhmmssZ
        text = ("19" if text[:2] >= "50" else "20") + text
    if len(text) < 15 or not text[:14].isdigit() or not text.endswith("Z"):
        return f"{text} (not a UTC time)"
    return f"{text[:4]}-{text[4:6]}-{text[6:8]} {text[8:10]}:{text[10:12]}:{text[12:14]} UTC"


class Certificate:
    """A certificate of the blob, taken apart as it is encoded."""

    def __init__(self, element):
        tbs, self.algorithm, signature = element.children(0x30, 0x30, 0x03)
        expect(signature.value[:1] == b"\x00", "a certificate's signature with unused bits")
        self.element, self.tbs, self.signature = element, tbs, signature.value[1:]
        fields = tbs.children()
        if fields and fields[0].tag == 0xA0:
            fields = fields[1:]
        expect(len(fields) >= 6, "a certificate without its fields")
        self.serial, inner_algorithm, self.issuer, _, self.subject, self.public_key = fields[:6]
        # The algorithm outside the signed part must be the one inside it.
        expect(inner_algorithm.raw == self.algorithm.raw, "a certificate whose two algorithm fields differ")
        try:
            self.name = "/" + "/".join(attribute.rfc4514_string() for rdn in
                                       x509.load_der_x509_certificate(element.raw).subject.rdns for attribute in rdn)
        except Exception as error:  # the library's own kinds of parse error
            raise Refused(f"a certificate that does not parse ({type(error).__name__})") from None
        self.fingerprint = hashlib.sha256(element.raw).hexdigest()

    def checked_by(self, issuer):
        verify(issuer.public_key.raw, self.algorithm, None, self.signature, self.tbs.raw,
               f"certificate {self.name}: its signature by {issuer.name}")


class Blob:
    """The checks of one signature blob and what they found."""

    def __init__(self):
        self.certificates, self.signers, self.faults, self.notes, self.time_stamps = [], [], [], [], []

    def signed_data(self, content_info, content_type, versions):
        """(signer's certificate, signature value, signed content) of a
        ContentInfo of SignedData whose content is of `content_type`."""
        expect(content_info.tag == 0x30, "a signature that is not a ContentInfo")
        kind, explicit = content_info.children(0x06, 0xA0)
        expect(kind.value == SIGNED_DATA, "a content that is not SignedData")
        (signed_data,) = explicit.children(0x30)
        version, algorithms, encapsulated, certificates, crls, signers = signed_data.children(
            0x02, 0x31, 0x30, 0xA0, 0xA1, 0x31, optional=(0xA0, 0xA1))
        expect(version.value in versions, f"SignedData of version {version.value.hex()}")
        expect(crls is None, "CRLs in the signature, which nothing here checks")
        for certificate in certificates.children(each=0x30) if certificates else []:
            self.certificates.append(Certificate(certificate))
        inner_type, inner = encapsulated.children(0x06, 0xA0)
        expect(inner_type.value == content_type, "signed content of another type")
        content = single(inner, "the signed content")
        # Authenticode hashes the content's value; CMS the octets an OCTET STRING holds.
        expect(content.tag == (0x30 if content_type == SPC_INDIRECT_DATA else 0x04), "signed content of another form")
        signer_infos = signers.children(each=0x30)
        expect(len(signer_infos) == 1, f"{len(signer_infos)} signers in one SignedData")
        signer, value, digest = self.signer_info(signer_infos[0], content.value, content_type)
        expect([a.raw for a in algorithms.children(each=0x30)] == [signer_infos[0].children()[2].raw],
               "the digest algorithms listed are not the signer's")
        return signer, value, digest, content

    def signer_info(self, element, signed_content, content_type):
        """Checks a SignerInfo over `signed_content`; (certificate, signature value, digest)."""
        version, sid, digest_element, attributes, algorithm, signature, unsigned = element.children(
            0x02, 0x30, 0x30, 0xA0, 0x30, 0x04, 0xA1, optional=(0xA1,))
        expect(version.value == b"\x01", "a signer identified otherwise than by issuer and serial number")
        issuer, serial = sid.children(0x30, 0x02)
        candidates = [c for c in self.certificates if c.issuer.raw == issuer.raw and c.serial.raw == serial.raw]
        expect(candidates, "the signer's certificate is not in the blob")
        signer = candidates[0]
        self.signers.append(signer)
        digest = digest_algorithm(digest_element)
        found = {}
        for attribute in attributes.children(each=0x30):
            kind, values = attribute.children(0x06, 0x31)
            expect(kind.value not in found, "a signed attribute given twice")
            found[kind.value] = values.children()
        expect(len(found.get(MESSAGE_DIGEST, [])) == 1, "no single message digest among the signed attributes")
        expect(found[MESSAGE_DIGEST][0].value == hashlib.new(digest, signed_content).digest(),
               "the signed attributes' digest is not the signed content's")
        if content_type is not None:
            expect([v.value for v in found.get(CONTENT_TYPE, [])] == [content_type],
                   "the signed attributes name another content type")
        # The signature is over the attributes as a SET, not as the [0] they are stored as.
        verify(signer.public_key.raw, algorithm, digest, signature.value, b"\x31" + attributes.raw[1:],
               "the signer's signature")
        if SIGNING_TIME in found:
            self.signing_time = readable_time(found[SIGNING_TIME][0].value)
        if unsigned is not None:
            self.unsigned_attributes(unsigned, signature.value)
        return signer, signature.value, digest

    def unsigned_attributes(self, unsigned, signature):
        for attribute in unsigned.children(each=0x30):
            kind, values = attribute.children(0x06, 0x31)
            if kind.value == NESTED_SIGNATURE:
                raise Refused("a second signature nested in the first (a release has one signer)")
            expect(kind.value in (RFC3161_TIME_STAMP, COUNTERSIGNATURE),
                   f"an unsigned attribute of type {kind.value.hex()}, which nothing here checks")
            value = single(values, "an unsigned attribute")
            if kind.value == RFC3161_TIME_STAMP:
                self.rfc3161_time_stamp(value, signature)
            else:
                self.signing_time = None
                self.signer_info(value, signature, None)
                self.time_stamps.append(self.signing_time or "(a countersignature without a time)")

    def rfc3161_time_stamp(self, token, signature):
        """The token's own signature, and its imprint of the signature it stamps."""
        _, _, _, content = self.signed_data(token, TST_INFO, (b"\x01", b"\x03"))
        tst_info = Element(content.data, content.value_start, content.end)
        expect(tst_info.end == content.end, "bytes after the TSTInfo")
        fields = tst_info.children()
        expect(len(fields) >= 5 and fields[2].tag == 0x30 and fields[4].tag == 0x18, "a TSTInfo of another form")
        algorithm, imprint = fields[2].children(0x30, 0x04)
        expect(imprint.value == hashlib.new(digest_algorithm(algorithm), signature).digest(),
               "the time stamp is of another signature")
        self.time_stamps.append(readable_time(fields[4].value))

    def check_certificates(self):
        """Each certificate against its issuer in the blob or its own key;
        the certificates of the signers (and time stamps' signers) must be
        checkable so."""
        checked = set()
        for certificate in self.certificates:
            if certificate.issuer.raw == certificate.subject.raw:
                issuers = [certificate]
            else:
                issuers = [c for c in self.certificates if c.subject.raw == certificate.issuer.raw]
            if not issuers:
                self.notes.append(f"certificate {certificate.name}: its issuer is not in the blob, "
                                  "only a chain check (a CA file) checks it")
                continue
            faults = []
            for issuer in issuers:
                try:
                    certificate.checked_by(issuer)
                    checked.add(id(certificate))
                    break
                except Refused as fault:
                    faults.append(str(fault))
            else:
                self.faults.append(faults[0])
        for signer in self.signers:
            if id(signer) not in checked and not self.faults:
                self.faults.append(f"the signer's certificate {signer.name} cannot be checked: it is not "
                                   "self-issued and its issuer is not in the blob")


def check(path):
    image = open(path, "rb").read()
    blob = Blob()
    try:
        checksum, entry, offset, size = authenticode_parts(image)
        if size == 0:
            print("not signed")
            return 2
        signer = check_image(image, blob, checksum, entry, offset, size)
    except Refused as fault:
        blob.faults.append(str(fault))
    except (ValueError, IndexError, struct.error) as error:
        blob.faults.append(f"the signature does not parse ({type(error).__name__}: {error})")
    for fault in blob.faults:
        print(fault)
    if blob.faults:
        return 1
    print(f"signer {signer.name}")
    print(f"signer certificate sha256 {signer.fingerprint}")
    for time in blob.time_stamps:
        print(f"time stamp {time}")
    if not blob.time_stamps:
        print("no time stamp")
    for note in blob.notes:
        print(f"note: {note}")
    return 0


def check_image(image, blob, checksum, entry, offset, size):
    """The checks of a signed file's table and blob; returns the signer's certificate."""
    expect(offset + size <= len(image), "a signature table that runs past the end of the file")
    if offset + size < len(image):
        blob.faults.append(f"signature not at the end of the file: {len(image) - offset - size} bytes follow it")
    table = image[offset:offset + size]
    length, revision, kind = struct.unpack_from("<IHH", table, 0)
    expect(8 < length <= size, "a signature entry of a wrong length")
    expect((revision, kind) == (0x0200, 0x0002), f"a signature entry of revision {revision:#x}, type {kind:#x}")
    rest = table[(length + 7) // 8 * 8:]
    if rest.strip(b"\0"):
        raise Refused("more than one signature entry in the file")
    content_info = Element(table, 8, length)
    padding_bytes = table[content_info.end:]
    unsigned_bytes = len(padding_bytes.strip(b"\0"))
    expect(not unsigned_bytes, f"{unsigned_bytes} bytes after the signature blob, which nothing signs")
    expect(len(padding_bytes) < 8, f"{len(padding_bytes)} bytes of padding after the signature blob, "
                                   "more than alignment needs")
    signer, _, digest, content = blob.signed_data(content_info, SPC_INDIRECT_DATA, (b"\x01",))
    # SpcIndirectDataContent { data, messageDigest DigestInfo { algorithm, digest } }
    _, digest_info = content.children(0x30, 0x30)
    algorithm, signed_digest = digest_info.children(0x30, 0x04)
    expect(digest_algorithm(algorithm) == digest, "the file's digest is of another algorithm than the signer's")
    own = authenticode_digest(image, digest)
    if signed_digest.value != own:
        blob.faults.append(f"the signed digest {signed_digest.value.hex().upper()} is not the file's "
                           f"{own.hex().upper()} ({digest})")
    blob.check_certificates()
    return signer


def main():
    return check(sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())
