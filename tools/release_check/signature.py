"""What a detached Authenticode signature (PKCS#7 SignedData, DER) holds that a release check
needs: the signer's certificate, the certificates it carries, and its unauthenticated
attributes, among them the RFC 3161 time stamp, that token's time, signer and certificates;
and what is wrong with them. Reads DER only; whether the signatures verify is osslsigncode's
to say."""
import hashlib
from dataclasses import dataclass, field

from . import certificate, der

SIGNED_DATA = "1.2.840.113549.1.7.2"
TST_INFO = "1.2.840.113549.1.9.16.1.4"
RFC3161_TIME_STAMP = "1.3.6.1.4.1.311.3.3.1"
# The unauthenticated attributes a signature may carry besides, by what they are.
KNOWN_ATTRIBUTES = {
    "1.2.840.113549.1.9.6": "a PKCS #9 countersignature (no RFC 3161 time stamp)",
    "1.3.6.1.4.1.311.2.4.1": "a nested signature",
    "1.3.6.1.4.1.42921.1.2.1": "an unauthenticated blob",
}


class NotASignature(ValueError):
    pass


@dataclass
class TimeStamp:
    time: object  # datetime, UTC: when the authority says it saw the signature
    signer: certificate.Certificate  # the authority's certificate
    certificates: list  # every certificate the token carries, DER


@dataclass
class Signature:
    signer: bytes  # the signer's certificate, DER
    certificates: list  # every certificate the signature carries, DER
    attributes: list  # the OIDs of its unauthenticated attributes, in order
    time_stamps: list = field(default_factory=list)  # TimeStamp, one per token

    @property
    def fingerprint(self):
        return hashlib.sha256(self.signer).hexdigest()

    @property
    def time_stamp_certificates(self):
        return [c for stamp in self.time_stamps for c in stamp.certificates]


def _signed_data(data, start, end):
    """(certificates, encapsulated content info, signer infos) of the ContentInfo holding
    SignedData at start..end."""
    info = der.children(data, start, end)
    if len(info) != 2 or der.oid(data, info[0]) != SIGNED_DATA or info[1][0] != 0xA0:
        raise NotASignature("no SignedData")
    [signed] = der.children(data, info[1][2], info[1][3])
    parts = der.inside(data, signed, der.SEQUENCE, "SignedData")
    certificates = [der.whole(data, c) for p in parts if p[0] == 0xA0
                    for c in der.children(data, p[2], p[3])]
    signer_infos = der.inside(data, parts[-1], der.SET, "the signer infos")
    return certificates, parts[2], signer_infos


def _signer(data, certificates, signer_info):
    """(the signer's certificate, DER; the signer info's parts)."""
    parts = der.inside(data, signer_info, der.SEQUENCE, "a signer info")
    sid = der.inside(data, parts[1], der.SEQUENCE, "the signer's issuer and serial")
    wanted = (der.whole(data, sid[0]), der.whole(data, sid[1]))
    for candidate in certificates:
        read = certificate.read(candidate)
        if (read.issuer, read.serial) == wanted:
            return candidate, parts
    raise NotASignature("the signer's certificate is not in it")


def _time_stamp(data, token):
    certificates, content, signer_infos = _signed_data(data, token[2], token[3])
    if len(signer_infos) != 1:
        raise NotASignature("a time stamp of other than one signer")
    signer, _ = _signer(data, certificates, signer_infos[0])
    kind, wrapped = der.inside(data, content, der.SEQUENCE, "a time stamp's content")
    if der.oid(data, kind) != TST_INFO or wrapped[0] != 0xA0:
        raise NotASignature("a time stamp that holds no time-stamp info")
    [octets] = der.children(data, wrapped[2], wrapped[3])
    info = der.content(data, der.expect(octets, der.OCTET_STRING, "the time-stamp info"))
    fields = der.children(info, *der.element(info, 0)[1:])
    return TimeStamp(der.time(info, fields[4]), certificate.read(signer), certificates)


def read(data):
    """The Signature in data, the bytes of a .p7s; NotASignature when it is none."""
    try:
        outer = der.expect(der.element(data, 0), der.SEQUENCE, "ContentInfo")
        if outer[2] != len(data):
            raise NotASignature("bytes after the signature")
        certificates, _, signer_infos = _signed_data(data, outer[1], outer[2])
        if len(signer_infos) != 1:
            raise NotASignature(f"{len(signer_infos)} signers, not one")
        signer, parts = _signer(data, certificates, signer_infos[0])
        signature = Signature(signer, certificates, [])
        unsigned = [p for p in parts if p[0] == 0xA1]
        for attribute in (der.children(data, unsigned[0][2], unsigned[0][3]) if unsigned else []):
            oid_item, values = der.inside(data, attribute, der.SEQUENCE, "an attribute")
            oid = der.oid(data, oid_item)
            signature.attributes.append(oid)
            if oid == RFC3161_TIME_STAMP:
                for token in der.inside(data, values, der.SET, "a time stamp"):
                    signature.time_stamps.append(_time_stamp(data, token))
        return signature
    except (IndexError, ValueError) as error:
        if isinstance(error, NotASignature):
            raise
        raise NotASignature(str(error) if isinstance(error, der.NotDer) else "not DER") \
            from error


def attribute_problems(signature):
    """What is wrong with a signature's unauthenticated attributes: a release's carry its
    RFC 3161 time stamp, once, and nothing else."""
    problems = [f"it carries {KNOWN_ATTRIBUTES.get(oid, 'an unknown attribute')} ({oid}) "
                "beside its time stamp" for oid in signature.attributes
                if oid != RFC3161_TIME_STAMP]
    stamps = signature.attributes.count(RFC3161_TIME_STAMP)
    if stamps == 0:
        problems.append("it carries no RFC 3161 time stamp")
    elif stamps > 1 or len(signature.time_stamps) != 1:
        problems.append("its RFC 3161 time stamp is not one token")
    return problems


def _outside_chain(leaf, carried, whose):
    """A problem for each certificate of carried that is not in leaf's chain, or is there
    twice: anything else rides along unsigned."""
    read = [certificate.read(c) for c in carried]
    chain = certificate.chain(certificate.read(leaf), read)
    extra = len(carried) - len(chain)
    if extra <= 0:
        return []
    return [f"it carries {extra} certificate{'s' if extra > 1 else ''} beside {whose} "
            "chain, which nothing vouches for"]


def utc(when):
    return f"{when:%Y-%m-%d %H:%M:%S} UTC"


def certificate_problems(signature, now, stamped=True):
    """What is wrong with the certificates a signature and its time stamp carry, and with
    the signer's certificate at the time stamp's time (now when not stamped), now being the
    time of the check: a stamp from later than now is refused."""
    try:
        signer = certificate.read(signature.signer)
        problems = _outside_chain(signature.signer, signature.certificates, "the signer's")
        for stamp in signature.time_stamps:
            problems += _outside_chain(stamp.signer.der, stamp.certificates, "its time stamp's")
    except (IndexError, ValueError) as error:
        return [f"a certificate it carries is none ({error})"]
    if signer.usages is None or certificate.CODE_SIGNING not in signer.usages:
        problems.append("its signer's certificate is not for code signing (its extended key "
                        f"usages: {signer.usage_names()})")
    when = signature.time_stamps[0].time if stamped and signature.time_stamps else now
    if when > now:
        problems.append(f"its time stamp, {utc(when)}, is later than now, {utc(now)}")
    elif not signer.not_before <= when <= signer.not_after:
        at = "its time stamp" if when is not now else "this time"
        problems.append(f"its signer's certificate is valid from {utc(signer.not_before)} to "
                        f"{utc(signer.not_after)}, and not at {at}, {utc(when)}")
    for stamp in signature.time_stamps:
        if stamp.signer.usages is None or certificate.TIME_STAMPING not in stamp.signer.usages:
            problems.append("its time stamp's certificate is not for time stamping")
    return problems
