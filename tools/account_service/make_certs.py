"""Writes the test certificates of the local account service into DIR.

    make_certs.py DIR

ca.pem/ca.der is the CA that test prefixes trust. It signs server.pem (DNS:localhost) and
wronghost.pem (DNS:wrong.invalid). untrusted.pem (DNS:localhost) is signed by a second CA,
untrusted-ca.der, that nobody trusts. Files that exist are kept.
"""

import datetime
import fcntl
import os
import subprocess
import sys
import tempfile

VALID_DAYS = 730

# Wine's crypt32 checks the chain the way Windows does: the CA needs basicConstraints CA:TRUE
# and keyCertSign, the leaves a serverAuth EKU and a SAN (the CN is not looked at).
CONFIG = """\
[ca]
default_ca = ca_default
[ca_default]
dir = {work}
database = {work}/index.txt
new_certs_dir = {work}
rand_serial = yes
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = no
[policy_any]
commonName = supplied
[ext_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ext_leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:{dns}
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
"""

# (CA file stem, CA common name, [(leaf file stem, DNS name)])
GROUPS = [
    ("ca", "Orvane Test CA", [("server", "localhost"), ("wronghost", "wrong.invalid")]),
    ("untrusted-ca", "Untrusted Test CA", [("untrusted", "localhost")]),
]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def validity():
    start = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=1)
    end = start + datetime.timedelta(days=VALID_DAYS)
    return start.strftime("%y%m%d%H%M%SZ"), end.strftime("%y%m%d%H%M%SZ")


def sign(work, key, csr_subject, out, extensions, dns, ca=None):
    """Makes KEY and the certificate OUT; self-signed when CA is None, else (ca.pem, ca.key)."""
    with open(os.path.join(work, "ca.cnf"), "w") as f:
        f.write(CONFIG.format(work=work, dns=dns))
    open(os.path.join(work, "index.txt"), "w").close()
    csr = os.path.join(work, "req.csr")
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
            "-subj", csr_subject)
    start, end = validity()
    args = ["ca", "-batch", "-notext", "-config", os.path.join(work, "ca.cnf"),
            "-in", csr, "-out", out, "-extensions", extensions,
            "-startdate", start, "-enddate", end]
    if ca is None:
        args += ["-selfsign", "-keyfile", key]
    else:
        args += ["-cert", ca[0], "-keyfile", ca[1]]
    openssl(*args)


def install(work, name, certs_dir):
    os.replace(os.path.join(work, name), os.path.join(certs_dir, name))


def make_group(certs_dir, ca_stem, ca_name, leaves):
    path = lambda name: os.path.join(certs_dir, name)
    ca_pem, ca_key, ca_der = path(ca_stem + ".pem"), path(ca_stem + ".key"), path(ca_stem + ".der")
    with tempfile.TemporaryDirectory(dir=certs_dir) as work:
        new_ca = not (os.path.exists(ca_pem) and os.path.exists(ca_key))
        if new_ca:
            sign(work, os.path.join(work, ca_stem + ".key"), "/CN=" + ca_name,
                 os.path.join(work, ca_stem + ".pem"), "ext_ca", "unused")
            install(work, ca_stem + ".key", certs_dir)
            install(work, ca_stem + ".pem", certs_dir)
        if new_ca or not os.path.exists(ca_der):
            openssl("x509", "-in", ca_pem, "-outform", "DER", "-out", os.path.join(work, "ca.der"))
            os.replace(os.path.join(work, "ca.der"), ca_der)
        for stem, dns in leaves:
            if not new_ca and os.path.exists(path(stem + ".pem")) and os.path.exists(path(stem + ".key")):
                continue
            sign(work, os.path.join(work, stem + ".key"), "/CN=" + dns,
                 os.path.join(work, stem + ".pem"), "ext_leaf", dns, (ca_pem, ca_key))
            install(work, stem + ".key", certs_dir)
            install(work, stem + ".pem", certs_dir)


def make_certs(certs_dir):
    os.makedirs(certs_dir, exist_ok=True)
    # Parallel test runs share one directory: without the lock two of them could each make a CA
    # and leave leaves signed by the other one's key.
    with open(os.path.join(certs_dir, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for ca_stem, ca_name, leaves in GROUPS:
            make_group(certs_dir, ca_stem, ca_name, leaves)


def main(argv):
    if len(argv) != 2:
        print("usage: make_certs.py DIR", file=sys.stderr)
        return 2
    try:
        make_certs(argv[1])
    except subprocess.CalledProcessError as e:
        print("openssl failed: " + e.stderr.decode(errors="replace"), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
