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

from setup_harness import (IDCANCEL, IDNO, IDOK, IDRETRY, IDYES, UNINSTALL_KEY, WEBVIEW2_KEYS,
                           SetupSession, shortcut)

BUILD = Path(os.environ["ORVANE_WIN_BUILD"])
SETUP = "OrvaneBrowser-2.0.0-setup.exe"
ZIP = "OrvaneBrowser-2.0.0-win64.zip"
FOLDER = "OrvaneBrowser-2.0.0-win64/"
RUNTIME_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"
WEB_DATA = "OrvaneBrowser.exe.WebView2"


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    out = tmp_path_factory.mktemp("package")
    subprocess.run(["cpack", "-G", "ZIP", "-B", str(out), "--config", str(BUILD / "CPackConfig.cmake")],
                   cwd=BUILD, check=True, stdout=subprocess.DEVNULL, env=unsigned_env())
    with zipfile.ZipFile(out / ZIP) as z:
        files = {name[len(FOLDER):]: z.read(name) for name in z.namelist() if not name.endswith("/")}
    return {"setup": out / SETUP, "files": files, "dir": out}


def unsigned_env():
    return {k: v for k, v in os.environ.items() if not k.startswith("ORVANE_SIGN_")}


@pytest.fixture(scope="module")
def wine(tmp_path_factory):
    session = SetupSession(tmp_path_factory.mktemp("setup-wine"), BUILD / "tools/driver/driver.exe")
    try:
        yield session.start()
    finally:
        session.stop()


def installed_files(folder):
    return {p.relative_to(folder).as_posix(): p.read_bytes() for p in Path(folder).rglob("*") if p.is_file()}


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


def test_silent_install_puts_the_zips_files_shortcuts_and_entry_in_place_and_nothing_else(wine, package):
    # Wine's first window on a display fills in its device keys; the server saves on exit.
    wine.driver("windows", "#32770")
    wine.settle()
    files_before, registry_before = files_of(wine.prefix), registry(wine.prefix)
    assert wine.wine(package["setup"], "/S") == 0

    assert installed_files(wine.default_dir) == {**package["files"], "Uninstall.exe": wine.default_dir.joinpath(
        "Uninstall.exe").read_bytes()}
    for link in (wine.start_menu_link, wine.desktop_link):
        lnk = shortcut(link)
        assert lnk["target"].lower() == r"c:\users\%s\appdata\local\programs\orvanebrowser\orvanebrowser.exe" \
            % wine.user.name.lower()
        assert lnk["workdir"].lower() == lnk["target"].lower().rsplit("\\", 1)[0]

    home = "C:\\users\\%s\\AppData\\Local\\Programs\\OrvaneBrowser" % wine.user.name
    values = wine.reg_values(UNINSTALL_KEY)
    size_kb = sum(len(b) for b in installed_files(wine.default_dir).values()) // 1024
    assert abs(values.pop("EstimatedSize") - size_kb) <= 4
    assert values == {
        "DisplayName": "OrvaneBrowser", "DisplayVersion": "2.0.0", "Publisher": "Orvane Software",
        "DisplayIcon": home + "\\OrvaneBrowser.exe,0", "InstallLocation": home,
        "UninstallString": f'"{home}\\Uninstall.exe"', "QuietUninstallString": f'"{home}\\Uninstall.exe" /S',
        "NoModify": 1, "NoRepair": 1}

    written = {f for f, stat in files_of(wine.prefix).items() if files_before.get(f) != stat}
    allowed = ("users/%s/AppData/Local/Programs/OrvaneBrowser/" % wine.user.name,
               str(wine.start_menu_link.relative_to(wine.prefix / "drive_c")),
               str(wine.desktop_link.relative_to(wine.prefix / "drive_c")))
    assert {f for f in written if not f.startswith(allowed)} == set()
    after = registry(wine.prefix)
    changed = {k for k in set(after) | set(registry_before) if after.get(k) != registry_before.get(k)}
    assert {k for k in changed if not WINE_KEYS.search(k)} == \
        {"user.reg:[software\\\\microsoft\\\\windows\\\\currentversion\\\\uninstall\\\\orvanebrowser]"}
