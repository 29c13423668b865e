"""A signed, time-stamped release checked against its source: a release of this commit,
signed with a key on a SoftHSM2 token and time-stamped by a local RFC 3161 server, is
rebuilt byte for byte by scripts/verify-release from another clone of the commit, with no
key; a changed byte, a missing or extra file, and a source that differs are named. The
clones are of the commit checked out here: uncommitted changes are not tested."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(os.environ["ORVANE_SOURCE"])
SDK = os.environ["ORVANE_WEBVIEW2_SDK"]
sys.path.insert(0, str(SOURCE / "tools"))
from signing_token import SOFTHSM, make_token  # noqa: E402
from time_stamp_server.server import TimeStampServer  # noqa: E402

PIN = "-1 \"p' $X \\2;"
PLUGINS = sorted(p.name for p in Path("/usr/share/nsis/Plugins/amd64-unicode").glob("*.dll"))
SETUP = "OrvaneBrowser-2.0.0-setup.exe"
ZIP = "OrvaneBrowser-2.0.0-win64.zip"
PUBLISHED = ["OrvaneBrowser.exe", ZIP, SETUP, "signature-1-OrvaneBrowser.exe.p7s",
             *(f"signature-2-{p}.p7s" for p in PLUGINS), "signature-3-Uninstall.exe.p7s",
             f"signature-4-{SETUP}.p7s"]


def run(command, **kwargs):
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{command}\n{done.stdout}\n{done.stderr}"
    return done.stdout


def without_signing(**env):
    """This process's environment with no signing setting, and env."""
    base = {k: v for k, v in os.environ.items()
            if not k.startswith("ORVANE_SIGN_") and k not in ("SOFTHSM2_CONF", "SOURCE_DATE_EPOCH")}
    return {**base, "ORVANE_WEBVIEW2_SDK_DIR": SDK, **env}


def clone(folder):
    commit = run(["git", "-C", SOURCE, "rev-parse", "HEAD"]).strip()
    run(["git", "clone", "-q", "--no-checkout", SOURCE, folder])
    run(["git", "-C", folder, "checkout", "-q", commit])
    return folder


def verify_release(checkout, published):
    """scripts/verify-release of checkout: (exit code, {file: its line}, everything said)."""
    done = subprocess.run([checkout / "scripts/verify-release", published],
                          env=without_signing(), capture_output=True, text=True, timeout=1500)
    lines = {line.split(": ", 1)[0]: line for line in done.stdout.splitlines() if ": " in line}
    return done.returncode, lines, done.stdout + done.stderr


@pytest.fixture(scope="module")
def signer(tmp_path_factory):
    """A token holding a throwaway code-signing key, and a time-stamp server."""
    folder = tmp_path_factory.mktemp("signer")
    token = make_token(folder, "Release", "Signer", "Throwaway Release Signer", PIN)
    tsa = TimeStampServer(folder / "tsa").start()
    try:
        yield {"cert": token.cert, "tsa": tsa,
               "key": token.uri,
               "env": {**token.package_env(), "ORVANE_SIGN_TIMESTAMP_URL": tsa.url}}
    finally:
        tsa.stop()


@pytest.fixture(scope="module")
def published(tmp_path_factory, signer):
    """What a release job publishes: build/release/signed/ of a clone, made by the release
    commands (everything built first, the PIN given to the package command alone)."""
    folder = tmp_path_factory.mktemp("release")
    checkout = clone(folder / "checkout")
    tree = checkout / "build/release"
    run(["cmake", "-S", checkout, "-B", tree,
         f"-DCMAKE_TOOLCHAIN_FILE={checkout}/cmake/mingw-w64-x86_64.cmake",
         "-DCMAKE_BUILD_TYPE=Release", "-DORVANE_RELEASE=ON"], env=without_signing())
    run(["cmake", "--build", tree, "-j2", "--target", "OrvaneBrowser"], env=without_signing())
    run(["cpack"], cwd=tree, env=without_signing(**signer["env"], ORVANE_SIGN_PASSWORD=PIN))
    shutil.copytree(tree / "signed", folder / "published")
    return folder / "published"


@pytest.fixture(scope="module")
def verifier(tmp_path_factory):
    return clone(tmp_path_factory.mktemp("verifier") / "checkout")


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
        published, verifier, signer):
    files = sorted(str(p.relative_to(published)) for p in published.rglob("*") if p.is_file())
    manifests = [name for name in files if name.startswith("winget/")]
    assert len(manifests) == 3 and sorted(set(files) - set(manifests)) == sorted(PUBLISHED)
    code, lines, said = verify_release(verifier, published)
    assert code == 0, said
    assert sorted(lines) == files
    assert all(line.endswith(": matches") for line in lines.values()), said
    # Who signed: what the user checks with osslsigncode after the bytes.
    done = subprocess.run(["osslsigncode", "verify", "-CAfile", signer["cert"], "-TSA-CAfile",
                           signer["tsa"].ca, "-in", published / SETUP], capture_output=True,
                          text=True)
    assert done.returncode == 0 and "Throwaway Release Signer" in done.stdout


def change_a_byte(folder):
    data = bytearray((folder / SETUP).read_bytes())
    data[len(data) // 3] ^= 0x20
    (folder / SETUP).write_bytes(data)


@pytest.mark.parametrize("change, named, says", [
    (change_a_byte, SETUP, "DIFFERS"),
    (lambda folder: (folder / ZIP).unlink(), ZIP, "MISSING"),
    (lambda folder: (folder / "notes.txt").write_text("not ours"), "notes.txt",
     "this commit's package makes no such file"),
])
def test_a_published_folder_that_differs_from_the_rebuild_is_named(
        published, verifier, change, named, says, tmp_path):
    folder = tmp_path / "published"
    shutil.copytree(published, folder)
    change(folder)
    code, lines, said = verify_release(verifier, folder)
    assert code != 0, said
    assert says in lines[named], said
    assert [name for name, line in lines.items() if not line.endswith(": matches")] == [named]


def test_a_checkout_whose_packaged_file_differs_is_refused_uncommitted_and_named_committed(
        published, tmp_path):
    checkout = clone(tmp_path / "checkout")
    readme = checkout / "cmake/windows-package-readme.txt.in"
    readme.write_text(readme.read_text() + "\nOne more line.\n")
    code, _, said = verify_release(checkout, published)
    assert code != 0 and "uncommitted changes" in said
    run(["git", "-C", checkout, "-c", "user.name=t", "-c", "user.email=t@example.invalid",
         "commit", "-q", "-am", "another README"])
    code, lines, said = verify_release(checkout, published)
    assert code != 0, said
    assert lines["OrvaneBrowser.exe"].endswith(": matches")
    for name in (ZIP, SETUP):
        assert "DIFFERS" in lines[name], said
