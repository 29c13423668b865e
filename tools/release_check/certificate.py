"""The fields of an X.509 certificate (DER) that a release check judges: who issued it, whom
it names, when it is valid, and what it may be used for."""
from dataclasses import dataclass

from . import der

EXTENDED_KEY_USAGE = "2.5.29.37"
CODE_SIGNING = "1.3.6.1.5.5.7.3.3"
TIME_STAMPING = "1.3.6.1.5.5.7.3.8"
USAGES = {CODE_SIGNING: "code signing", TIME_STAMPING: "time stamping",
          "1.3.6.1.5.5.7.3.1": "server authentication",
          "1.3.6.1.5.5.7.3.2": "client authentication", "1.3.6.1.5.5.7.3.4": "e-mail"}


@dataclass
class Certificate:
    der: bytes
    serial: bytes  # the DER of its serial number
    issuer: bytes  # the DER of the issuer's name
    subject: bytes  # the DER of its own name
    not_before: object  # datetime, UTC
    not_after: object
    usages: list | None  # its extended key usages' OIDs; None without the extension

    def usage_names(self):
        return ", ".join(USAGES.get(u, u) for u in self.usages or []) or "none"


def read(data):
    """The Certificate in data; der.NotDer when it is none."""
    [tbs, *_] = der.children(data, *der.element(data, 0)[1:])
    fields = der.inside(data, tbs, der.SEQUENCE, "a certificate's contents")
    if fields[0][0] == 0xA0:
        fields = fields[1:]
    serial, _, issuer, validity, subject = fields[:5]
    not_before, not_after = der.children(data, validity[2], validity[3])
    usages = None
    for item in fields[5:]:
        if item[0] != 0xA3:
            continue
        [extensions] = der.children(data, item[2], item[3])
        for extension in der.inside(data, extensions, der.SEQUENCE, "the extensions"):
            parts = der.inside(data, extension, der.SEQUENCE, "an extension")
            if der.oid(data, parts[0]) == EXTENDED_KEY_USAGE:
                value = der.expect(parts[-1], der.OCTET_STRING, "an extension's value")
                raw = der.content(data, value)
                listed = der.children(raw, *der.element(raw, 0)[1:])
                usages = [der.oid(raw, u) for u in listed]
    return Certificate(data, der.whole(data, serial), der.whole(data, issuer),
                       der.whole(data, subject), der.time(data, not_before),
                       der.time(data, not_after), usages)


def chain(leaf, certificates):
    """leaf and the certificates that issued it, then their issuers, from certificates, each
    once, up to one that issued itself or whose issuer is not among them."""
    found = [leaf]
    while found[-1].issuer != found[-1].subject:
        issuer = next((c for c in certificates if c.subject == found[-1].issuer
                       and c.der not in (f.der for f in found)), None)
        if issuer is None:
            break
        found.append(issuer)
    return found
