"""What a detached Authenticode signature (PKCS#7 SignedData, DER) holds that a release check
needs: the signer's certificate, the certificates it carries, and its unauthenticated
attributes, among them the RFC 3161 time stamp and that token's certificates. Reads DER
only; whether the signature verifies is osslsigncode's to say."""
import hashlib
from dataclasses import dataclass, field

SIGNED_DATA = "1.2.840.113549.1.7.2"
RFC3161_TIME_STAMP = "1.3.6.1.4.1.311.3.3.1"
# The unauthenticated attributes a signature may carry besides, by what they are.
KNOWN_ATTRIBUTES = {
    "1.2.840.113549.1.9.6": "a PKCS #9 countersignature (no RFC 3161 time stamp)",
    "1.3.6.1.4.1.311.2.4.1": "a nested signature",
    "1.3.6.1.4.1.42921.1.2.1": "an unauthenticated blob",
}
SEQUENCE, SET, OID = 0x30, 0x31, 0x06


class NotASignature(ValueError):
    pass


def _element(data, pos):
    """(tag, start of content, end of content) of the DER element at pos."""
    if pos + 2 > len(data):
        raise NotASignature("cut short")
    tag, length = data[pos], data[pos + 1]
    pos += 2
    if tag & 0x1F == 0x1F:
        raise NotASignature("a tag of more than one byte")
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or pos + count > len(data):
            raise NotASignature("a length DER does not allow")
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    if pos + length > len(data):
        raise NotASignature("an element longer than the file")
    return tag, pos, pos + length


def _children(data, start, end):
    """The elements inside start..end, as (tag, start, end) with end the content's end."""
    items = []
    while start < end:
        tag, content, after = _element(data, start)
        items.append((tag, start, content, after))
        start = after
    if start != end:
        raise NotASignature("elements overrun their container")
    return items


def _expect(item, tag, what):
    if item[0] != tag:
        raise NotASignature(f"{what} is not where it belongs")
    return item


def _oid(data, item):
    _expect(item, OID, "an object identifier")
    raw = data[item[2]:item[3]]
    if not raw:
        raise NotASignature("an empty object identifier")
    parts, value = [], 0
    for byte in raw:
        value = value << 7 | byte & 0x7F
        if not byte & 0x80:
            parts.append(value)
            value = 0
    first = min(parts[0] // 40, 2)
    return ".".join(str(p) for p in [first, parts[0] - 40 * first, *parts[1:]])


def _whole(data, item):
    return data[item[1]:item[3]]


@dataclass
class Signature:
    signer: bytes  # the signer's certificate, DER
    certificates: list  # every certificate the signature carries, DER
    attributes: list  # the OIDs of its unauthenticated attributes, in order
    time_stamp_certificates: list = field(default_factory=list)  # the token's, DER

    @property
    def fingerprint(self):
        return hashlib.sha256(self.signer).hexdigest()


def _signed_data(data, start, end):
    """(certificates, signer infos) of the ContentInfo holding SignedData at start..end."""
    info = _children(data, start, end)
    if len(info) != 2 or _oid(data, info[0]) != SIGNED_DATA or info[1][0] != 0xA0:
        raise NotASignature("no SignedData")
    [signed] = _children(data, info[1][2], info[1][3])
    parts = _children(data, *_expect(signed, SEQUENCE, "SignedData")[2:])
    certificates = [_whole(data, c) for p in parts if p[0] == 0xA0
                    for c in _children(data, p[2], p[3])]
    signer_infos = _children(data, *_expect(parts[-1], SET, "the signer infos")[2:])
    return certificates, signer_infos


def _issuer_and_serial(certificate):
    """The DER of a certificate's issuer and serial number, as a signer info names them."""
    [tbs, *_] = _children(certificate, *_element(certificate, 0)[1:])
    fields = _children(certificate, tbs[2], tbs[3])
    if fields[0][0] == 0xA0:
        fields = fields[1:]
    return _whole(certificate, fields[2]), _whole(certificate, fields[0])


def _signer(data, certificates, signer_info):
    parts = _children(data, *_expect(signer_info, SEQUENCE, "a signer info")[2:])
    sid = _children(data, *_expect(parts[1], SEQUENCE, "the signer's issuer and serial")[2:])
    wanted = (_whole(data, sid[0]), _whole(data, sid[1]))
    for certificate in certificates:
        if _issuer_and_serial(certificate) == wanted:
            return certificate, parts
    raise NotASignature("the signer's certificate is not in it")


def read(data):
    """The Signature in data, the bytes of a .p7s; NotASignature when it is none."""
    try:
        outer = _expect(_element(data, 0), SEQUENCE, "ContentInfo")
        if outer[2] != len(data):
            raise NotASignature("bytes after the signature")
        certificates, signer_infos = _signed_data(data, outer[1], outer[2])
        if len(signer_infos) != 1:
            raise NotASignature(f"{len(signer_infos)} signers, not one")
        signer, parts = _signer(data, certificates, signer_infos[0])
        signature = Signature(signer, certificates, [])
        unsigned = [p for p in parts if p[0] == 0xA1]
        for attribute in (_children(data, unsigned[0][2], unsigned[0][3]) if unsigned else []):
            oid_item, values = _children(data, *_expect(attribute, SEQUENCE, "an attribute")[2:])
            oid = _oid(data, oid_item)
            signature.attributes.append(oid)
            if oid == RFC3161_TIME_STAMP:
                for token in _children(data, *_expect(values, SET, "a time stamp")[2:]):
                    token_certificates, _ = _signed_data(data, token[2], token[3])
                    signature.time_stamp_certificates += token_certificates
        return signature
    except (IndexError, ValueError) as error:
        if isinstance(error, NotASignature):
            raise
        raise NotASignature("not DER") from error


def attribute_problems(signature):
    """What is wrong with a signature's unauthenticated attributes: a release's carry its
    RFC 3161 time stamp, once, and nothing else."""
    problems = [f"it carries {KNOWN_ATTRIBUTES.get(oid, 'an unknown attribute')} ({oid}) "
                "beside its time stamp" for oid in signature.attributes
                if oid != RFC3161_TIME_STAMP]
    stamps = signature.attributes.count(RFC3161_TIME_STAMP)
    if stamps == 0:
        problems.append("it carries no RFC 3161 time stamp")
    elif stamps > 1 or not signature.time_stamp_certificates:
        problems.append("its RFC 3161 time stamp is not one token with its certificates")
    return problems
