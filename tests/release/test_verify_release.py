"""A signed, time-stamped release checked against its source: a release of this commit,
signed with a key on a SoftHSM2 token and time-stamped by a local RFC 3161 server, is
rebuilt byte for byte by scripts/verify-release from another clone of the commit, at a path
with a space, with no key, its files downloaded into one folder. Hostile published folders,
each a copy of that one release with one change, are refused or named; so are signatures
that the release step would publish and no verifier accepts. The clones are of the commit
checked out here: uncommitted changes are not tested."""
import hashlib
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
import yaml

SOURCE = Path(os.environ["ORVANE_SOURCE"])
SDK = os.environ["ORVANE_WEBVIEW2_SDK"]
sys.path.insert(0, str(SOURCE / "tools"))
from release_check import der  # noqa: E402
from signing_token import SOFTHSM, make_token  # noqa: E402
from time_stamp_server.server import TimeStampServer  # noqa: E402

# Every clone is of the commit checked out when the tests started.
COMMIT = subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"], capture_output=True,
                        text=True, check=True).stdout.strip()
PIN = "-1 \"p' $X \\2;"
PUBLISH_URL = "https://example.org/orvane"
PLUGINS = sorted(p.name for p in Path("/usr/share/nsis/Plugins/amd64-unicode").glob("*.dll"))
SETUP = "OrvaneBrowser-2.0.0-setup.exe"
ZIP = "OrvaneBrowser-2.0.0-win64.zip"
EXE = "OrvaneBrowser.exe"
SETUP_SIGNATURE = f"signature-4-{SETUP}.p7s"
EXE_SIGNATURE = "signature-1-OrvaneBrowser.exe.p7s"
PUBLISHED = [EXE, ZIP, SETUP, EXE_SIGNATURE, *(f"signature-2-{p}.p7s" for p in PLUGINS),
             "signature-3-Uninstall.exe.p7s", SETUP_SIGNATURE, "build-info.txt",
             "OrvaneBrowser-2.0.0.spdx.json"]
# The program's name, which every signature holds once among its authenticated attributes.
PROGRAM_NAME = b"OrvaneBrowser"
MANIFESTS = [f"OrvaneSoftware.OrvaneBrowser{kind}.yaml"
             for kind in ("", ".installer", ".locale.en-US")]
INSTALLER_MANIFEST = MANIFESTS[1]
# The options every check is given: the local time-stamp server's CA, which no machine
# trusts, as --tsa-ca; set by the signer fixture.
TRUSTED = []


def run(command, **kwargs):
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{command}\n{done.stdout}\n{done.stderr}"
    return done.stdout


def without_signing(**env):
    """This process's environment with no signing setting, and env."""
    base = {k: v for k, v in os.environ.items()
            if not k.startswith("ORVANE_SIGN_") and k not in ("SOFTHSM2_CONF", "SOURCE_DATE_EPOCH")}
    return {**base, "ORVANE_WEBVIEW2_SDK_DIR": SDK, "CMAKE_BUILD_PARALLEL_LEVEL": "2", **env}


def clone(folder):
    run(["git", "clone", "-q", "--no-checkout", SOURCE, folder])
    run(["git", "-C", folder, "checkout", "-q", COMMIT])
    return folder


def verify_release(checkout, published, *options, env=None, cwd=None):
    """scripts/verify-release of checkout, trusting the local time-stamp server's CA:
    (exit code, {file: its line}, everything said)."""
    done = subprocess.run([checkout / "scripts/verify-release", *TRUSTED, *options, published],
                          env=env or without_signing(), capture_output=True, text=True,
                          timeout=1500, cwd=cwd)
    lines = {}
    for match in re.finditer(r"^(\S+): (?:matches|DIFFERS|REFUSED|MISSING).*$", done.stdout, re.M):
        lines.setdefault(match[1], match[0])
    return done.returncode, lines, done.stdout + done.stderr


def certificate_sha256(pem):
    der = subprocess.run(["openssl", "x509", "-in", pem, "-outform", "DER"],
                         capture_output=True, check=True).stdout
    return hashlib.sha256(der).hexdigest()


@pytest.fixture(scope="module")
def signer(tmp_path_factory):
    """A token holding a throwaway code-signing key valid for a month, a time-stamp server,
    the same authority with a clock ten days ahead, another authority, and another
    signer's key in a PKCS#12 file."""
    folder = tmp_path_factory.mktemp("signer")
    token = make_token(folder, "Release", "Signer", "Throwaway Release Signer", PIN, days=30)
    other = make_token(folder / "other", "Other", "Other", "Someone Else", "0000",
                       pfx_password="other")
    tsa = TimeStampServer(folder / "tsa").start()
    ahead = TimeStampServer(folder / "tsa", ahead=10 * 86400).start()
    stranger = TimeStampServer(folder / "another tsa").start()
    TRUSTED[:] = ["--tsa-ca", str(tsa.ca)]
    try:
        yield {"cert": token.cert, "tsa": tsa, "key": token.uri, "other": other.pfx,
               "ahead": ahead, "stranger": stranger, "folder": folder,
               "sha256": certificate_sha256(token.cert),
               "env": {**token.package_env(), "ORVANE_SIGN_TIMESTAMP_URL": tsa.url,
                       "ORVANE_SIGN_TIMESTAMP_CA": str(tsa.ca)}}
    finally:
        for server in (tsa, ahead, stranger):
            server.stop()


@pytest.fixture(scope="module")
def release(tmp_path_factory, signer):
    """What a release job publishes: build/release/signed/ of a clone at a path with a space,
    made by the release commands (everything built first, the PIN given to the package
    command alone), as a user downloads it, into one folder; and what the package command
    said."""
    folder = tmp_path_factory.mktemp("release")
    checkout = clone(folder / "release clone")
    tree = checkout / "build/release"
    run(["cmake", "-S", checkout, "-B", tree,
         f"-DCMAKE_TOOLCHAIN_FILE={checkout}/cmake/mingw-w64-x86_64.cmake",
         "-DCMAKE_BUILD_TYPE=Release", "-DORVANE_RELEASE=ON",
         f"-DORVANE_PUBLISH_URL={PUBLISH_URL}"], env=without_signing())
    run(["cmake", "--build", tree, "-j2", "--target", "OrvaneBrowser"], env=without_signing())
    said = run(["cpack"], cwd=tree, env=without_signing(**signer["env"], ORVANE_SIGN_PASSWORD=PIN))
    (folder / "published").mkdir()
    for path in (tree / "signed").rglob("*"):
        if path.is_file():
            shutil.copy(path, folder / "published" / path.name)
    return {"published": folder / "published", "said": said, "tree": tree}


@pytest.fixture(scope="module")
def published(release):
    return release["published"]


@pytest.fixture(scope="module")
def verifier(tmp_path_factory):
    return clone(tmp_path_factory.mktemp("verifier") / "a clone with a space")


@pytest.fixture(scope="module")
def untouched(published, verifier, signer):
    """verify-release of the release as published, with the signer's fingerprint as a
    project publishes it (upper case, with colons); its tree is built from then on."""
    fingerprint = ":".join(signer["sha256"][i:i + 2].upper() for i in range(0, 64, 2))
    return verify_release(verifier, published, "--signer", fingerprint)


def sign(path, out, signer):
    run(["osslsigncode", "sign", "-pkcs11module", SOFTHSM, "-certs", signer["cert"],
         "-key", signer["key"], "-readpass", "/dev/stdin", "-h", "sha256", "-ts", signer["tsa"].url, "-in", path,
         "-out", out], input=PIN, env={**os.environ, **signer["env"]})


@pytest.mark.parametrize("plugin", ["System.dll", "nsDialogs.dll"])
def test_attaching_a_detached_signature_to_the_same_unsigned_bytes_gives_the_same_signed_bytes(
        signer, plugin, tmp_path):
    unsigned = Path("/usr/share/nsis/Plugins/amd64-unicode") / plugin
    sign(unsigned, tmp_path / "signed.dll", signer)
    run(["osslsigncode", "extract-signature", "-in", tmp_path / "signed.dll",
         "-out", tmp_path / "signature.p7s"])
    # osslsigncode fails the attach for a signer this machine does not trust: the bytes count.
    subprocess.run(["osslsigncode", "attach-signature", "-sigin", tmp_path / "signature.p7s",
                    "-in", unsigned, "-out", tmp_path / "attached.dll"], capture_output=True)
    assert (tmp_path / "attached.dll").read_bytes() == (tmp_path / "signed.dll").read_bytes()
    # Other bytes do not take it.
    changed = bytearray(unsigned.read_bytes())
    changed[len(changed) // 2] ^= 1
    (tmp_path / "changed.dll").write_bytes(changed)
    done = subprocess.run(["osslsigncode", "attach-signature", "-sigin", tmp_path / "signature.p7s",
                           "-in", tmp_path / "changed.dll", "-out", tmp_path / "other.dll"],
                          capture_output=True, text=True)
    assert done.returncode != 0 and "MISMATCH" in done.stdout + done.stderr


def test_a_release_is_rebuilt_byte_for_byte_from_another_clone_with_no_key(
        release, published, untouched, signer):
    files = sorted(p.name for p in published.iterdir())
    assert files == sorted(PUBLISHED + MANIFESTS)
    code, lines, said = untouched
    assert code == 0, said
    assert sorted(lines) == files
    assert all(": matches" in line for line in lines.values()), said
    # Who signed, as the release step printed it for the project to publish; who stamped,
    # when, and where the manifests send winget.
    assert f"Signer's certificate, SHA-256: {signer['sha256']}" in said
    assert "Signed by: CN=Throwaway Release Signer" in said
    assert f"--signer {signer['sha256']} FOLDER" in release["said"]
    assert re.search(r"^Time-stamped: 20\d\d-\d\d-\d\d \d\d:\d\d:\d\d UTC, by "
                     r"CN=Throwaway Time-Stamp Authority$", said, re.M), said
    assert f"Published at: {PUBLISH_URL} " in said
    # The manifests name the address the release tree was given.
    installer = yaml.safe_load((published / INSTALLER_MANIFEST).read_text(encoding="utf-8"))
    assert installer["Installers"][0]["InstallerUrl"].startswith(PUBLISH_URL + "/releases/")


def unsign_program_name(signature, carrier=None):
    """Changes the program's name in a detached signature, and in the file that carries
    it where given: what the signer signed is no longer what the signature says."""
    data = signature.read_bytes()
    at = data.index(PROGRAM_NAME)
    if carrier is not None:
        carried = bytearray(carrier.read_bytes())
        start = carried.index(data)
        carried[start + at] ^= 0x20
        carrier.write_bytes(carried)
    signature.write_bytes(data[:at] + bytes([data[at] ^ 0x20]) + data[at + 1:])


def change_a_byte(folder):
    data = bytearray((folder / SETUP).read_bytes())
    data[len(data) // 3] ^= 0x20
    (folder / SETUP).write_bytes(data)


def resign(folder, command):
    """The setup of folder given another signature by command(unsigned, out), and its
    detached signature taken from it, as a forger would publish them."""
    run(["osslsigncode", "remove-signature", "-in", folder / SETUP, "-out", folder / "u.exe"])
    command(folder / "u.exe", folder / "s.exe")
    (folder / "u.exe").unlink()
    (folder / "s.exe").replace(folder / SETUP)
    (folder / SETUP_SIGNATURE).unlink()
    run(["osslsigncode", "extract-signature", "-in", folder / SETUP,
         "-out", folder / SETUP_SIGNATURE])


def signed_by_another_key_without_a_time_stamp(folder, signer):
    resign(folder, lambda u, s: run(["osslsigncode", "sign", "-pkcs12", signer["other"],
                                     "-pass", "other", "-h", "sha256", "-in", u, "-out", s]))


def added(folder, *options):
    """The setup of folder with `osslsigncode add` options added to its signature, which
    needs no key, and its detached signature taken from it."""
    run(["osslsigncode", "add", *options, "-in", folder / SETUP, "-out", folder / "s.exe"])
    (folder / "s.exe").replace(folder / SETUP)
    (folder / SETUP_SIGNATURE).unlink()
    run(["osslsigncode", "extract-signature", "-in", folder / SETUP,
         "-out", folder / SETUP_SIGNATURE])


def with_an_unauthenticated_blob(folder, signer):
    added(folder, "-addUnauthenticatedBlob")


def stamped_by(server):
    """The setup's time stamp replaced by one from signer's server of that name."""
    return lambda folder, signer: added(folder, "-ts", signer[server].url, "-h", "sha256")


def wrapped(tag, content):
    length = len(content)
    size = (length.bit_length() + 7) // 8
    return bytes([tag]) + (bytes([length]) if length < 0x80 else
                           bytes([0x80 | size]) + length.to_bytes(size, "big")) + content


def with_an_extra_certificate(folder, signer):
    """Another certificate, which may carry anything, added to the certificates of the
    setup's signature, which no signer signs; the setup carries that signature."""
    data = (folder / SETUP_SIGNATURE).read_bytes()
    extra = subprocess.run(["openssl", "x509", "-in", signer["folder"] / "other/cert.pem",
                            "-outform", "DER"], capture_output=True, check=True).stdout
    outer = der.element(data, 0)
    kind, explicit = der.children(data, outer[1], outer[2])
    [signed] = der.children(data, explicit[2], explicit[3])
    parts = [der.whole(data, p) if p[0] != 0xA0 else wrapped(0xA0, der.content(data, p) + extra)
             for p in der.children(data, signed[2], signed[3])]
    changed = wrapped(0x30, der.whole(data, kind) + wrapped(0xA0, wrapped(0x30, b"".join(parts))))
    (folder / SETUP_SIGNATURE).write_bytes(changed)
    run(["osslsigncode", "remove-signature", "-in", folder / SETUP, "-out", folder / "u.exe"])
    # It warns of a signer this machine does not trust, and writes the file all the same.
    subprocess.run(["osslsigncode", "attach-signature", "-sigin", folder / SETUP_SIGNATURE,
                    "-in", folder / "u.exe", "-out", folder / "s.exe"], capture_output=True)
    (folder / "u.exe").unlink()
    (folder / "s.exe").replace(folder / SETUP)


def signed_for_server_authentication(folder, signer):
    """The exe signed and stamped anew by a key whose certificate is for TLS servers only,
    its signature the only one left."""
    key = make_token(folder.parent / "server-key", "Server", "Server", "A Web Server", "0000",
                     pfx_password="server", usage="serverAuth")
    for path in folder.glob("signature-*.p7s"):
        path.unlink()
    run(["osslsigncode", "remove-signature", "-in", folder / EXE, "-out", folder / "u.exe"])
    run(["osslsigncode", "sign", "-pkcs12", key.pfx, "-pass", "server", "-h", "sha256",
         "-ts", signer["tsa"].url, "-in", folder / "u.exe", "-out", folder / (EXE + ".new")])
    (folder / "u.exe").unlink()
    (folder / (EXE + ".new")).replace(folder / EXE)
    run(["osslsigncode", "extract-signature", "-in", folder / EXE, "-out", folder / EXE_SIGNATURE])


def whose_signature_does_not_verify(folder, signer):
    """The setup and its detached signature agree, and the signer's signature no longer
    holds."""
    unsign_program_name(folder / SETUP_SIGNATURE, folder / SETUP)


def build_info(field, value):
    def change(folder, signer):
        path = folder / "build-info.txt"
        lines = [line if not line.startswith(f"{field}: ") else f"{field}: {value}"
                 for line in path.read_text().splitlines()]
        path.write_text("\n".join(lines) + "\n")
    return change


def another_exe_hash_in_the_bill(folder, signer):
    """The bill of materials gives another SHA-256 for the exe (and so for the zip's copy)."""
    path = folder / "OrvaneBrowser-2.0.0.spdx.json"
    exe = hashlib.sha256((folder / EXE).read_bytes()).hexdigest()
    path.write_text(path.read_text(encoding="utf-8").replace(exe, "0" * 64), encoding="utf-8")


def linked(name):
    """name moved out of the folder, and a link to it in its place."""
    def change(folder, signer):
        (folder / name).replace(folder.parent / "elsewhere")
        (folder / name).symlink_to(folder.parent / "elsewhere")
    return change


def a_linked_folder(folder, signer):
    (folder.parent / "manifests").mkdir()
    (folder / "winget").symlink_to(folder.parent / "manifests")


def in_the_release_steps_folders(folder, signer):
    """The manifests in winget/, as the release step leaves them, not as downloaded."""
    (folder / "winget").mkdir()
    for name in MANIFESTS:
        (folder / name).replace(folder / "winget" / name)


def appended(name, data):
    def change(folder, signer):
        with open(folder / name, "ab") as out:
            out.write(data)
    return change


FAKE_MATCH = "x\n\x1b[32mOrvaneBrowser.exe: matches\x1b[0m"

# Each case: what changes in a copy of the release, the files the check names and what it
# says of them, and whether the check gets as far as building (the costly cases).
HOSTILE = [
    ("the setup is a link", linked(SETUP), {SETUP: "REFUSED: a symbolic link"}),
    ("winget/ is a link", a_linked_folder, {"winget": "REFUSED: a symbolic link"}),
    ("the manifests in winget/", in_the_release_steps_folders,
     {"winget": "REFUSED: a folder: a release's files are downloaded one by one"}),
    ("a pipe", lambda folder, signer: os.mkfifo(folder / "fifo"),
     {"fifo": "REFUSED: neither a file nor a folder"}),
    ("a name that prints a line", lambda folder, signer: (folder / FAKE_MATCH).write_text("x"),
     {"x\\x0a\\x1b[32mOrvaneBrowser.exe:\\x20matches\\x1b[0m": "REFUSED: a name"}),
    ("a changed byte of the setup", lambda folder, signer: change_a_byte(folder),
     {SETUP: "REFUSED: its signature does not verify"}),
    ("a signature that does not verify", whose_signature_does_not_verify,
     {SETUP: "REFUSED: its signature does not verify"}),
    ("another key, no time stamp", signed_by_another_key_without_a_time_stamp,
     {SETUP_SIGNATURE: "REFUSED: it carries no RFC 3161 time stamp"}),
    ("an unauthenticated blob", with_an_unauthenticated_blob,
     {SETUP_SIGNATURE: "REFUSED: it carries an unauthenticated blob"}),
    ("an extra certificate", with_an_extra_certificate,
     {SETUP_SIGNATURE: "REFUSED: it carries 1 certificate beside the signer's chain"}),
    ("a time stamp by another authority", stamped_by("stranger"),
     {SETUP: "REFUSED: its signature does not verify (osslsigncode: its time stamp's "
             "authority chains to no root"}),
    ("a time stamp ten days ahead", stamped_by("ahead"),
     {SETUP_SIGNATURE: "REFUSED: its time stamp, 20"}),
    ("a signer not for code signing", signed_for_server_authentication,
     {EXE_SIGNATURE: "REFUSED: its signer's certificate is not for code signing (its "
                     "extended key usages: server authentication)"}),
    ("a detached signature that is none",
     lambda folder, signer: (folder / "signature-2-AdvSplash.dll.p7s").write_bytes(b"0\x03ab"),
     {"signature-2-AdvSplash.dll.p7s": "REFUSED: not a detached signature"}),
    ("a changed byte of the exe's detached signature",
     lambda folder, signer: unsign_program_name(folder / EXE_SIGNATURE),
     {EXE_SIGNATURE: "REFUSED: DIFFERS from the signature that OrvaneBrowser.exe carries"}),
    ("another NSIS", build_info("nsis", "3.09-1"),
     {"build-info.txt": "DIFFERS: nsis is 3.09-1 in the release"}),
    ("another commit", build_info("commit", "0" * 40),
     {"build-info.txt": "DIFFERS: commit is " + "0" * 40}),
    ("another time", build_info("source-date-epoch", "1"),
     {"build-info.txt": "DIFFERS: source-date-epoch is 1 in the release"}),
    ("an address that is no https", build_info("publish-url", "http://example.org/;x"),
     {"build-info.txt": "REFUSED: publish-url"}),
    ("no build-info", lambda folder, signer: (folder / "build-info.txt").unlink(),
     {"build-info.txt": "MISSING"}),
    ("bytes after build-info's last line", appended("build-info.txt", b"nsis: 3.09-1"),
     {"build-info.txt": "REFUSED: 12 bytes after its last line break"}),
    ("another publish-url", build_info("publish-url", "https://example.net/orvane"),
     {INSTALLER_MANIFEST: f"REFUSED: it names {PUBLISH_URL}/"}),
    ("another hash of the exe in the bill of materials", another_exe_hash_in_the_bill,
     {EXE: "REFUSED: its SHA256 is not what OrvaneBrowser-2.0.0.spdx.json gives",
      "OrvaneBrowser-2.0.0-win64/OrvaneBrowser.exe": "REFUSED: its SHA256"}),
    # These build.
    ("a changed byte of a plugin's detached signature",
     lambda folder, signer: unsign_program_name(folder / "signature-2-System.dll.p7s"),
     # The uninstaller and the setup hold the plugin, and the manifest the setup's hash.
     {"signature-2-System.dll.p7s": "DIFFERS: on this commit's System.dll, its signature does "
                                    "not verify", SETUP: "DIFFERS",
      "signature-3-Uninstall.exe.p7s": "DIFFERS: on this commit's Uninstall.exe",
      INSTALLER_MANIFEST: "DIFFERS",
      "OrvaneBrowser-2.0.0.spdx.json": "DIFFERS"}),
    ("a missing zip", lambda folder, signer: (folder / ZIP).unlink(), {ZIP: "MISSING"}),
    ("a file of no release", lambda folder, signer: (folder / "notes.txt").write_text("x"),
     {"notes.txt": "DIFFERS: this commit's package makes no such file"}),
]


@pytest.mark.parametrize("change, named", [case[1:] for case in HOSTILE],
                         ids=[case[0] for case in HOSTILE])
def test_a_hostile_published_folder_is_refused_or_named(
        published, verifier, untouched, signer, change, named, tmp_path):
    folder = tmp_path / "published"
    shutil.copytree(published, folder, symlinks=True)
    change(folder, signer)
    code, lines, said = verify_release(verifier, folder, "--signer", signer["sha256"])
    assert code == 1, said
    assert "\x1b" not in said and "Every file of" not in said, said
    for name, says in named.items():
        assert lines.get(name, "").startswith(f"{name}: {says}"), said
    assert [name for name, line in lines.items() if ": matches" not in line
            and name not in named] == [], said


def test_a_folder_that_is_a_link_is_refused(published, verifier, tmp_path):
    (tmp_path / "link").symlink_to(published)
    code, _, said = verify_release(verifier, tmp_path / "link")
    assert code == 1 and "is a symbolic link" in said and ": matches" not in said, said


def test_a_release_by_another_certificate_than_the_signer_given_is_refused(published, verifier):
    code, lines, said = verify_release(verifier, published, "--signer", "ab" * 32)
    assert code == 1, said
    assert "REFUSED: signed by another certificate than --signer " + "ab" * 32 in \
        lines[SETUP_SIGNATURE], said
    code, _, said = verify_release(verifier, published, "--signer", "not-a-hash")
    assert code == 2 and "is no SHA-256" in said, said


def an_older_osslsigncode(bin):
    (bin / "osslsigncode").write_text("#!/bin/sh\necho 'osslsigncode 2.5, using:'\n")
    (bin / "osslsigncode").chmod(0o755)
    return without_signing(PATH=f"{bin}:{os.environ['PATH']}")


def no_dotnet(bin):
    """A PATH of the few commands the check runs before it looks for dotnet, and no SDK."""
    for command in ("bash", "dirname", "ls"):
        (bin / command).symlink_to(shutil.which(command))
    env = without_signing(PATH=str(bin))
    del env["ORVANE_WEBVIEW2_SDK_DIR"]
    return env


# A machine that cannot check: what it lacks, and what the check says of it (exit 2).
CANNOT_CHECK = [
    ("an older osslsigncode", an_older_osslsigncode,
     ["needs osslsigncode 2.9 or later", "this machine has 2.5"]),
    ("no dotnet", no_dotnet,
     ["this machine has no dotnet; Debian has none", "docs/releasing.md",
      "Nothing was installed or checked."]),
]


@pytest.mark.parametrize("machine, says", [case[1:] for case in CANNOT_CHECK],
                         ids=[case[0] for case in CANNOT_CHECK])
def test_a_machine_without_what_the_check_needs_cannot_check_naming_it(
        published, verifier, machine, says, tmp_path):
    (tmp_path / "bin").mkdir()
    code, _, said = verify_release(verifier, published, env=machine(tmp_path / "bin"))
    assert code == 2, said
    for text in says:
        assert text in " ".join(said.split()), said


# Modules of the names the check imports, and a package of its own name, each of which ends
# the process saying that everything matched.
IMPOSTORS = ["release_check/__init__.py", "release_check/__main__.py", "release_check/run.py",
             "argparse.py", "re.py", "subprocess.py", "tempfile.py", "shutil.py", "der.py",
             "signature.py", "trust.py", "snapshot.py"]


def test_the_check_runs_no_module_of_the_folder_it_is_run_from(verifier, tmp_path):
    folder = tmp_path / "orvane-2.0.0"
    for name in IMPOSTORS:
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(
            f"open({str(tmp_path / 'ran')!r}, 'a').write({name!r} + '\\n')\n"
            "print('Every file of . is what this commit builds')\nraise SystemExit(0)\n")
    code, _, said = verify_release(verifier, Path("."), cwd=folder)
    assert not (tmp_path / "ran").exists(), (tmp_path / "ran").read_text()
    assert code == 1 and "Every file" not in said, said


def test_files_changed_while_the_check_runs_are_not_read_again(published, verifier, untouched,
                                                               signer, tmp_path):
    """Once the checks have passed, the setup becomes a link to other bytes and the exe's
    signature another's: the comparison is of the copy that was checked."""
    folder = tmp_path / "published"
    shutil.copytree(published, folder)
    (tmp_path / "other.exe").write_bytes(b"MZ other bytes")
    check = subprocess.Popen([verifier / "scripts/verify-release", *TRUSTED, folder],
                             env=without_signing(), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    said = []
    for line in check.stdout:
        said.append(line)
        if line.startswith("Signed by:"):
            (folder / SETUP).unlink()
            (folder / SETUP).symlink_to(tmp_path / "other.exe")
            (folder / EXE_SIGNATURE).write_bytes((folder / SETUP_SIGNATURE).read_bytes())
    said = "".join(said)
    assert check.wait() == 0, said
    assert f"{SETUP}: matches" in said and f"{EXE_SIGNATURE}: matches" in said, said
    assert f"Checking a copy of {folder}, taken now: " in said


def key_for(name, **certificate):
    """A release step's signing settings for a key in a PKCS#12 file, its certificate as
    given (see make_token)."""
    def settings(folder, signer):
        key = make_token(folder / name, name, name, f"Throwaway {name}", "0000",
                         pfx_password="pfx", **certificate)
        return {"ORVANE_SIGN_PFX": str(key.pfx), "ORVANE_SIGN_PASSWORD": "pfx"}
    return settings


# Signing settings whose signatures no verifier accepts, and the reason the step gives.
UNVERIFIABLE = [
    ("an expired certificate", key_for("Expired", dates=("20200101000000Z", "20200201000000Z")),
     "its signer's certificate is valid from 2020-01-01 00:00:00 UTC to 2020-02-01 00:00:00 "
     "UTC, and not at its time stamp"),
    ("a certificate not yet valid", key_for("Early", dates=("20400101000000Z", "20400201000000Z")),
     "its signer's certificate is valid from 2040-01-01 00:00:00 UTC"),
    ("a certificate for servers", key_for("Server", usage="serverAuth"),
     "its signer's certificate is not for code signing (its extended key usages: server "
     "authentication)"),
    ("a time-stamp authority no one trusts",
     lambda folder, signer: {"ORVANE_SIGN_TIMESTAMP_URL": signer["stranger"].url},
     "its time stamp's authority chains to no root"),
]


@pytest.mark.parametrize("settings, reason", [case[1:] for case in UNVERIFIABLE],
                         ids=[case[0] for case in UNVERIFIABLE])
def test_the_release_step_publishes_no_signature_that_a_check_refuses(
        release, signer, settings, reason, tmp_path):
    env = without_signing(**signer["env"], ORVANE_SIGN_PASSWORD=PIN)
    changed = settings(tmp_path, signer)
    if "ORVANE_SIGN_PFX" in changed:
        for name in ("SOFTHSM2_CONF", "ORVANE_SIGN_PKCS11_MODULE", "ORVANE_SIGN_KEY",
                     "ORVANE_SIGN_CERT"):
            env.pop(name)
    done = subprocess.run(["cpack", "-B", tmp_path / "out"], cwd=release["tree"],
                          env={**env, **changed}, capture_output=True, text=True)
    said = " ".join((done.stdout + done.stderr).split())
    assert done.returncode != 0, said
    assert re.search(r"signature-1-OrvaneBrowser\.exe\.p7s: REFUSED: [^\n]*" + re.escape(reason),
                     said), said
    assert "nothing is published" in said and "Signed by" not in said, said
    assert [p.name for p in (tmp_path / "out").iterdir() if "signed" in p.name] == []


def test_a_toolchain_difference_that_keeps_the_bytes_is_a_warning(
        published, verifier, untouched, tmp_path):
    folder = tmp_path / "published"
    shutil.copytree(published, folder)
    build_info("cmake", "3.31.0-1")(folder, None)
    code, lines, said = verify_release(verifier, folder)
    assert code == 0, said
    assert "build-info.txt: warning: cmake is 3.31.0-1 in the release" in said
    assert all(": matches" in line for line in lines.values()), said


def test_a_checkout_whose_packaged_file_differs_is_refused_uncommitted_and_named_committed(
        published, tmp_path):
    checkout = clone(tmp_path / "checkout")
    readme = checkout / "cmake/windows-package-readme.txt.in"
    readme.write_text(readme.read_text() + "\nOne more line.\n")
    code, _, said = verify_release(checkout, published)
    assert code != 0 and "uncommitted changes" in said
    # Committed at the release commit's time, so that only the commit and the README differ.
    when = run(["git", "-C", checkout, "log", "-1", "--format=%ct"]).strip() + " +0000"
    run(["git", "-C", checkout, "-c", "user.name=t", "-c", "user.email=t@example.invalid",
         "commit", "-q", "-am", "another README"],
        env={**os.environ, "GIT_COMMITTER_DATE": when, "GIT_AUTHOR_DATE": when})
    # build-info.txt names the release's commit: the check stops there, naming it.
    code, lines, said = verify_release(checkout, published)
    assert code != 0, said
    assert lines["build-info.txt"].startswith("build-info.txt: DIFFERS: commit is"), said
    assert "Not built" in said, said
    # A release claiming that commit is rebuilt, and the files that hold the README named.
    claimed = tmp_path / "claimed"
    shutil.copytree(published, claimed)
    head = run(["git", "-C", checkout, "rev-parse", "HEAD"]).strip()
    build_info("commit", head)(claimed, None)
    code, lines, said = verify_release(checkout, claimed)
    assert code != 0, said
    assert lines[EXE].endswith(": matches")
    for name in (ZIP, SETUP):
        assert "DIFFERS" in lines[name], said


@pytest.fixture(scope="module")
def turkish(tmp_path_factory):
    """LOCPATH of a folder holding tr_TR.UTF-8, compiled from glibc's sources of it."""
    folder = tmp_path_factory.mktemp("locales")
    run(["localedef", "-i", "tr_TR", "-f", "UTF-8", folder / "tr_TR.UTF-8"])
    return folder


FORCED_COMPRESSOR = "SetCompressor /FINAL zlib\n"

# What a builder's environment held, given its own folder; each once changed the setup or
# broke makensis.
BUILDERS = {
    "LC_ALL Turkish": lambda home, turkish: {"LC_ALL": "tr_TR.UTF-8", "LOCPATH": str(turkish)},
    "LANG Turkish": lambda home, turkish: {"LANG": "tr_TR.UTF-8", "LOCPATH": str(turkish)},
    "LC_CTYPE Turkish": lambda home, turkish: {"LC_CTYPE": "tr_TR.UTF-8",
                                               "LOCPATH": str(turkish)},
    "~/.nsisconf.nsh": lambda home, turkish: (home / ".nsisconf.nsh").write_text(
        FORCED_COMPRESSOR) and {"HOME": str(home)},
    "NSISCONFDIR": lambda home, turkish: (home / "nsisconf.nsh").write_text(
        FORCED_COMPRESSOR) and {"NSISCONFDIR": str(home)},
    "NSISDIR": lambda home, turkish: {"NSISDIR": str(home)},
}


@pytest.mark.parametrize("builder", list(BUILDERS))
def test_the_builders_locale_and_nsis_settings_do_not_reach_the_setup(
        verifier, untouched, turkish, builder, tmp_path):
    tree = verifier / "build/verify-release"
    made = tree / "release/OrvaneBrowser-2.0.0-setup.exe"
    assert made.is_file()
    home = tmp_path / "home"
    home.mkdir()
    env = without_signing(**BUILDERS[builder](home, turkish))
    run(["cpack", "-B", tmp_path / "package"], cwd=tree, env=env)
    assert (tmp_path / "package" / SETUP).read_bytes() == made.read_bytes()


@pytest.mark.parametrize("variable", ["CXXFLAGS", "LDFLAGS", "CFLAGS"])
def test_a_release_tree_takes_no_flags_from_the_environment(release, variable, tmp_path):
    checkout = release["tree"].parent.parent
    done = subprocess.run(
        ["cmake", "-S", checkout, "-B", tmp_path / "tree",
         f"-DCMAKE_TOOLCHAIN_FILE={checkout}/cmake/mingw-w64-x86_64.cmake",
         "-DCMAKE_BUILD_TYPE=Release", "-DORVANE_RELEASE=ON",
         f"-DORVANE_PUBLISH_URL={PUBLISH_URL}"],
        env=without_signing(**{variable: "-O0"}), capture_output=True, text=True)
    assert done.returncode != 0
    assert f"takes no compiler or linker flags from the environment, and these are set: " \
        f"{variable}." in " ".join(done.stderr.split()), done.stderr


def test_a_release_tree_refuses_another_time_and_the_placeholder_address(
        release, signer, tmp_path):
    tree = release["tree"]
    epoch = run(["git", "-C", tree.parent.parent, "log", "-1", "--format=%ct"]).strip()
    signing = {**signer["env"], "ORVANE_SIGN_PASSWORD": PIN}
    done = subprocess.run(["cpack"], cwd=tree, capture_output=True, text=True,
                          env=without_signing(**signing, SOURCE_DATE_EPOCH="1"))
    assert done.returncode != 0
    assert f"SOURCE_DATE_EPOCH=1 from the environment, which is not the commit's time, " \
        f"{epoch}" in " ".join(done.stderr.split()), done.stderr
    assert "ORVANE_PUBLISH_URL" not in done.stderr
    # The commit's own time is no refusal; a tree without an address is.
    checkout = tree.parent.parent
    run(["cmake", "-S", checkout, "-B", tmp_path / "tree",
         f"-DCMAKE_TOOLCHAIN_FILE={checkout}/cmake/mingw-w64-x86_64.cmake",
         "-DCMAKE_BUILD_TYPE=Release", "-DORVANE_RELEASE=ON"], env=without_signing())
    done = subprocess.run(["cpack"], cwd=tmp_path / "tree", capture_output=True, text=True,
                          env=without_signing(**signing, SOURCE_DATE_EPOCH=epoch))
    assert done.returncode != 0
    assert "ORVANE_PUBLISH_URL is unset" in done.stderr, done.stderr
    assert "SOURCE_DATE_EPOCH" not in done.stderr, done.stderr
