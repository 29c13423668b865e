"""The per-user Windows setup under Wine, in a prefix of its own shared by the cases in the
order a user meets them: install, use, install again, upgrade, move, uninstall; the refusals,
the failures and the runtime notice in between."""
import os
import re
import shutil
import subprocess
import tempfile
import zipfile
from pathlib import Path

import pytest

from orvane_wine import wait_for
from orvane_wine.setup_wizard import IDCANCEL, IDNO, IDOK, IDRETRY, IDYES, SetupSession
from setup_harness import UNINSTALL_KEY, WEBVIEW2_KEYS, shortcut

BUILD = Path(os.environ["ORVANE_WIN_BUILD"])
SETUP = "OrvaneBrowser-2.0.0-setup.exe"
ZIP = "OrvaneBrowser-2.0.0-win64.zip"
FOLDER = "OrvaneBrowser-2.0.0-win64/"
RUNTIME_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"
WEB_DATA = "OrvaneBrowser.exe.WebView2"
BS_DEFPUSHBUTTON = 1
ENTRY = ("user.reg:[software\\\\microsoft\\\\windows\\\\currentversion\\\\uninstall"
         "\\\\orvanebrowser]")
# The setup's exit codes, as the README documents them.
CANCELLED, FAILED, REFUSED = 1, 2, 3


def cpack(out, *settings, **signing):
    """Packages the tree into out, with the CPack settings ("-D", "NAME=VALUE") and the
    signing settings given and none of the caller's; returns what the package step printed."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORVANE_SIGN_")}
    return subprocess.run(["cpack", "-G", "ZIP", "-B", str(out), *settings,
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
    cpack(out)
    return {"setup": out / SETUP, "files": zip_files(out / ZIP)}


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
    size_kb = sum(len(b) for b in package["files"].values()) // 1024
    assert abs(values.pop("EstimatedSize") - size_kb) <= 4
    assert values == {
        "InstalledFiles": "|".join(sorted(f.replace("/", "\\") for f in package["files"])),
        "DesktopShortcut": 1,
        "DisplayName": "OrvaneBrowser", "DisplayVersion": "2.0.0", "Publisher": "Orvane Software",
        "DisplayIcon": home + "\\OrvaneBrowser.exe,0", "InstallLocation": home,
        "UninstallString": f'"{home}\\Uninstall.exe"',
        "QuietUninstallString": f'"{home}\\Uninstall.exe" /S',
        "NoModify": 1, "NoRepair": 1}

    files_after = files_of(wine.prefix)
    written = {f for f in set(files_before) | set(files_after)
               if files_before.get(f) != files_after.get(f)}
    allowed = ("users/%s/AppData/Local/Programs/OrvaneBrowser/" % wine.user.name,
               str(wine.start_menu_link.relative_to(wine.prefix / "drive_c")),
               str(wine.desktop_link.relative_to(wine.prefix / "drive_c")))
    assert {f for f in written if not f.startswith(allowed)} == set()
    after = registry(wine.prefix)
    changed = {k for k in set(after) | set(registry_before)
               if after.get(k) != registry_before.get(k)}
    assert {k for k in changed if not WINE_KEYS.search(k)} == {ENTRY}


def plant_user_data(wine, folder):
    (folder / WEB_DATA / "EBWebView").mkdir(parents=True, exist_ok=True)
    (folder / WEB_DATA / "EBWebView" / "Cookies").write_bytes(b"cookies")
    wine.token_path.parent.mkdir(parents=True, exist_ok=True)
    wine.token_path.write_bytes(b"protected token")
    # What the token store's GetTempFileNameW leaves when a save is cut short.
    wine.token_path.with_name("tok1F3A.tmp").write_bytes(b"half a token")


def unix_path(wine, path):
    """Where a Windows path of the prefix lies, through its drive letters."""
    drive, rest = path.split("\\", 1)
    return (wine.prefix / "dosdevices" / drive.lower()).resolve() / rest.replace("\\", "/")


def install_folder(wine):
    return unix_path(wine, wine.reg_values(UNINSTALL_KEY)["InstallLocation"])


def installed_copy(wine):
    """Everything a user has of the installed program: files, data, entry and shortcuts."""
    links = [link.read_bytes() if link.exists() else None
             for link in (wine.start_menu_link, wine.desktop_link)]
    tokens = {p.name: p.read_bytes() for p in wine.token_path.parent.iterdir()}
    return installed_files(install_folder(wine)), wine.reg_values(UNINSTALL_KEY), links, tokens


class Drive:
    """A drive letter of the prefix on a folder of this machine; read_only maps it to a
    read-only bind mount, which stops even root's writes as a folder without write rights
    would stop a user's; size_kb to a volume of that size (tmpfs), which can run full."""

    def __init__(self, wine, letter, folder, read_only=False, size_kb=None):
        self.link = wine.prefix / "dosdevices" / (letter.lower() + ":")
        self.folder, self.read_only, self.size_kb = Path(folder), read_only, size_kb

    def resize(self, size_kb):
        subprocess.run(["mount", "-o", f"remount,size={size_kb}k", self.folder], check=True)

    def used_kb(self):
        stat = os.statvfs(self.folder)
        return (stat.f_blocks - stat.f_bfree) * stat.f_frsize // 1024

    def __enter__(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        if self.size_kb:
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={self.size_kb}k", "tmpfs",
                            self.folder], check=True)
            self.mounted = True
        if self.read_only:
            subprocess.run(["mount", "--bind", self.folder, self.folder], check=True)
            self.mounted = True
            subprocess.run(["mount", "-o", "remount,ro,bind", self.folder, self.folder],
                           check=True)
        self.link.symlink_to(self.folder)
        return self

    def __exit__(self, *exc):
        self.link.unlink(missing_ok=True)
        if getattr(self, "mounted", False):
            subprocess.run(["umount", self.folder], check=True)


def older_setup(tmp_path, files):
    """The setup of an earlier version, 1.9.0, holding files ({path: bytes}), compiled with
    the package step's own function."""
    stage, work = tmp_path / "stage", tmp_path / "work"
    for name, data in files.items():
        (stage / name).parent.mkdir(parents=True, exist_ok=True)
        (stage / name).write_bytes(data)
    setup = tmp_path / "OrvaneBrowser-1.9.0-setup.exe"
    script = work / "make.cmake"
    work.mkdir(parents=True, exist_ok=True)
    script.write_text(f"""include("{BUILD}/CPackConfig.cmake")
set(CPACK_ORVANE_VERSION 1.9.0)
include("${{CPACK_ORVANE_SETUP_DIR}}/setup-functions.cmake")
orvane_make_setup("{stage}" "{work}/setup" "{setup}" "")
""")
    subprocess.run(["cmake", "-P", script], check=True, capture_output=True)
    return setup


def components_page_desktop_box(wine, wizard, ticked):
    """Ticks or unticks the desktop shortcut on the components page, as the space bar does."""
    TVM_GETNEXTITEM, TVM_SELECTITEM, TVM_GETITEMSTATE = 0x110A, 0x110B, 0x1127
    TVGN_ROOT, TVGN_NEXT, TVGN_CARET, WM_CHAR, VK_SPACE = 0, 1, 9, 0x102, 0x20
    trees = [c for c in wine.driver("children", wizard["page"]) if c["class"] == "SysTreeView32"]
    if not trees:
        return
    tree = trees[0]["hwnd"]

    def state(item):
        return int(wine.driver("send", tree, TVM_GETITEMSTATE, item, 0xF000)) >> 12
    program = int(wine.driver("send", tree, TVM_GETNEXTITEM, TVGN_ROOT, 0))
    desktop = int(wine.driver("send", tree, TVM_GETNEXTITEM, TVGN_NEXT, program))
    checked = 2  # NSIS's state image of a ticked box
    if (state(desktop) == checked) != ticked:
        wine.driver("send", tree, TVM_SELECTITEM, TVGN_CARET, desktop)
        wine.driver("send", tree, WM_CHAR, VK_SPACE, 0)
    assert (state(desktop) == checked) == ticked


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
        wait_for_window(wine, "OrvaneBrowserLoginWindow")
        uninstaller = wine.default_dir / "Uninstall.exe"
        for command in ([package["setup"], "/S"],
                        [uninstaller, "/S", "_?=" + wine.winpath(wine.default_dir)]):
            assert wine.start_wine(*command).wait(120) == REFUSED, command
            assert installed_files(wine.default_dir) == before

        def close_then_retry(box):
            if "is running" in box["text"]:
                assert box["buttons"] == ["&Retry", "Cancel"]
                wine.driver("terminate", "OrvaneBrowserLoginWindow")
                return IDRETRY
            return answer(box, [("WebView2 Runtime", IDNO)])
        code, boxes = wine.click_through(wine.start_wine(package["setup"]), close_then_retry)
        assert code == 0
        assert "is running" in boxes[0]["text"]
    finally:
        wine.driver("terminate", "OrvaneBrowserLoginWindow")
        app.wait(30)


def test_a_second_setup_is_refused_while_one_runs_and_a_cancelled_one_ends_with_its_code(
        wine, package):
    first = wine.start_wine(package["setup"])
    try:
        wizard = wait_until(wine.wizard, "the first setup's welcome page")
        second = wine.start_wine(package["setup"], "/S")
        assert second.wait(60) == REFUSED and wine.message_boxes() == []
        # Not click_through: it would click through the first setup's pages too.
        second = wine.start_wine(package["setup"])
        [box] = wait_until(wine.message_boxes, "the second setup's message")
        assert " ".join(box["text"].split()) == \
            "Another OrvaneBrowser setup is running. Finish it first. Nothing was changed."
        wine.driver("command", box["hwnd"], IDOK)
        assert second.wait(60) == REFUSED
        wine.driver("command", wizard["window"]["hwnd"], IDCANCEL)
        quit_box = wait_until(lambda: wine.message_boxes(), "the quit question")[0]
        assert "quit" in quit_box["text"]
        wine.driver("command", quit_box["hwnd"], IDYES)
        assert first.wait(60) == CANCELLED
    finally:
        if first.poll() is None:
            first.kill()


def wait_until(probe, what):
    return wait_for(probe, 60, 0.3, what)


def wait_for_window(wine, cls):
    return wait_until(lambda: (w := wine.driver("find", cls, "-", 0)) and w["visible"] and w,
                      cls)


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
    assert [k for k in registry(wine.prefix) if re.search(r"uninstall.*orvane", k)] == [ENTRY]
    assert wine.reg_values(UNINSTALL_KEY)["InstallLocation"].endswith(r"\Programs\OrvaneBrowser")
    program_kb = sum(len(b) for b in package["files"].values()) // 1024
    assert abs(size_kb - program_kb) <= 4


def test_an_upgrade_removes_the_files_an_earlier_version_installed_and_this_one_does_not(
        wine, package, tmp_path):
    older = older_setup(tmp_path, {**package["files"], "Old/obsolete.txt": b"dropped since"})
    assert wine.wine(older, "/S") == 0
    assert (wine.default_dir / "Old/obsolete.txt").exists()
    assert wine.wine(package["setup"], "/S") == 0
    assert {k: v for k, v in installed_files(wine.default_dir).items()
            if not k.startswith(WEB_DATA) and k != "Uninstall.exe"} == package["files"]
    assert not (wine.default_dir / "Old").exists()


@pytest.mark.parametrize("left", ["unticked on the components page", "deleted by hand"])
def test_an_upgrade_leaves_the_desktop_shortcut_as_the_user_left_it_silent_too(
        wine, package, left):
    unticked = left.startswith("unticked")
    code, _ = wine.click_through(
        wine.start_wine(package["setup"]), lambda box: answer(box, [("WebView2 Runtime", IDNO)]),
        lambda wizard: components_page_desktop_box(wine, wizard, ticked=not unticked))
    assert code == 0
    assert wine.desktop_link.exists() != unticked  # unticked, it took away the earlier one
    wine.desktop_link.unlink(missing_ok=True)
    assert wine.wine(package["setup"], "/S") == 0
    assert not wine.desktop_link.exists()
    assert wine.reg_values(UNINSTALL_KEY)["DesktopShortcut"] == 0
    assert wine.start_menu_link.exists()


@pytest.mark.parametrize("obstacle, silent, code", [
    ("read-only drive", True, REFUSED),
    ("read-only drive", False, REFUSED),
    ("folder in place of a file", True, FAILED),  # found once the others are written
])
def test_a_move_that_cannot_complete_leaves_the_installed_copy_as_it_was(
        wine, package, tmp_path, obstacle, silent, code):
    plant_user_data(wine, install_folder(wine))
    before = installed_copy(wine)
    target = tmp_path / "drive"
    if obstacle == "folder in place of a file":
        (target / "OrvaneBrowser" / max(package["files"])).mkdir(parents=True)
    with Drive(wine, "R", target, read_only=obstacle == "read-only drive"):
        if silent:
            assert wine.wine(package["setup"], "/S", "/D=R:\\OrvaneBrowser") == code
        else:
            result, boxes = wine.click_through(
                wine.start_wine(package["setup"], "/D=R:\\OrvaneBrowser"), lambda box: IDOK)
            assert result == code
            assert [" ".join(b["text"].split()) for b in boxes] == [
                "OrvaneBrowser cannot be installed in R:\\OrvaneBrowser, because you cannot write "
                "there. Nothing was changed."]
    assert installed_copy(wine) == before
    left = [p.relative_to(target).as_posix() for p in sorted(target.rglob("*"))]
    assert left == ([] if obstacle == "read-only drive" else
                    ["OrvaneBrowser", "OrvaneBrowser/" + max(package["files"])])


def test_an_upgrade_that_runs_out_of_room_part_way_gives_the_installed_copy_back(
        wine, package, tmp_path):
    # An older version with a small exe, on a volume with less room left than this version's
    # exe takes: written over in place, it would be left half new.
    older = older_setup(tmp_path, {**package["files"], "OrvaneBrowser.exe": b"an older exe"})
    home = wine.reg_values(UNINSTALL_KEY)["InstallLocation"]
    with Drive(wine, "T", tmp_path / "small", size_kb=16384) as drive:
        assert wine.wine(older, "/S", "/D=T:\\OrvaneBrowser") == 0
        plant_user_data(wine, install_folder(wine))
        drive.resize(drive.used_kb() + len(package["files"]["OrvaneBrowser.exe"]) // 2048)
        before = installed_copy(wine)
        assert wine.wine(package["setup"], "/S") == FAILED
        assert installed_copy(wine) == before
        drive.resize(16384)
        assert wine.wine(package["setup"], "/S", "/D=" + home) == 0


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
        assert code == REFUSED
        assert not (wine.prefix / "drive_c/Refused").exists()
    finally:
        wine.set_windows_version("win10")


@pytest.fixture(scope="module")
def other_volume(wine):
    """A drive on another file system than the prefix's, where a folder cannot be renamed to."""
    with Drive(wine, "S", tempfile.mkdtemp(dir="/dev/shm")) as drive:
        yield drive
    shutil.rmtree(drive.folder)


# The first move goes to another volume, the second back to the prefix's own, so that the
# cases after these find the program on C:.
@pytest.mark.parametrize("target", ["S:\\OrvaneBrowser", "C:\\Apps\\OrvaneBrowser"])
def test_another_folder_by_d_with_an_unknown_switch_moves_the_program_and_its_web_data(
        wine, package, other_volume, target):
    old = install_folder(wine)
    plant_user_data(wine, old)
    # NSIS takes /D= unquoted, and wine would quote an argument with a space.
    assert wine.wine(package["setup"], "/S", "/NOSUCHSWITCH", "/D=" + target) == 0
    assert set(installed_files(unix_path(wine, target))) == {
        *package["files"], "Uninstall.exe", WEB_DATA + "/EBWebView/Cookies"}
    assert wine.reg_values(UNINSTALL_KEY)["InstallLocation"] == target
    assert shortcut(wine.start_menu_link)["target"] == target + "\\OrvaneBrowser.exe"
    assert not old.exists()


def test_silent_uninstall_keeps_the_users_data_and_removes_everything_else(wine, package):
    folder = install_folder(wine)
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
        assert not folder.exists() and not wine.token_path.parent.exists()
    else:
        assert set(installed_files(folder)) == {WEB_DATA + "/EBWebView/Cookies"}
        assert sorted(p.name for p in wine.token_path.parent.iterdir()) == \
            ["tok1F3A.tmp", "token.txt"]
    assert wine.reg_values(UNINSTALL_KEY) is None
