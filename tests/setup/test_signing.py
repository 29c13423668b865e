"""The signed copies of the package, with a key on a PKCS#11 token (SoftHSM2, in a folder of
its own) and with a PKCS#12 file: every signature checked against the certificate, the
uninstaller as the signed setup installs it under Wine; failed, refused and interrupted
signing; and no file, command line or output holding the PIN or the password."""
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from setup_harness import BUILD, SETUP, ZIP, zip_files

SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"
PIN = "73915046"
PASSWORD = "throwaway-password"
SECRETS = (PIN, PASSWORD)
TOKEN_KEY = "pkcs11:token=Release%20Token;object=Code%20Signing;type=private"


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """One self-signed code-signing certificate, its key imported into a fresh SoftHSM2 token
    and also written as a PKCS#12 file: the package step's settings for each."""
    folder = tmp_path_factory.mktemp("keys")
    conf = folder / "softhsm2.conf"
    (folder / "tokens").mkdir()
    conf.write_text(f"directories.tokendir = {folder / 'tokens'}\nobjectstore.backend = file\n")
    env = {**os.environ, "SOFTHSM2_CONF": str(conf)}
    for command in [
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=Throwaway Test Signer", "-addext", "extendedKeyUsage=codeSigning",
         "-keyout", folder / "key.pem", "-out", folder / "cert.pem"],
        ["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", folder / "key.pem",
         "-out", folder / "key-pkcs8.pem"],
        ["openssl", "x509", "-in", folder / "cert.pem", "-outform", "der",
         "-out", folder / "cert.der"],
        ["openssl", "pkcs12", "-export", "-inkey", folder / "key.pem", "-in", folder / "cert.pem",
         "-out", folder / "cert.pfx", "-passout", f"pass:{PASSWORD}"],
        ["softhsm2-util", "--init-token", "--free", "--label", "Release Token", "--pin", PIN,
         "--so-pin", "5678"],
        ["softhsm2-util", "--import", folder / "key-pkcs8.pem", "--token", "Release Token",
         "--label", "Code Signing", "--id", "01", "--pin", PIN],
        ["pkcs11-tool", "--module", SOFTHSM, "--token-label", "Release Token", "--login",
         "--pin", PIN, "--write-object", folder / "cert.der", "--type", "cert", "--id", "01",
         "--label", "Code Signing"],
    ]:
        subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return {
        "cert": folder / "cert.pem",
        "pkcs11": {"SOFTHSM2_CONF": str(conf), "ORVANE_SIGN_PKCS11_MODULE": SOFTHSM,
                   "ORVANE_SIGN_KEY": TOKEN_KEY, "ORVANE_SIGN_CERT": str(folder / "cert.pem"),
                   "ORVANE_SIGN_PASSWORD": PIN},
        "pkcs12": {"ORVANE_SIGN_PFX": str(folder / "cert.pfx"), "ORVANE_SIGN_PASSWORD": PASSWORD},
    }


def start_cpack(out, *settings, **env):
    """cpack of the tree into out in a process group of its own, with the CPack settings
    ("-D", "NAME=VALUE") and the environment given and none of the caller's signing settings."""
    base = {k: v for k, v in os.environ.items() if not k.startswith("ORVANE_SIGN_")}
    return subprocess.Popen(["cpack", "-G", "ZIP", "-B", str(out), *settings,
                             "--config", str(BUILD / "CPackConfig.cmake")],
                            cwd=BUILD, env={**base, **env}, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)


def end_group(proc):
    """Kills whatever is left of the process group of start_cpack, and waits for cpack."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.communicate()


def cpack(out, *settings, **env):
    """Packages as start_cpack does; returns (exit code, standard output + standard error)."""
    proc = start_cpack(out, *settings, **env)
    stdout, stderr = proc.communicate()
    return proc.returncode, stdout + stderr


def files_holding_a_secret(*folders):
    return [p for folder in folders for p in Path(folder).rglob("*")
            if p.is_file() and not p.is_symlink()
            and any(s.encode() in p.read_bytes() for s in SECRETS)]


def command_lines_holding_a_secret():
    found = []
    for cmdline in Path("/proc").glob("[0-9]*/cmdline"):
        try:
            text = cmdline.read_bytes().replace(b"\0", b" ")
        except OSError:
            continue
        if any(s.encode() in text for s in SECRETS):
            found.append(text.decode(errors="replace"))
    return found


def verify(path, cert):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path],
                          capture_output=True, text=True)


def with_earlier_signed_copies(out):
    (out / "signed").mkdir(parents=True)
    (out / "signed" / "OrvaneBrowser.exe").write_bytes(b"an earlier package's signed exe")
    return out


@pytest.mark.parametrize("kind", ["pkcs11", "pkcs12"])
def test_a_release_signs_the_exe_setup_and_installed_uninstaller_with_the_key_and_not_the_loader(
        wine, package, keys, kind, tmp_path):
    out = tmp_path / "out"
    code, log = cpack(out, "-D", "CPACK_ORVANE_RELEASE=ON", **keys[kind])
    assert code == 0, log
    assert [s for s in SECRETS if s in log] == []
    assert files_holding_a_secret(out) == []
    # The unsigned packages stay as they are without a key.
    assert (out / SETUP).read_bytes() == package["setup"].read_bytes()

    signed = out / "signed"
    zipped = zip_files(signed / ZIP)
    assert zipped["OrvaneBrowser.exe"] == (signed / "OrvaneBrowser.exe").read_bytes()
    assert {k: v for k, v in zipped.items() if k != "OrvaneBrowser.exe"} == \
        {k: v for k, v in package["files"].items() if k != "OrvaneBrowser.exe"}
    assert wine.wine(signed / SETUP, "/S", f"/D=C:\\Signed-{kind}") == 0
    installed = wine.prefix / f"drive_c/Signed-{kind}"
    assert (installed / "OrvaneBrowser.exe").read_bytes() == zipped["OrvaneBrowser.exe"]
    for path in (signed / "OrvaneBrowser.exe", signed / SETUP, installed / "Uninstall.exe"):
        result = verify(path, keys["cert"])
        assert result.returncode == 0 and "SHA256" in result.stdout, \
            (path, result.stdout, result.stderr)
    assert verify(installed / "WebView2Loader.dll", keys["cert"]).stdout.count("Throwaway") == 0
    # Taking the signature off gives back the released unsigned exe, as the README tells
    # someone checking a signed exe against a rebuild.
    subprocess.run(["osslsigncode", "remove-signature", "-in", signed / "OrvaneBrowser.exe",
                    "-out", tmp_path / "stripped.exe"], check=True, stdout=subprocess.DEVNULL)
    assert (tmp_path / "stripped.exe").read_bytes() == package["files"]["OrvaneBrowser.exe"]
    assert wine.wine(installed / "Uninstall.exe", "/S") == 0


# Stands in for osslsigncode: says that it runs, then signs once the test lets it go on.
SLOW_SIGNER = """#!/bin/sh
touch "$SIGNER_DIR/running.$$"
while [ ! -e "$SIGNER_DIR/go.$$" ]; do sleep 0.1; done
exec osslsigncode "$@"
"""


def slow_signer(folder):
    folder.mkdir()
    signer = folder / "osslsigncode"
    signer.write_text(SLOW_SIGNER)
    signer.chmod(0o755)
    return ["-D", f"CPACK_ORVANE_OSSLSIGNCODE={signer}"], {"SIGNER_DIR": str(folder)}


def each_signer_run(proc, folder, timeout=120):
    """Yields the id of each run of the slow signer while it waits, then lets it go on."""
    seen, deadline = set(), time.monotonic() + timeout
    while proc.poll() is None:
        assert time.monotonic() < deadline, "cpack did not finish"
        for running in sorted(folder.glob("running.*")):
            pid = running.suffix[1:]
            if pid not in seen:
                seen.add(pid)
                yield pid
                (folder / f"go.{pid}").touch()
        time.sleep(0.05)


@pytest.mark.parametrize("kind", ["pkcs11", "pkcs12"])
def test_while_signing_runs_no_file_or_command_line_holds_the_pin_or_password(
        keys, kind, tmp_path):
    out, temp = tmp_path / "out", tmp_path / "tmp"
    temp.mkdir()
    settings, env = slow_signer(tmp_path / "signer")
    proc = start_cpack(out, *settings, **keys[kind], **env, TMPDIR=str(temp))
    looked = 0
    try:
        for _ in each_signer_run(proc, tmp_path / "signer"):
            looked += 1
            assert files_holding_a_secret(out, temp, BUILD) == []
            assert command_lines_holding_a_secret() == []
        stdout, stderr = proc.communicate()
    finally:
        end_group(proc)
    assert proc.returncode == 0, stdout + stderr
    # The exe, the uninstaller inside makensis, and the setup.
    assert looked == 3
    assert [s for s in SECRETS if s in stdout + stderr] == []


# Signs the exe and the setup, and fails on the uninstaller, which makensis hands over in a
# temporary file of its own, as a time-stamp server that goes down midway would.
FAILING_SIGNER = """#!/bin/sh
for arg; do [ "$previous" = -in ] && file=$arg; previous=$arg; done
case "$file" in *.exe) exec osslsigncode "$@" ;; esac
echo "could not reach the time-stamp server" >&2
exit 1
"""


def failing_signer(tmp_path):
    signer = tmp_path / "osslsigncode"
    signer.write_text(FAILING_SIGNER)
    signer.chmod(0o755)
    return ["-D", f"CPACK_ORVANE_OSSLSIGNCODE={signer}"]


@pytest.mark.parametrize("kind, wrong_pin, failing, says", [
    ("pkcs12", False, True, "could not reach the time-stamp server"),
    ("pkcs11", False, True, "could not reach the time-stamp server"),
    ("pkcs11", True, False, "PIN incorrect"),
])
def test_a_failed_signing_fails_the_package_and_leaves_no_signed_copies(
        keys, kind, wrong_pin, failing, says, tmp_path):
    env = dict(keys[kind])
    if wrong_pin:
        env["ORVANE_SIGN_PASSWORD"] = PIN[::-1]
    out = with_earlier_signed_copies(tmp_path / "out")
    code, log = cpack(out, *(failing_signer(tmp_path) if failing else []), **env)
    assert code != 0
    assert says in " ".join(log.split()) and "no signed copies were made" in log
    assert [p.name for p in out.iterdir() if "signed" in p.name] == []
    assert files_holding_a_secret(out) == []
    assert [s for s in SECRETS + (PIN[::-1],) if s in log] == []


@pytest.mark.parametrize("case, settings, says", [
    ("release without a key", {"release": True},
     "A release tree (ORVANE_RELEASE) does not package with "
     "no signing key given (ORVANE_SIGN_KEY or ORVANE_SIGN_PFX)."),
    ("release without makensis", {"release": True, "makensis": "", "kind": "pkcs11"},
     "A release tree (ORVANE_RELEASE) does not package with "
     "no setup: NSIS's makensis was not found when this tree was configured "
     "(ORVANE_MAKENSIS)."),
    ("both keys", {"kind": "pkcs11", "ORVANE_SIGN_PFX": "pfx"},
     "ORVANE_SIGN_KEY and ORVANE_SIGN_PFX are both set: give one"),
    ("a key without its certificate", {"kind": "pkcs11", "ORVANE_SIGN_CERT": ""},
     "ORVANE_SIGN_KEY needs ORVANE_SIGN_CERT"),
    ("a PIN in the key's URI",
     {"kind": "pkcs11", "ORVANE_SIGN_KEY": f"{TOKEN_KEY}?pin-value={PIN}"},
     "ORVANE_SIGN_KEY holds a PIN (pin-value)"),
    ("no password", {"kind": "pkcs12", "ORVANE_SIGN_PASSWORD": None},
     "Neither ORVANE_SIGN_PASSWORD nor ORVANE_SIGN_PASSWORD_FILE is set"),
    ("a password twice", {"kind": "pkcs12", "ORVANE_SIGN_PASSWORD_FILE": "/dev/null"},
     "ORVANE_SIGN_PASSWORD and ORVANE_SIGN_PASSWORD_FILE are both set"),
])
def test_settings_that_cannot_make_signed_copies_stop_the_package_before_it_writes_anything(
        keys, case, settings, says, tmp_path):
    settings = dict(settings)
    args = []
    if settings.pop("release", False):
        args += ["-D", "CPACK_ORVANE_RELEASE=ON"]
    if "makensis" in settings:
        args += ["-D", f"CPACK_ORVANE_MAKENSIS={settings.pop('makensis')}"]
    env = dict(keys[settings.pop("kind")]) if "kind" in settings else {}
    env.update(settings)
    env = {k: v for k, v in env.items() if v is not None}
    out = tmp_path / "out"
    code, log = cpack(out, *args, **env)
    assert code != 0
    assert says in " ".join(log.split())
    assert PIN not in log
    assert not out.exists()


def test_without_a_key_the_package_step_says_so_in_one_line_and_drops_earlier_copies(tmp_path):
    out = with_earlier_signed_copies(tmp_path / "out")
    code, log = cpack(out)
    assert code == 0, log
    said = [line for line in log.splitlines() if line.startswith("-- ")]
    assert [line for line in said if "sign" in line.lower()] == [
        "-- Not signing: no key given (ORVANE_SIGN_KEY or ORVANE_SIGN_PFX)."]
    assert not (out / "signed").exists()


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM], ids=["ctrl-c", "sigterm"])
def test_a_package_interrupted_while_signing_leaves_no_password_and_the_next_one_signs_afresh(
        keys, stop, tmp_path):
    out = with_earlier_signed_copies(tmp_path / "out")
    settings, env = slow_signer(tmp_path / "signer")
    proc = start_cpack(out, *settings, **keys["pkcs11"], **env)
    try:
        # Stopped by Ctrl-C or as a cancelled job is, while makensis has the uninstaller signed.
        for run, _ in enumerate(each_signer_run(proc, tmp_path / "signer")):
            if run == 1:
                os.killpg(proc.pid, stop)
                proc.wait(timeout=60)
                break
    finally:
        end_group(proc)
    assert proc.returncode != 0
    assert files_holding_a_secret(out, BUILD) == []
    assert not (out / "signed").exists()

    code, log = cpack(out, **keys["pkcs11"])
    assert code == 0, log
    assert sorted(p.name for p in out.iterdir()) == ["OrvaneBrowser-2.0.0-setup.exe", ZIP,
                                                     "_CPack_Packages", "signed", "winget"]
    assert sorted(p.name for p in (out / "signed").iterdir()) == sorted(
        ["OrvaneBrowser.exe", ZIP, SETUP, "winget"])
    assert verify(out / "signed" / SETUP, keys["cert"]).returncode == 0
