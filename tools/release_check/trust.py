"""Whether a signed file's signature holds, as a release check and the release step both
judge it: what the detached signature carries (signature.py), then osslsigncode's verify,
with the signer's chain completed from the system's CAs and the time stamp's authority
trusted only when it chains to a root of the system's or of the roots given."""
import base64
import re
import subprocess
from pathlib import Path

from . import signature

SYSTEM_CAS = Path("/etc/ssl/certs/ca-certificates.crt")


def system_cas():
    """The system's CAs, PEM; "" where it has none."""
    return SYSTEM_CAS.read_text() if SYSTEM_CAS.is_file() else ""


def run(command, **kwargs):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True,
                          errors="replace", **kwargs)


def pem(certificates):
    text = ""
    for der in certificates:
        b64 = base64.b64encode(der).decode()
        body = "\n".join(b64[i:i + 64] for i in range(0, len(b64), 64))
        text += f"-----BEGIN CERTIFICATE-----\n{body}\n-----END CERTIFICATE-----\n"
    return text


def escaped(name, spaces=False):
    """name with every byte but printable ASCII other than the backslash (and the space,
    unless spaces) as \\xNN."""
    lowest = 0x20 if spaces else 0x21
    return "".join(chr(b) if lowest <= b < 0x7F and b != 0x5C else f"\\x{b:02x}"
                   for b in (name.encode("utf-8", "surrogateescape")
                             if isinstance(name, str) else name))


def subject(der):
    done = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-subject",
                           "-nameopt", "RFC2253"], input=der, capture_output=True)
    text = done.stdout.decode("utf-8", "replace").strip()
    return escaped(text.removeprefix("subject="), spaces=True) if done.returncode == 0 \
        else "(unreadable)"


class Roots:
    """The roots a check trusts for time stamps: the system's CAs and those given."""
    def __init__(self, given=None):
        self.given = Path(given) if given else None

    def text(self):
        return system_cas() + (self.given.read_text() if self.given else "")


def problems(sig, now, stamped=True):
    """What is wrong with what a detached signature carries, read before any tool runs."""
    found = signature.attribute_problems(sig) if stamped else \
        [p for p in signature.attribute_problems(sig) if "no RFC 3161" not in p]
    return found + signature.certificate_problems(sig, now, stamped)


def verify_signed(path, sig, work, roots, stamped=True):
    """Why osslsigncode does not verify the signature path carries, with its time stamp,
    as sig's certificate's; None when it does."""
    work = Path(work)
    (work / "signer.pem").write_text(pem(sig.certificates) + system_cas())
    (work / "tsa.pem").write_text(roots.text())
    done = run(["osslsigncode", "verify", "-CAfile", work / "signer.pem",
                *(["-TSA-CAfile", work / "tsa.pem"] if stamped else []), "-ignore-crl",
                "-require-leaf-hash", f"sha256:{sig.fingerprint}", "-in", path])
    said = done.stdout + done.stderr
    if done.returncode == 0 and (not stamped or
                                 "Timestamp Server Signature verification: ok" in said):
        return None
    failed = [line.strip() for line in said.splitlines()
              if re.search(r"failed|MISMATCH|Error|error|unable|invalid", line)]
    if stamped and "Timestamp Server Signature verification: ok" not in said:
        failed.insert(0, "its time stamp's authority chains to no root trusted here (this "
                         "machine's, or those given), or the stamp does not verify")
    return "its signature does not verify (osslsigncode: " + \
        "; ".join(dict.fromkeys(failed[:4] or ["no time stamp verified"])) + ")"


def say(*lines):
    for line in lines:
        print(line, flush=True)
