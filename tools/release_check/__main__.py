"""The checks of scripts/verify-release, which runs them once it has refused a FOLDER that is a
link and a checkout with uncommitted changes, and installed what the build needs; and the
release step's check of the signatures it is about to publish:

    release_check verify ROOT TREE FOLDER [--signer SHA256] [--tsa-ca FILE]
    release_check signer SIGNATURE.p7s
    release_check check-signed OUT WORK

verify copies FOLDER, the release's files as downloaded into one folder, once, into TREE,
and reads only that copy from then on. Before it builds: every entry is a regular file with
a name the package could make; build-info.txt is whole lines and names no toolchain that
would give other bytes, and its publish-url begins every address of the manifests; every
detached signature is one signer's, by SIGNER's certificate when given, for code signing,
carries that signer's chain, one RFC 3161 time stamp from no later than now whose authority
chains to a root of this machine's or --tsa-ca's, and nothing else; the signed exe and setup
carry those signatures, and they verify. Then it builds the package in TREE with the
signatures attached and compares the two folders' names both ways and their bytes, and
verifies the signatures of the plugins and the uninstaller on the copies so made.
Exit 0: matches; 1: does not; 2: cannot check."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback
from datetime import datetime, timezone
from pathlib import Path

from . import sbom, signature, snapshot, trust
from .trust import escaped, run, say, subject

NEEDED_OSSLSIGNCODE = (2, 9)
SIGNATURE_NAME = re.compile(r"signature-([1-4])-(.+)\.p7s\Z")
BUILD_INFO = "build-info.txt"
MANIFEST = re.compile(r"OrvaneSoftware\.OrvaneBrowser(\.[a-z]+(\.[A-Za-z-]+)?)?\.yaml\Z")
# What build-info.txt names that does not reach the bytes: a difference is a warning.
WARN_ONLY = {"cmake", "osslsigncode"}
INFO_LINE = re.compile(r"([a-z0-9][a-z0-9+.-]*): ([ -~]*)\Z")
PUBLISH_URL = re.compile(r"https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~%/-]*)?\Z")
ADDRESS = re.compile(r"[a-z][a-z0-9+.-]*://[^\s\"']*")


class Stop(Exception):
    """Ends the check with code and the message."""
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


def check_osslsigncode():
    done = run(["osslsigncode", "--version"])
    match = re.match(r"osslsigncode (\d+)\.(\d+)", done.stdout + done.stderr)
    have = tuple(int(n) for n in match.groups()) if match else None
    if have is None or have < NEEDED_OSSLSIGNCODE:
        needed = ".".join(map(str, NEEDED_OSSLSIGNCODE))
        found = ".".join(map(str, have)) if have else "no osslsigncode"
        raise Stop(2, f"This check needs osslsigncode {needed} or later, which reads the "
                      f"release's detached signatures, and this machine has {found}: "
                      "scripts/verify-release installs it (on Debian 12, from "
                      "bookworm-backports).")


def take(folder, copy):
    """The names of folder's files, copied into copy."""
    shutil.rmtree(copy, ignore_errors=True)
    copy.parent.mkdir(parents=True, exist_ok=True)
    try:
        names = snapshot.take(folder, copy)
    except snapshot.Refused as refused:
        raise Stop(1, f"{escaped(refused.name)}: REFUSED: {refused}") from None
    except OSError as error:
        raise Stop(2, f"Cannot read {folder}: {error}") from None
    say(f"Checking a copy of {folder}, taken now: {copy}")
    return names


def read_info(path):
    data = path.read_bytes()
    if data and not data.endswith(b"\n"):
        after = len(data) - data.rfind(b"\n") - 1
        raise Stop(1, f"{BUILD_INFO}: REFUSED: {after} bytes after its last line break, "
                      "which no line of it holds")
    info = {}
    for number, line in enumerate(data.decode("ascii", "replace").split("\n")[:-1], 1):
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
        raise Stop(1, f"{BUILD_INFO}: MISSING from the folder: what the release was built "
                      "from is not known")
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


def check_addresses(folder, names, url):
    """Stops when an address in the manifests is not under url, the publish-url printed."""
    say(f"Published at: {url} (publish-url of {BUILD_INFO}; the manifests send winget there)")
    for name in filter(MANIFEST.match, names):
        for line in (folder / name).read_text(encoding="utf-8", errors="replace").splitlines():
            if line.lstrip().startswith("#"):
                continue
            for address in ADDRESS.findall(line):
                if address != url and not address.startswith(url + "/"):
                    raise Stop(1, f"{name}: REFUSED: it names {escaped(address)}, which is not "
                                  f"under the publish-url {url} of {BUILD_INFO}")


def read_signatures(folder, names):
    """({name: Signature}, {name: what is wrong}) of the detached signatures in folder."""
    signatures, wrong = {}, {}
    for name in names:
        if SIGNATURE_NAME.match(name):
            try:
                signatures[name] = signature.read((folder / name).read_bytes())
            except signature.NotASignature as error:
                wrong[name] = f"not a detached signature ({error})"
    return signatures, wrong


def say_time_stamp(sig):
    if sig.time_stamps:
        stamp = sig.time_stamps[0]
        say(f"Time-stamped: {stamp.time:%Y-%m-%d %H:%M:%S} UTC, by {subject(stamp.signer.der)}")


def check_signatures(folder, names, signer, roots, work):
    """{name: what is wrong} for the detached signatures and the signed files that carry
    them; says who signed, and who time-stamped when."""
    signatures, wrong = read_signatures(folder, names)
    now = datetime.now(timezone.utc)
    for name, sig in signatures.items():
        found = trust.problems(sig, now)
        if found:
            wrong[name] = "; ".join(found)
    fingerprints = {sig.fingerprint for sig in signatures.values()}
    if not signatures:
        raise Stop(1, "The folder holds no detached signature: no release of this package")
    first = signatures[min(signatures)]
    say(f"Signed by: {subject(first.signer)}",
        f"Signer's certificate, SHA-256: {first.fingerprint}")
    say_time_stamp(first)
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
            problem = trust.verify_signed(folder / target, sig, work, roots)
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
        if subprocess.run([str(s) for s in step], stdout=sys.stderr, env=env).returncode:
            raise Stop(2, "This commit could not be built here (above): nothing was compared.")
    subprocess.run(["cmake", "-E", "rm", "-rf", str(tree / "release")], check=True)
    done = subprocess.run(["cpack", "-B", str(tree / "release")], cwd=tree, stdout=sys.stderr,
                          env={**env, "ORVANE_SIGN_ATTACH": str(folder)})
    if done.returncode != 0:
        raise Stop(1, "This commit's package could not take the signatures of the folder "
                      "(above).")
    return tree / "release/signed"


def rebuilt_files(rebuilt):
    """{name: path} of what the package step made, as a release's files are downloaded:
    into one folder."""
    made = {}
    for path in sorted(p for p in rebuilt.rglob("*") if p.is_file()):
        if path.name in made:
            raise Stop(2, f"This commit's package makes two files named {path.name}: their "
                          "downloads would overwrite each other")
        made[path.name] = path
    return made


def compare(folder, names, rebuilt, signatures, roots, work, tree):
    """{name: its line} for every name of either folder."""
    made = rebuilt_files(rebuilt)
    lines = {}
    for name in sorted(set(names) | set(made)):
        if name not in made:
            lines[name] = "DIFFERS: this commit's package makes no such file"
        elif name not in names:
            lines[name] = "MISSING from the folder"
        elif name == BUILD_INFO:
            lines[name] = "matches (compared by name above)"
        elif (folder / name).read_bytes() == made[name].read_bytes():
            lines[name] = "matches"
        else:
            lines[name] = f"DIFFERS from this commit's {made[name]}"
    # The plugins and the uninstaller are published inside the setup only: their signatures
    # are verified on the copies this build made with them.
    [signed_work] = (tree / "release/_CPack_Packages").glob("*/*/setup/signed")
    for name, sig in signatures.items():
        step, target = SIGNATURE_NAME.match(name).groups()
        copy = {"2": signed_work / "plugins" / target,
                "3": signed_work / "uninstaller/signed" / target}.get(step)
        if copy is not None and lines.get(name) == "matches":
            problem = trust.verify_signed(copy, sig, work, roots) if copy.is_file() else \
                f"this build made no {target} to attach it to"
            if problem:
                lines[name] = f"DIFFERS: on this commit's {target}, {problem}"
    return lines


def refuse(wrong, what):
    """Stops before any build when wrong, {name: why}, names anything."""
    if wrong:
        say(*(f"{escaped(name)}: REFUSED: {why}" for name, why in sorted(wrong.items())))
        raise Stop(1, f"Not built: {what} (above).")


def verify(root, tree, published, signer, roots):
    check_osslsigncode()
    folder = tree / "published"
    names = take(published, folder)
    url = compare_info(root, folder)
    check_addresses(folder, names, url)
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        wrong, signatures = check_signatures(folder, names, signer, roots, work)
        refuse(wrong, "the signatures in the folder are not a release's")
        refuse(sbom.check(folder), "the bill of materials does not describe the folder's files")
        rebuilt = build(root, tree, folder, url)
        lines = compare(folder, names, rebuilt, signatures, roots, work, tree)
    say(*(f"{escaped(name)}: {line}" for name, line in lines.items()))
    if any(not line.startswith("matches") for line in lines.values()):
        raise Stop(1, f"The release in {published} is NOT what this commit builds.")
    say(f"Every file of {published}, as copied into {folder}, is what this commit builds, "
        "signed by the certificate above, with the published signatures.")


def check_signed(out, work):
    """The release step's signatures in out, each on the file it signed (in out, or in work
    for the plugins and the uninstaller), judged as verify judges them; Stops with every
    reason at the first signature that verify would refuse."""
    stamped = bool(os.environ.get("ORVANE_SIGN_TIMESTAMP_URL", "").strip())
    roots = trust.Roots(os.environ.get("ORVANE_SIGN_TIMESTAMP_CA") or None)
    names = sorted(p.name for p in out.iterdir())
    signatures, wrong = read_signatures(out, names)
    if not signatures and not wrong:
        raise Stop(1, f"{out} holds no detached signature: nothing is published.")
    now = datetime.now(timezone.utc)
    signed = {"1": out, "2": work / "plugins", "3": work / "uninstaller/signed", "4": out}
    with tempfile.TemporaryDirectory() as scratch:
        for name, sig in signatures.items():
            step, target = SIGNATURE_NAME.match(name).groups()
            found = trust.problems(sig, now, stamped)
            problem = None if found else \
                trust.verify_signed(signed[step] / target, sig, scratch, roots, stamped)
            if found or problem:
                wrong[name] = "; ".join(found or [problem])
    if wrong:
        say(*(f"{escaped(name)}: REFUSED: {why}" for name, why in sorted(wrong.items())))
        raise Stop(1, "These signatures would not verify (above): nothing is published.")
    say_time_stamp(signatures[min(signatures)])


def arguments(argv):
    parser = argparse.ArgumentParser(prog="release_check", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    verify_command = commands.add_parser("verify")
    for name in ("root", "tree", "folder"):
        verify_command.add_argument(name, type=Path)
    verify_command.add_argument("--signer", default="")
    verify_command.add_argument("--tsa-ca", default="")
    commands.add_parser("signer").add_argument("signature", type=Path)
    check_command = commands.add_parser("check-signed")
    check_command.add_argument("out", type=Path)
    check_command.add_argument("work", type=Path)
    return parser.parse_args(argv)


def main(argv):
    try:
        given = arguments(argv)
    except SystemExit as stop:
        return 2 if stop.code else 0
    try:
        if given.command == "signer":
            sig = signature.read(given.signature.read_bytes())
            say(f"{subject(sig.signer)}", sig.fingerprint)
        elif given.command == "check-signed":
            check_signed(given.out, given.work)
        else:
            signer = given.signer.replace(":", "").lower()
            if given.signer and not re.fullmatch(r"[0-9a-f]{64}", signer):
                raise Stop(2, f"--signer {escaped(given.signer)} is no SHA-256: 64 hex digits, "
                              "in pairs separated by colons or not")
            if given.tsa_ca and not Path(given.tsa_ca).is_file():
                raise Stop(2, f"--tsa-ca {escaped(given.tsa_ca)} is no file of certificates")
            verify(given.root, given.tree, given.folder, signer, trust.Roots(given.tsa_ca))
        return 0
    except Stop as stop:
        say(str(stop))
        return stop.code
    except signature.NotASignature as error:
        say(f"Not a signature: {error}")
        return 2
    except Exception:  # noqa: BLE001: a check that breaks has checked nothing
        traceback.print_exc()
        say("The check itself failed (above): nothing was checked.")
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
