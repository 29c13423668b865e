"""The signed copies of the package, with a key on a PKCS#11 token (SoftHSM2, in a folder of
its own) and with a PKCS#12 file, time-stamped by a local RFC 3161 server: every signature
and time stamp checked against the certificates, the uninstaller as the signed setup
installs it under Wine, NSIS's plugins as the setup and the uninstaller carry them; failed,
refused and interrupted signing; and no file, command line or output holding the PIN or the
password."""
import json
import os
import signal
import socket
import subprocess
import time
import zipfile
from pathlib import Path

import pytest

from setup_harness import BUILD, FOLDER, SETUP, ZIP, zip_files
from signing_token import make_token
from time_stamp_server.server import TimeStampServer

ROOT = Path(__file__).resolve().parents[2]
PLUGINS = sorted(p.name for p in Path("/usr/share/nsis/Plugins/amd64-unicode").glob("*.dll"))
# The detached signatures published beside the signed copies, in signing order.
SIGNATURES = ["signature-1-OrvaneBrowser.exe.p7s", *(f"signature-2-{p}.p7s" for p in PLUGINS),
              "signature-3-Uninstall.exe.p7s", f"signature-4-{SETUP}.p7s"]
# Hostile to every shell, CMake and option parser on the way: quotes, spaces, $, a
# backslash, a semicolon and a leading "-".
PIN = "-7 \"q' $HOME \\9;"
PASSWORD = "-pw \"x' $PATH \\y; z"
SECRETS = (PIN, PASSWORD)
TOKEN_KEY = "pkcs11:token=Release%20Token;object=Code%20Signing;type=private"


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """One self-signed code-signing certificate, its key imported into a fresh SoftHSM2 token
    and also written as a PKCS#12 file: the package step's settings for each."""
    token = make_token(tmp_path_factory.mktemp("keys"), "Release Token", "Code Signing",
                       "Throwaway Test Signer", PIN, pfx_password=PASSWORD)
    assert token.uri == TOKEN_KEY
    return {
        "cert": token.cert,
        "pkcs11": {**token.package_env(), "ORVANE_SIGN_PASSWORD": PIN},
        "pkcs12": {"ORVANE_SIGN_PFX": str(token.pfx), "ORVANE_SIGN_PASSWORD": PASSWORD},
    }


@pytest.fixture(scope="module")
def tsa(tmp_path_factory):
    """A local time-stamp server, and the address of one that is down."""
    server = TimeStampServer(tmp_path_factory.mktemp("tsa")).start()
    try:
        yield server
    finally:
        server.stop()


def closed_port_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}/"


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


def cpack(out, *settings, wait=900, **env):
    """Packages as start_cpack does; returns (exit code, standard output + standard error).
    A package still running after wait seconds (on a time-stamp server that never answers)
    fails the test."""
    proc = start_cpack(out, *settings, **env)
    try:
        stdout, stderr = proc.communicate(timeout=wait)
    except subprocess.TimeoutExpired:
        end_group(proc)
        pytest.fail("cpack did not finish")
    return proc.returncode, stdout + stderr


def files_holding_a_secret(*folders):
    return [p for folder in folders for p in Path(folder).rglob("*")
            if p.is_file() and not p.is_symlink()
            and any(s.encode() in p.read_bytes() for s in SECRETS)]


def command_lines_holding_a_secret():
    found = []
    # Listed by hand: a glob walks into each process's folder, and one that ends meanwhile
    # raises out of the walk (ESRCH), where a vanished process only means one command less.
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            text = Path("/proc", pid, "cmdline").read_bytes().replace(b"\0", b" ")
        except OSError:
            continue
        if any(s.encode() in text for s in SECRETS):
            found.append(text.decode(errors="replace"))
    return found


def verify(path, cert, tsa_ca=None):
    stamp = ["-TSA-CAfile", tsa_ca] if tsa_ca else []
    return subprocess.run(["osslsigncode", "verify", "-CAfile", cert, *stamp, "-in", path],
                          capture_output=True, text=True)


def assert_signed_and_stamped(path, keys, tsa):
    result = verify(path, keys["cert"], tsa.ca)
    assert result.returncode == 0 and "SHA256" in result.stdout, \
        (path, result.stdout, result.stderr)
    assert "Timestamp Server Signature verification: ok" in result.stdout, (path, result.stdout)


def unpacked(setup, folder):
    """The files an NSIS setup or uninstaller carries, as 7-Zip unpacks them."""
    subprocess.run(["7zz", "x", "-y", f"-o{folder}", setup], check=True,
                   stdout=subprocess.DEVNULL)
    return folder


def with_earlier_signed_copies(out):
    (out / "signed").mkdir(parents=True)
    (out / "signed" / "OrvaneBrowser.exe").write_bytes(b"an earlier package's signed exe")
    return out


@pytest.mark.parametrize("kind", ["pkcs11", "pkcs12"])
def test_a_release_signs_and_stamps_the_exe_setup_plugins_and_installed_uninstaller_not_the_loader(
        wine, package, keys, tsa, kind, tmp_path):
    out = tmp_path / "out"
    # The first server is down: the next one is tried.
    servers = f"{closed_port_url()} {tsa.url}"
    code, log = cpack(out, "-D", "CPACK_ORVANE_RELEASE=ON", "-D",
                      "CPACK_ORVANE_PUBLISH_URL_GIVEN=ON", **keys[kind],
                      ORVANE_SIGN_TIMESTAMP_URL=servers, ORVANE_SIGN_TIMESTAMP_CA=str(tsa.ca))
    assert code == 0, log
    assert "time-stamp" not in log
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
    with zipfile.ZipFile(signed / ZIP) as z:
        z.extract(FOLDER + "OrvaneBrowser.exe", tmp_path / "zipped")
    # What the setup and the uninstaller unpack and load: NSIS's plugins.
    carried = [p for setup in (signed / SETUP, installed / "Uninstall.exe")
               for p in (unpacked(setup, tmp_path / setup.name) / "$PLUGINSDIR").glob("*.dll")]
    assert sorted({p.name for p in carried}) == ["System.dll", "nsDialogs.dll"]
    for path in [signed / "OrvaneBrowser.exe", signed / SETUP, installed / "Uninstall.exe",
                 tmp_path / "zipped" / FOLDER / "OrvaneBrowser.exe", *carried]:
        assert_signed_and_stamped(path, keys, tsa)
    assert verify(installed / "WebView2Loader.dll", keys["cert"]).stdout.count("Throwaway") == 0
    # Taking the signature off gives back the released unsigned exe, as the README tells
    # someone checking a signed exe against a rebuild.
    subprocess.run(["osslsigncode", "remove-signature", "-in", signed / "OrvaneBrowser.exe",
                    "-out", tmp_path / "stripped.exe"], check=True, stdout=subprocess.DEVNULL)
    assert (tmp_path / "stripped.exe").read_bytes() == package["files"]["OrvaneBrowser.exe"]
    assert wine.wine(installed / "Uninstall.exe", "/S") == 0


# Stands in for osslsigncode: says that it runs, then signs once the test lets it go on.
SLOW_SIGNER = """#!/bin/sh
printf '%s\\0' "$@" >"$SIGNER_DIR/args.$$"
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


def each_signer_run(proc, folder, timeout=300):
    """Yields the arguments of each run of the slow signer while it waits, then lets it go on."""
    seen, deadline = set(), time.monotonic() + timeout
    while proc.poll() is None:
        assert time.monotonic() < deadline, "cpack did not finish"
        for running in sorted(folder.glob("running.*"), key=lambda p: p.stat().st_mtime_ns):
            pid = running.suffix[1:]
            if pid not in seen:
                seen.add(pid)
                yield (folder / f"args.{pid}").read_bytes().decode().split("\0")[:-1]
                (folder / f"go.{pid}").touch()
        time.sleep(0.05)


def option(args, name):
    return args[args.index(name) + 1]


@pytest.mark.parametrize("kind", ["pkcs11", "pkcs12"])
def test_while_signing_runs_no_file_or_command_line_holds_the_pin_or_password(
        keys, kind, tmp_path):
    out, temp = tmp_path / "out", tmp_path / "tmp"
    temp.mkdir()
    settings, env = slow_signer(tmp_path / "signer")
    proc = start_cpack(out, *settings, **keys[kind], **env, TMPDIR=str(temp))
    runs = []
    try:
        for args in each_signer_run(proc, tmp_path / "signer"):
            runs.append(args)
            assert files_holding_a_secret(out, temp, BUILD) == []
            assert command_lines_holding_a_secret() == []
        stdout, stderr = proc.communicate()
    finally:
        end_group(proc)
    assert proc.returncode == 0, stdout + stderr
    assert [s for s in SECRETS if s in stdout + stderr] == []
    # The exe, NSIS's plugins, the uninstaller inside makensis, and the setup, each signed
    # in the package's own folders: none in the shared temporary folder, under a name
    # another user could take first.
    assert [Path(option(args, "-in")).name for args in runs if args[0] == "sign"] == [
        "OrvaneBrowser.exe", *PLUGINS, "Uninstall.exe", "unsigned-setup.exe"]
    for args in runs:
        for name in ("-in", "-out"):
            path = Path(option(args, name)).resolve()
            assert path.is_relative_to(out.resolve()) or path.is_relative_to("/usr/share/nsis"), \
                (name, path)
    said = [line for line in (stdout + stderr).splitlines() if "time-stamp" in line]
    assert said == ["-- Not time-stamping: no time-stamp server given "
                    "(ORVANE_SIGN_TIMESTAMP_URL); the signatures stop verifying when the "
                    "certificate expires."]


# Signs the exe, the plugins and the setup, and fails on the uninstaller, which makensis
# hands over midway, as a time-stamp server that goes down midway would.
FAILING_SIGNER = """#!/bin/sh
for arg; do [ "$previous" = -in ] && file=$arg; previous=$arg; done
case "$file" in */Uninstall.exe) ;; *) exec osslsigncode "$@" ;; esac
echo "could not reach the time-stamp server" >&2
exit 1
"""


def failing_signer(tmp_path):
    signer = tmp_path / "osslsigncode"
    signer.write_text(FAILING_SIGNER)
    signer.chmod(0o755)
    return ["-D", f"CPACK_ORVANE_OSSLSIGNCODE={signer}"]


def bash_as_sh(folder):
    """A PATH on which sh is bash, as /bin/sh is on some systems."""
    folder.mkdir()
    (folder / "sh").symlink_to("/bin/bash")
    return f"{folder}:{os.environ['PATH']}"


@pytest.fixture
def hanging_tsa(tmp_path):
    server = TimeStampServer(tmp_path / "hanging-tsa", hangs=True).start()
    try:
        yield server
    finally:
        server.stop()


@pytest.mark.parametrize("kind, wrong_pin, failing, stamp, says", [
    ("pkcs12", None, True, None, "could not reach the time-stamp server"),
    ("pkcs11", None, True, None, "could not reach the time-stamp server"),
    ("pkcs11", PIN[::-1], False, None, "PIN incorrect"),
    # A bash that is sh traces the password feed when SHELLOPTS says so; a trace would
    # quote a hostile PIN, so this one is plain.
    ("pkcs11", "46051937", False, "traced", "PIN incorrect"),
    ("pkcs12", None, False, "down", "No time-stamp server gave"),
    ("pkcs11", None, False, "hangs", "no answer within 2 s (ORVANE_SIGN_TIMESTAMP_TIMEOUT)"),
])
def test_a_failed_signing_fails_the_package_and_leaves_no_signed_copies(
        keys, kind, wrong_pin, failing, stamp, says, tmp_path, request):
    env = dict(keys[kind])
    if wrong_pin:
        env["ORVANE_SIGN_PASSWORD"] = wrong_pin
    if stamp == "traced":
        env.update(SHELLOPTS="xtrace", PATH=bash_as_sh(tmp_path / "bin"))
    elif stamp == "down":
        env["ORVANE_SIGN_TIMESTAMP_URL"] = closed_port_url()
    elif stamp == "hangs":
        env.update(ORVANE_SIGN_TIMESTAMP_URL=request.getfixturevalue("hanging_tsa").url,
                   ORVANE_SIGN_TIMESTAMP_TIMEOUT="2")
    out = with_earlier_signed_copies(tmp_path / "out")
    code, log = cpack(out, *(failing_signer(tmp_path) if failing else []), wait=300, **env)
    assert code != 0
    assert says in " ".join(log.split()) and "no signed copies were made" in log
    assert [p.name for p in out.iterdir() if "signed" in p.name] == []
    assert files_holding_a_secret(out) == []
    assert [s for s in SECRETS + (wrong_pin,) if s and s in log] == []
    if stamp == "traced":
        assert "+ set +x" in log


@pytest.mark.parametrize("case, settings, says", [
    ("release without a key", {"release": True, "ORVANE_SIGN_TIMESTAMP_URL": None},
     "A release tree (ORVANE_RELEASE) does not package with "
     "no signing key given (ORVANE_SIGN_KEY or ORVANE_SIGN_PFX). And no time-stamp server "
     "given (ORVANE_SIGN_TIMESTAMP_URL)"),
    ("release without a time-stamp server",
     {"release": True, "kind": "pkcs11", "ORVANE_SIGN_TIMESTAMP_URL": None},
     "A release tree (ORVANE_RELEASE) does not package with "
     "no time-stamp server given (ORVANE_SIGN_TIMESTAMP_URL): the signatures would stop "
     "verifying when the certificate expires."),
    ("a time-stamp wait that is no count of seconds",
     {"kind": "pkcs12", "ORVANE_SIGN_TIMESTAMP_TIMEOUT": "10s"},
     "ORVANE_SIGN_TIMESTAMP_TIMEOUT is not a count of seconds: 10s"),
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
        keys, tsa, case, settings, says, tmp_path):
    settings = dict(settings)
    args = []
    if settings.pop("release", False):
        args += ["-D", "CPACK_ORVANE_RELEASE=ON"]
    if "makensis" in settings:
        args += ["-D", f"CPACK_ORVANE_MAKENSIS={settings.pop('makensis')}"]
    env = dict(keys[settings.pop("kind")]) if "kind" in settings else {}
    env["ORVANE_SIGN_TIMESTAMP_URL"] = tsa.url
    env.update(settings)
    env = {k: v for k, v in env.items() if v is not None}
    # What an earlier package, perhaps of another commit, left where a release job publishes.
    out = with_earlier_signed_copies(tmp_path / "out")
    code, log = cpack(out, *args, **env)
    assert code != 0
    assert says in " ".join(log.split())
    assert PIN not in log
    assert list(out.iterdir()) == []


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
        for args in each_signer_run(proc, tmp_path / "signer"):
            if Path(option(args, "-in")).name == "Uninstall.exe":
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
    assert sorted(p.name for p in out.iterdir()) == [SETUP, ZIP,
                                                     "_CPack_Packages", "signed", "winget"]
    assert sorted(p.name for p in (out / "signed").iterdir()) == sorted(
        ["OrvaneBrowser.exe", ZIP, SETUP, "winget", "build-info.txt",
         "OrvaneBrowser-2.0.0.spdx.json", *SIGNATURES])
    assert verify(out / "signed" / SETUP, keys["cert"]).returncode == 0


def test_a_pin_in_the_keys_uri_given_to_cmake_stops_the_configure_and_leaves_no_file_holding_it(
        tmp_path):
    sdk = json.loads((BUILD / "webview2-sdk.json").read_text())["package"]
    tree = tmp_path / "tree"
    done = subprocess.run(
        ["cmake", "-S", ROOT, "-B", tree,
         f"-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/mingw-w64-x86_64.cmake",
         f"-DORVANE_WEBVIEW2_SDK_DIR={sdk}", f"-DORVANE_SIGN_KEY={TOKEN_KEY};pin-value={PIN}"],
        capture_output=True, text=True)
    assert done.returncode != 0
    said = " ".join(done.stderr.split())
    assert "ORVANE_SIGN_KEY holds a PIN (pin-value)" in said and "removed from the cache" in said
    assert PIN not in done.stdout + done.stderr
    assert files_holding_a_secret(tree) == []
