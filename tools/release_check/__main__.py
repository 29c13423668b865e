"""The checks of scripts/verify-release, which runs them once it has refused a FOLDER that is a
link and a checkout with uncommitted changes, and installed what the build needs:

    python3 -m release_check verify ROOT TREE FOLDER [SIGNER]
    python3 -m release_check signer SIGNATURE.p7s

Before it builds: every entry of FOLDER is a regular file or a folder, with a name the package
could make; build-info.txt names no toolchain that would give other bytes; every detached
signature is one signer's, by SIGNER's certificate when given, and carries its RFC 3161 time
stamp and nothing else unauthenticated; the signed exe and setup carry those signatures, and
they verify. Then it builds the package in TREE with the signatures attached and compares the
two folders' names both ways and their bytes, and verifies the signatures of the plugins and
the uninstaller on the copies so made. Exit 0: matches; 1: does not; 2: cannot check."""
import base64
import os
import re
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

from . import sbom, signature

NEEDED_OSSLSIGNCODE = (2, 9)
SAFE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+-]*\Z")
SIGNATURE_NAME = re.compile(r"signature-([1-4])-(.+)\.p7s\Z")
BUILD_INFO = "build-info.txt"
# What build-info.txt names that does not reach the bytes: a difference is a warning.
WARN_ONLY = {"cmake", "osslsigncode"}
INFO_LINE = re.compile(r"([a-z0-9][a-z0-9+.-]*): ([ -~]*)\Z")
PUBLISH_URL = re.compile(r"https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~%/-]*)?\Z")
# A chain that stops short of its root is completed from the system's CAs, where it can be.
SYSTEM_CAS = Path("/etc/ssl/certs/ca-certificates.crt")


class Stop(Exception):
    """Ends the check with code and the message."""
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


def escaped(name, spaces=False):
    """name with every byte but printable ASCII other than the backslash (and the space,
    unless spaces) as \\xNN."""
    lowest = 0x20 if spaces else 0x21
    return "".join(chr(b) if lowest <= b < 0x7F and b != 0x5C else f"\\x{b:02x}"
                   for b in os.fsencode(name))


def say(*lines):
    for line in lines:
        print(line, flush=True)


def run(command, **kwargs):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True,
                          errors="replace", **kwargs)


def check_osslsigncode():
    done = run(["osslsigncode", "--version"])
    match = re.match(r"osslsigncode (\d+)\.(\d+)", done.stdout + done.stderr)
    have = tuple(int(n) for n in match.groups()) if match else None
    if have is None or have < NEEDED_OSSLSIGNCODE:
        needed = ".".join(map(str, NEEDED_OSSLSIGNCODE))
        found = ".".join(map(str, have)) if have else "no osslsigncode"
        raise Stop(2, f"This check needs osslsigncode {needed} or later, which reads the "
                      f"release's detached signatures, and this machine has {found}: "
                      "scripts/install-deps installs it (on Debian 12, from bookworm-backports).")


def published_names(folder):
    """The files under folder, as relative names; Stop at a link, anything but a regular
    file or a folder, or a name the package never makes."""
    names = []
    for parent, dirs, files in os.walk(folder):
        for entry in sorted(dirs + files):
            path = Path(parent, entry)
            name = path.relative_to(folder).as_posix()
            mode = os.lstat(path).st_mode
            if not SAFE_NAME.match(entry):
                raise Stop(1, f"{escaped(name)}: REFUSED: a name this commit's package never "
                              "makes (shown escaped)")
            if stat.S_ISLNK(mode):
                raise Stop(1, f"{name}: REFUSED: a symbolic link, which would show other "
                              "bytes than those compared")
            if stat.S_ISREG(mode):
                names.append(name)
            elif not stat.S_ISDIR(mode):
                raise Stop(1, f"{name}: REFUSED: neither a file nor a folder")
    return sorted(names)


def read_info(path):
    info = {}
    for number, line in enumerate(path.read_text(encoding="ascii", errors="replace")
                                  .split("\n")[:-1], 1):
        match = INFO_LINE.match(line)
        if not match or match[1] in info:
            raise Stop(1, f"{BUILD_INFO}: REFUSED: line {number} is not one \"name: value\" "
                          f"of its own: {escaped(line)}")
        info[match[1]] = match[2]
    return info


def compare_info(root, folder):
    """The release's build-info.txt against this checkout and machine: says each difference,
    and Stops before the build at one that changes the bytes. Gives the publish address."""
    if not (folder / BUILD_INFO).is_file():
        raise Stop(1, f"{BUILD_INFO}: MISSING from {folder}: what the release was built from "
                      "is not known")
    release = read_info(folder / BUILD_INFO)
    with tempfile.TemporaryDirectory() as work:
        ours = Path(work) / BUILD_INFO
        done = run(["cmake", f"-DOUT={ours}", "-P", root / "cmake/build-info.cmake"])
        if done.returncode != 0:
            raise Stop(2, f"cmake/build-info.cmake failed:\n{done.stderr}")
        machine = read_info(ours)
    url = release.get("publish-url", "")
    if not PUBLISH_URL.match(url):
        raise Stop(1, f"{BUILD_INFO}: REFUSED: publish-url {escaped(url)} is no https:// "
                      "address this package step takes")
    fatal = []
    for name in [*machine, *(n for n in release if n not in machine)]:
        if name == "publish-url" or release.get(name) == machine.get(name):
            continue
        theirs = release.get(name, "(not named)")
        here = machine.get(name, "(not one this commit names)")
        if name in WARN_ONLY:
            say(f"{BUILD_INFO}: warning: {name} is {theirs} in the release and {here} here; "
                "it does not change the bytes")
        else:
            fatal.append(name)
            say(f"{BUILD_INFO}: DIFFERS: {name} is {theirs} in the release and {here} here, "
                "which gives other bytes")
    if fatal:
        raise Stop(1, f"Not built: this machine or checkout differs from the release's in "
                      f"{', '.join(fatal)} ({BUILD_INFO}, above).")
    return url


def pem(certificates):
    text = ""
    for der in certificates:
        b64 = base64.b64encode(der).decode()
        body = "\n".join(b64[i:i + 64] for i in range(0, len(b64), 64))
        text += f"-----BEGIN CERTIFICATE-----\n{body}\n-----END CERTIFICATE-----\n"
    return text


def subject(der):
    done = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-subject",
                           "-nameopt", "RFC2253"], input=der, capture_output=True)
    text = done.stdout.decode("utf-8", "replace").strip()
    return escaped(text.removeprefix("subject="), spaces=True) if done.returncode == 0 \
        else "(unreadable)"


def verify_signed(path, sig, work):
    """Why osslsigncode does not verify the signature path carries, with its time stamp,
    as sig's certificate's; None when it does."""
    system = SYSTEM_CAS.read_text() if SYSTEM_CAS.is_file() else ""
    (work / "signer.pem").write_text(pem(sig.certificates) + system)
    (work / "tsa.pem").write_text(pem(sig.time_stamp_certificates) + system)
    done = run(["osslsigncode", "verify", "-CAfile", work / "signer.pem",
                "-TSA-CAfile", work / "tsa.pem", "-ignore-crl",
                "-require-leaf-hash", f"sha256:{sig.fingerprint}", "-in", path])
    said = done.stdout + done.stderr
    if done.returncode == 0 and "Timestamp Server Signature verification: ok" in said:
        return None
    failed = [line.strip() for line in said.splitlines()
              if re.search(r"failed|MISMATCH|Error", line)]
    return "its signature does not verify (osslsigncode: " + \
        "; ".join(failed[:3] or ["no time stamp verified"]) + ")"


def check_signatures(folder, names, signer, work):
    """{name: what is wrong} for the detached signatures and the signed files that carry
    them; says who signed."""
    wrong = {}
    signatures = {}
    for name in names:
        if SIGNATURE_NAME.match(name):
            try:
                signatures[name] = signature.read((folder / name).read_bytes())
            except signature.NotASignature as error:
                wrong[name] = f"not a detached signature ({error})"
    for name, sig in signatures.items():
        problems = signature.attribute_problems(sig)
        if problems:
            wrong[name] = "; ".join(problems)
    fingerprints = {sig.fingerprint for sig in signatures.values()}
    if not signatures:
        raise Stop(1, f"{folder} holds no detached signature: no release of this package")
    first = signatures[min(signatures)]
    say(f"Signed by: {subject(first.signer)}",
        f"Signer's certificate, SHA-256: {first.fingerprint}")
    for name, sig in signatures.items():
        if signer and sig.fingerprint != signer:
            wrong.setdefault(name, f"signed by another certificate than --signer {signer}: "
                                   f"{subject(sig.signer)}, SHA-256 {sig.fingerprint}")
        elif len(fingerprints) > 1 and sig.fingerprint != first.fingerprint:
            wrong.setdefault(name, f"signed by another certificate than {min(signatures)}: "
                                   f"{subject(sig.signer)}, SHA-256 {sig.fingerprint}")
    # The signed files published whole carry the same signatures, and they verify.
    for name, sig in signatures.items():
        target = SIGNATURE_NAME.match(name)[2]
        if target not in names or name in wrong:
            continue
        carried = work / "carried.p7s"
        carried.unlink(missing_ok=True)
        run(["osslsigncode", "extract-signature", "-in", folder / target, "-out", carried])
        if not carried.is_file():
            wrong[target] = "carries no signature"
        elif carried.read_bytes() != (folder / name).read_bytes():
            wrong[name] = f"DIFFERS from the signature that {target} carries"
        else:
            problem = verify_signed(folder / target, sig, work)
            if problem:
                wrong[target] = problem
    return wrong, signatures


def build(root, tree, folder, url):
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    steps = [
        ["cmake", "-S", root, "-B", tree,
         f"-DCMAKE_TOOLCHAIN_FILE={root}/cmake/mingw-w64-x86_64.cmake",
         "-DCMAKE_BUILD_TYPE=Release", f"-DORVANE_PUBLISH_URL={url}",
         f"-DORVANE_WEBVIEW2_SDK_DIR={os.environ.get('ORVANE_WEBVIEW2_SDK_DIR', '')}",
         f"-DORVANE_WEBVIEW2_SDK_CACHE={root}/build/webview2-sdk"],
        ["cmake", "--build", tree, "--target", "OrvaneBrowser",
         *([] if env.get("CMAKE_BUILD_PARALLEL_LEVEL") else [f"-j{os.cpu_count()}"])],
    ]
    for step in steps:
        subprocess.run([str(s) for s in step], stdout=sys.stderr, env=env, check=True)
    subprocess.run(["cmake", "-E", "rm", "-rf", str(tree / "release")], check=True)
    done = subprocess.run(["cpack", "-B", str(tree / "release")], cwd=tree, stdout=sys.stderr,
                          env={**env, "ORVANE_SIGN_ATTACH": str(folder)})
    if done.returncode != 0:
        raise Stop(1, f"This commit's package could not take the signatures in {folder} "
                      "(above).")
    return tree / "release/signed"


def compare(folder, names, rebuilt, signatures, work, tree):
    """{name: its line} for every name of either folder."""
    made = sorted(p.relative_to(rebuilt).as_posix() for p in rebuilt.rglob("*") if p.is_file())
    lines = {}
    for name in sorted(set(names) | set(made)):
        if name not in made:
            lines[name] = "DIFFERS: this commit's package makes no such file"
        elif name not in names:
            lines[name] = f"MISSING from {folder}"
        elif name == BUILD_INFO:
            lines[name] = "matches (compared by name above)"
        elif (folder / name).read_bytes() == (rebuilt / name).read_bytes():
            lines[name] = "matches"
        else:
            lines[name] = f"DIFFERS from this commit's {rebuilt / name}"
    # The plugins and the uninstaller are published inside the setup only: their signatures
    # are verified on the copies this build made with them.
    [signed_work] = (tree / "release/_CPack_Packages").glob("*/*/setup/signed")
    for name, sig in signatures.items():
        step, target = SIGNATURE_NAME.match(name).groups()
        copy = {"2": signed_work / "plugins" / target,
                "3": signed_work / "uninstaller/signed" / target}.get(step)
        if copy is not None and lines.get(name) == "matches":
            problem = verify_signed(copy, sig, work) if copy.is_file() else \
                f"this build made no {target} to attach it to"
            if problem:
                lines[name] = f"DIFFERS: on this commit's {target}, {problem}"
    return lines


def verify(root, tree, folder, signer):
    check_osslsigncode()
    names = published_names(folder)
    url = compare_info(root, folder)
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        wrong, signatures = check_signatures(folder, names, signer, work)
        wrong = wrong or sbom.check(folder)
        if wrong:
            say(*(f"{escaped(name)}: REFUSED: {why}" for name, why in sorted(wrong.items())))
            raise Stop(1, f"Not built: the signatures in {folder} are not a release's (above).")
        rebuilt = build(root, tree, folder, url)
        lines = compare(folder, names, rebuilt, signatures, work, tree)
    say(*(f"{escaped(name)}: {line}" for name, line in lines.items()))
    if any(not line.startswith("matches") for line in lines.values()):
        raise Stop(1, f"The release in {folder} is NOT what this commit builds.")
    say(f"Every file of {folder} is what this commit builds, signed by the certificate "
        f"above, with the published signatures.")


def main(argv):
    try:
        if argv[:1] == ["signer"] and len(argv) == 2:
            sig = signature.read(Path(argv[1]).read_bytes())
            say(f"{subject(sig.signer)}", sig.fingerprint)
            return 0
        if argv[:1] == ["verify"] and len(argv) in (4, 5):
            signer = argv[4].replace(":", "").lower() if len(argv) == 5 else ""
            if len(argv) == 5 and not re.fullmatch(r"[0-9a-f]{64}", signer):
                raise Stop(2, f"--signer {escaped(argv[4])} is no SHA-256: 64 hex digits, "
                              "in pairs separated by colons or not")
            verify(Path(argv[1]), Path(argv[2]), Path(argv[3]), signer)
            return 0
        print(__doc__, file=sys.stderr)
        return 2
    except Stop as stop:
        say(str(stop))
        return stop.code
    except signature.NotASignature as error:
        say(f"Not a signature: {error}")
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
