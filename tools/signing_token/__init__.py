"""A throwaway code-signing key for the signing tests: a self-signed certificate whose key is
imported into a fresh SoftHSM2 token in a folder of its own (SOFTHSM2_CONF), as a release's
key sits on a hardware token, and, when a password is given, also written as a PKCS#12 file."""
import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"


@dataclass
class Token:
    cert: Path  # the certificate, PEM
    conf: Path  # the SOFTHSM2_CONF naming the token's folder
    uri: str  # the key's PKCS#11 URI
    pfx: Path | None  # the certificate with its key, PKCS#12, when a password was given

    def package_env(self):
        """The package step's settings for signing with the key on the token, but the PIN."""
        return {"SOFTHSM2_CONF": str(self.conf), "ORVANE_SIGN_PKCS11_MODULE": SOFTHSM,
                "ORVANE_SIGN_KEY": self.uri, "ORVANE_SIGN_CERT": str(self.cert)}


# `openssl ca` signing a certificate itself, for one valid between given times.
CA_CONFIG = """\
[ ca ]
default_ca = own
[ own ]
database = {folder}/index.txt
new_certs_dir = {folder}
serial = {folder}/serial
default_md = sha256
policy = anything
x509_extensions = usage
[ anything ]
commonName = supplied
[ usage ]
extendedKeyUsage = {usage}
"""


def _certificate(folder, subject, usage, days, dates):
    """The commands that write folder/key.pem and its self-signed certificate folder/cert.pem,
    for usage (extendedKeyUsage's value), valid for days from now, or between dates, a pair
    of times as "YYYYMMDDHHMMSSZ"."""
    if dates is None:
        return [["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", str(days),
                 "-subj", f"/CN={subject}", "-addext", f"extendedKeyUsage={usage}",
                 "-keyout", folder / "key.pem", "-out", folder / "cert.pem"]]
    (folder / "index.txt").write_text("")
    (folder / "serial").write_text("01\n")
    (folder / "ca.cnf").write_text(CA_CONFIG.format(folder=folder, usage=usage))
    return [["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={subject}",
             "-keyout", folder / "key.pem", "-out", folder / "cert.csr"],
            ["openssl", "ca", "-batch", "-notext", "-selfsign", "-config", folder / "ca.cnf",
             "-keyfile", folder / "key.pem", "-in", folder / "cert.csr", "-startdate", dates[0],
             "-enddate", dates[1], "-out", folder / "cert.pem"]]


def make_token(folder, token, key, subject, pin, pfx_password=None, usage="codeSigning",
               days=2, dates=None):
    """Makes the token labelled token in folder, holding the key labelled key for a
    certificate of CN subject, guarded by pin; the certificate is for usage, and valid for
    days from now or between dates (see _certificate)."""
    folder = Path(folder)
    conf = folder / "softhsm2.conf"
    (folder / "tokens").mkdir(parents=True)
    conf.write_text(f"directories.tokendir = {folder / 'tokens'}\nobjectstore.backend = file\n")
    commands = [
        *_certificate(folder, subject, usage, days, dates),
        ["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", folder / "key.pem",
         "-out", folder / "key-pkcs8.pem"],
        ["openssl", "x509", "-in", folder / "cert.pem", "-outform", "der",
         "-out", folder / "cert.der"],
        ["softhsm2-util", "--init-token", "--free", "--label", token, f"--pin={pin}",
         "--so-pin", "5678"],
        ["softhsm2-util", "--import", folder / "key-pkcs8.pem", "--token", token,
         "--label", key, "--id", "01", f"--pin={pin}"],
        ["pkcs11-tool", "--module", SOFTHSM, "--token-label", token, "--login",
         f"--pin={pin}", "--write-object", folder / "cert.der", "--type", "cert", "--id", "01",
         "--label", key],
    ]
    pfx = None
    if pfx_password is not None:
        pfx = folder / "cert.pfx"
        commands.append(["openssl", "pkcs12", "-export", "-inkey", folder / "key.pem",
                         "-in", folder / "cert.pem", "-out", pfx,
                         "-passout", f"pass:{pfx_password}"])
    env = {**os.environ, "SOFTHSM2_CONF": str(conf)}
    for command in commands:
        done = subprocess.run([str(c) for c in command], env=env, capture_output=True, text=True)
        assert done.returncode == 0, f"{command[0]} failed:\n{done.stdout}\n{done.stderr}"
    uri = "pkcs11:token={};object={};type=private".format(
        token.replace(" ", "%20"), key.replace(" ", "%20"))
    return Token(folder / "cert.pem", conf, uri, pfx)
