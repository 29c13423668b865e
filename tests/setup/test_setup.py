"""The per-user Windows setup under Wine, in a prefix of its own shared by the cases in the
order a user meets them: install, use, install again, uninstall; the refusals and the
runtime notice in between."""
import os
import re
import shutil
import subprocess
import zipfile
from pathlib import Path

import pytest

from orvane_wine.setup_wizard import IDCANCEL, IDNO, IDOK, IDRETRY, IDYES, SetupSession
from setup_harness import UNINSTALL_KEY, WEBVIEW2_KEYS, shortcut

BUILD = Path(os.environ["ORVANE_WIN_BUILD"])
SETUP = "OrvaneBrowser-2.0.0-setup.exe"
ZIP = "OrvaneBrowser-2.0.0-win64.zip"
FOLDER = "OrvaneBrowser-2.0.0-win64/"
RUNTIME_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"
WEB_DATA = "OrvaneBrowser.exe.WebView2"
BS_DEFPUSHBUTTON = 1


def cpack(out, **signing):
    """Packages the tree into out, with the signing settings given and none of the caller's;
    returns what the package step printed."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORVANE_SIGN_")}
    return subprocess.run(["cpack", "-G", "ZIP", "-B", str(out),
                           "--config", str(BUILD / "CPackConfig.cmake")],
                          cwd=BUILD, env={**env, **signing}, check=True, capture_output=True,
                          text=True).stdout


def zip_files(path):
    with zipfile.ZipFile(path) as z:
        return {name[len(FOLDER):]: z.read(name) for name in z.namelist()
                if not name.endswith("/")}


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    out = tmp_path_factory.mktemp("package")
    log = cpack(out)
    return {"setup": out / SETUP, "files": zip_files(out / ZIP), "dir": out, "log": log}


@pytest.fixture(scope="module")
def wine(tmp_path_factory):
    session = SetupSession(tmp_path_factory.mktemp("setup-wine"), BUILD / "tools/driver/driver.exe")
    try:
        yield session.start()
    finally:
        session.stop()


def installed_files(folder):
    return {p.relative_to(folder).as_posix(): p.read_bytes()
            for p in Path(folder).rglob("*") if p.is_file()}


def registry(prefix):
    """Each key of the prefix's registry with its values, without Wine's time stamps."""
    keys = {}
    for hive in ("system.reg", "user.reg", "userdef.reg"):
        key = None
        for line in (prefix / hive).read_text(encoding="utf-8", errors="replace").splitlines():
            if line.startswith("["):
                key = hive + ":" + line[:line.rindex("]") + 1].lower()
                keys[key] = set()
            elif key and line and not line.startswith("#"):
                keys[key].add(line)
    return keys


def files_of(prefix):
    root = prefix / "drive_c"
    return {str(p.relative_to(root)): (p.stat().st_size, p.stat().st_mtime_ns)
            for p in root.rglob("*") if p.is_file() and not p.is_symlink()}


# Wine rewrites its display adapter's settings whenever a program starts: not the setup's doing.
WINE_KEYS = re.compile(r"control\\\\class\\\\\{4d36e968-e325-11ce-bfc1-08002be10318\}", re.I)


def test_silent_install_puts_the_zips_files_shortcuts_and_entry_in_place_and_nothing_else(
        wine, package):
    # Wine's first window on a display fills in its device keys; the server saves on exit.
    wine.driver("windows", "#32770")
    wine.settle()
    files_before, registry_before = files_of(wine.prefix), registry(wine.prefix)
    assert wine.wine(package["setup"], "/S") == 0
    assert wine.shell_opened() == []  # the prefix has no runtime: silent, the notice opens nothing

    assert installed_files(wine.default_dir) == {
        **package["files"],
        "Uninstall.exe": wine.default_dir.joinpath("Uninstall.exe").read_bytes()}
    for link in (wine.start_menu_link, wine.desktop_link):
        lnk = shortcut(link)
        assert lnk["target"].lower() == (r"c:\users\%s\appdata\local\programs"
                                         r"\orvanebrowser\orvanebrowser.exe"
                                         % wine.user.name.lower())
        assert lnk["workdir"].lower() == lnk["target"].lower().rsplit("\\", 1)[0]

    home = "C:\\users\\%s\\AppData\\Local\\Programs\\OrvaneBrowser" % wine.user.name
    values = wine.reg_values(UNINSTALL_KEY)
    size_kb = sum(len(b) for b in installed_files(wine.default_dir).values()) // 1024
    assert abs(values.pop("EstimatedSize") - size_kb) <= 4
    assert values == {
        "DisplayName": "OrvaneBrowser", "DisplayVersion": "2.0.0", "Publisher": "Orvane Software",
        "DisplayIcon": home + "\\OrvaneBrowser.exe,0", "InstallLocation": home,
        "UninstallString": f'"{home}\\Uninstall.exe"',
        "QuietUninstallString": f'"{home}\\Uninstall.exe" /S',
        "NoModify": 1, "NoRepair": 1}

    written = {f for f, stat in files_of(wine.prefix).items() if files_before.get(f) != stat}
    allowed = ("users/%s/AppData/Local/Programs/OrvaneBrowser/" % wine.user.name,
               str(wine.start_menu_link.relative_to(wine.prefix / "drive_c")),
               str(wine.desktop_link.relative_to(wine.prefix / "drive_c")))
    assert {f for f in written if not f.startswith(allowed)} == set()
    after = registry(wine.prefix)
    changed = {k for k in set(after) | set(registry_before)
               if after.get(k) != registry_before.get(k)}
    assert {k for k in changed if not WINE_KEYS.search(k)} == \
        {"user.reg:[software\\\\microsoft\\\\windows\\\\currentversion"
         "\\\\uninstall\\\\orvanebrowser]"}


def plant_user_data(wine, folder):
    (folder / WEB_DATA / "EBWebView").mkdir(parents=True, exist_ok=True)
    (folder / WEB_DATA / "EBWebView" / "Cookies").write_bytes(b"cookies")
    wine.token_path.parent.mkdir(parents=True, exist_ok=True)
    wine.token_path.write_bytes(b"protected token")


def answer(box, replies):
    """The id of the button to click for a box, from (text fragment, id) pairs."""
    for fragment, reply in replies:
        if fragment in box["text"]:
            return reply
    raise AssertionError(f"unexpected message box: {box['text']!r}")


def test_setup_and_uninstaller_refuse_to_touch_a_running_program_until_it_is_closed(wine, package):
    exe = wine.default_dir / "OrvaneBrowser.exe"
    before = installed_files(wine.default_dir)
    app = wine.start_wine(exe)
    try:
        orvane_e2e_wait(wine, "OrvaneBrowserLoginWindow")
        uninstaller = wine.default_dir / "Uninstall.exe"
        for command in ([package["setup"], "/S"],
                        [uninstaller, "/S", "_?=" + wine.winpath(wine.default_dir)]):
            assert wine.start_wine(*command).wait(120) != 0, command
            assert installed_files(wine.default_dir) == before

        def close_then_retry(box):
            if "is running" in box["text"]:
                assert box["buttons"] == ["&Retry", "Cancel"] or len(box["buttons"]) == 2
                wine.driver("terminate", "OrvaneBrowserLoginWindow")
                return IDRETRY
            return answer(box, [("WebView2 Runtime", IDNO)])
        code, boxes = wine.click_through(wine.start_wine(package["setup"]), close_then_retry)
        assert code == 0
        assert "is running" in boxes[0]["text"]
    finally:
        wine.driver("terminate", "OrvaneBrowserLoginWindow")
        app.wait(30)


def orvane_e2e_wait(wine, cls):
    from orvane_wine import wait_for
    return wait_for(lambda: (w := wine.driver("find", cls, "-", 0)) and w["visible"] and w,
                    60, 0.3, cls)


@pytest.mark.parametrize("key, version, notice", [
    (None, None, True),
    (WEBVIEW2_KEYS[0], "0.0.0.0", True),
    (WEBVIEW2_KEYS[2], "", True),
    (WEBVIEW2_KEYS[0], "120.0.2210.91", False),
    (WEBVIEW2_KEYS[1], "120.0.2210.91", False),
    (WEBVIEW2_KEYS[2], "120.0.2210.91", False),
])
def test_interactive_setup_tells_of_a_missing_webview2_runtime_and_offers_its_page(
        wine, package, key, version, notice):
    for k in WEBVIEW2_KEYS:
        wine.reg("delete", k, "/f")
    if key:
        wine.reg("add", key, "/v", "pv", "/d", version, "/f")
    wine.shell_log_path.unlink(missing_ok=True)
    code, boxes = wine.click_through(wine.start_wine(package["setup"]),
                                     lambda box: answer(box, [("WebView2 Runtime", IDYES)]))
    assert code == 0
    if notice:
        [box] = boxes
        text = " ".join(box["text"].split())
        for needed in ["needs the Microsoft Edge WebView2 Runtime", "Evergreen WebView2 Runtime",
                       RUNTIME_PAGE]:
            assert needed in text
        assert wine.shell_opened() == [RUNTIME_PAGE]
    else:
        assert boxes == [] and wine.shell_opened() == []


def test_installing_again_replaces_the_files_and_keeps_one_entry_one_set_of_shortcuts_and_the_data(
        wine, package):
    plant_user_data(wine, wine.default_dir)
    # A web view's cache soon outweighs the program; "Installed apps" should show the program.
    cache = wine.default_dir / WEB_DATA / "EBWebView" / "Cache"
    cache.write_bytes(bytes(4 << 20))
    (wine.default_dir / "OrvaneBrowser.exe").write_bytes(b"an older exe")
    try:
        assert wine.wine(package["setup"], "/S") == 0
        size_kb = wine.reg_values(UNINSTALL_KEY)["EstimatedSize"]
    finally:
        cache.unlink()
    files = installed_files(wine.default_dir)
    assert {k: v for k, v in files.items() if not k.startswith(WEB_DATA)
            and k != "Uninstall.exe"} == package["files"]
    assert files[WEB_DATA + "/EBWebView/Cookies"] == b"cookies"
    assert wine.token_path.read_bytes() == b"protected token"
    for folder in (wine.start_menu_link.parent, wine.desktop_link.parent):
        assert [p.name for p in folder.glob("*.lnk")] == ["OrvaneBrowser.lnk"]
    assert wine.reg_values(UNINSTALL_KEY.rsplit("\\", 1)[0]) is not None
    assert wine.reg_values(UNINSTALL_KEY)["InstallLocation"].endswith(r"\Programs\OrvaneBrowser")
    program_kb = sum(len(b) for k, b in files.items() if not k.startswith(WEB_DATA)) // 1024
    assert abs(size_kb - program_kb) <= 4


@pytest.mark.parametrize("silent", [True, False])
def test_windows_older_than_10_is_refused_and_nothing_is_installed(wine, package, silent):
    wine.set_windows_version("win7")
    try:
        target = "/D=C:\\Refused"  # /D= takes the rest of the command line: it comes last
        if silent:
            code, boxes = wine.wine(package["setup"], "/S", target), []
        else:
            code, boxes = wine.click_through(wine.start_wine(package["setup"], target),
                                             lambda box: IDOK)
            assert [" ".join(b["text"].split()) for b in boxes] == [
                "OrvaneBrowser needs 64-bit Windows 10 or Windows 11. Nothing was installed."]
        assert code != 0
        assert not (wine.prefix / "drive_c/Refused").exists()
    finally:
        wine.set_windows_version("win10")


def test_another_folder_by_d_with_an_unknown_switch_moves_the_program_and_leaves_the_data(
        wine, package):
    plant_user_data(wine, wine.default_dir)
    # NSIS takes /D= unquoted, and wine would quote an argument with a space.
    other = wine.prefix / "drive_c/Apps/OrvaneBrowser"
    assert wine.wine(package["setup"], "/S", "/NOSUCHSWITCH", "/D=C:\\Apps\\OrvaneBrowser") == 0
    assert {k for k in installed_files(other)} == {*package["files"], "Uninstall.exe"}
    assert wine.reg_values(UNINSTALL_KEY)["InstallLocation"] == "C:\\Apps\\OrvaneBrowser"
    assert shortcut(wine.start_menu_link)["target"] == "C:\\Apps\\OrvaneBrowser\\OrvaneBrowser.exe"
    # The copy in the old folder went; its web data stays there.
    assert set(installed_files(wine.default_dir)) == {WEB_DATA + "/EBWebView/Cookies"}


def test_silent_uninstall_keeps_the_users_data_and_removes_everything_else(wine, package):
    folder = Path(wine.prefix / "drive_c"
                  / wine.reg_values(UNINSTALL_KEY)["InstallLocation"][3:].replace("\\", "/"))
    plant_user_data(wine, folder)
    quiet = wine.reg_values(UNINSTALL_KEY)["QuietUninstallString"]
    exe, switch = re.fullmatch(r'"(.+)" (/S)', quiet).groups()
    assert wine.wine(exe, switch) == 0
    assert set(installed_files(folder)) == {WEB_DATA + "/EBWebView/Cookies"}
    assert wine.token_path.read_bytes() == b"protected token"
    assert not wine.start_menu_link.exists() and not wine.desktop_link.exists()
    assert wine.reg_values(UNINSTALL_KEY) is None


@pytest.mark.parametrize("remove_data", [True, False])
def test_interactive_uninstall_asks_about_the_data_and_removes_the_folder_when_empty(
        wine, package, remove_data):
    assert wine.wine(package["setup"], "/S") == 0
    folder = wine.default_dir
    plant_user_data(wine, folder)
    uninstaller = folder / "Uninstall.exe"
    default_buttons = []

    def reply(box):
        default_buttons.extend(c["id"] for c in wine.driver("children", box["hwnd"])
                               if c["class"] == "Button" and c["style"] & 0xF == BS_DEFPUSHBUTTON)
        return answer(box, [("Also remove your OrvaneBrowser data?",
                             IDYES if remove_data else IDNO)])
    code, boxes = wine.click_through(wine.start_wine(uninstaller), reply)
    assert code == 0 and len(boxes) == 1
    assert default_buttons == [IDNO]  # Enter keeps the data
    wine.settle()
    if remove_data:
        assert not folder.exists() and not wine.token_path.exists()
    else:
        assert set(installed_files(folder)) == {WEB_DATA + "/EBWebView/Cookies"}
        assert wine.token_path.exists()
    assert wine.reg_values(UNINSTALL_KEY) is None


def test_with_a_certificate_the_exe_setup_and_uninstaller_are_signed_and_the_loader_is_not(
        wine, package, tmp_path):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=Throwaway Test Signer", "-addext", "extendedKeyUsage=codeSigning",
                    "-keyout", tmp_path / "key.pem", "-out", tmp_path / "cert.pem"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", tmp_path / "key.pem",
                    "-in", tmp_path / "cert.pem",
                    "-out", tmp_path / "cert.pfx", "-passout", "pass:throwaway"], check=True)
    out = tmp_path / "out"
    log = cpack(out, ORVANE_SIGN_PFX=str(tmp_path / "cert.pfx"), ORVANE_SIGN_PASSWORD="throwaway")
    assert "throwaway" not in log
    assert not [p for p in out.rglob("*") if p.is_file() and b"throwaway" in p.read_bytes()]
    # The unsigned packages stay as they are without a certificate.
    assert (out / SETUP).read_bytes() == package["setup"].read_bytes()

    def verify(path):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", tmp_path / "cert.pem",
                               "-in", path],
                              capture_output=True, text=True)
    signed = out / "signed"
    zipped = zip_files(signed / ZIP)
    assert zipped["OrvaneBrowser.exe"] == (signed / "OrvaneBrowser.exe").read_bytes()
    assert {k: v for k, v in zipped.items() if k != "OrvaneBrowser.exe"} == \
        {k: v for k, v in package["files"].items() if k != "OrvaneBrowser.exe"}
    assert wine.wine(signed / SETUP, "/S", "/D=C:\\Signed") == 0
    installed = wine.prefix / "drive_c/Signed"
    assert (installed / "OrvaneBrowser.exe").read_bytes() == zipped["OrvaneBrowser.exe"]
    for path in (signed / "OrvaneBrowser.exe", signed / SETUP, installed / "Uninstall.exe"):
        result = verify(path)
        assert result.returncode == 0 and "SHA256" in result.stdout, \
            (path, result.stdout, result.stderr)
    assert verify(installed / "WebView2Loader.dll").stdout.count("Throwaway") == 0
    # Taking the signature off gives back the released unsigned exe, as the README tells
    # someone checking a signed exe against a rebuild.
    subprocess.run(["osslsigncode", "remove-signature", "-in", signed / "OrvaneBrowser.exe",
                    "-out", tmp_path / "stripped.exe"], check=True, stdout=subprocess.DEVNULL)
    assert (tmp_path / "stripped.exe").read_bytes() == package["files"]["OrvaneBrowser.exe"]
    assert wine.wine(installed / "Uninstall.exe", "/S") == 0


def test_without_a_certificate_the_package_step_says_so_in_one_line(package):
    assert [line for line in package["log"].splitlines() if "sign" in line.lower()] == \
        ["-- Not signing: no certificate given (ORVANE_SIGN_PFX)."]
    assert not (package["dir"] / "signed").exists()
