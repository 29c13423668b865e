"""The per-user Windows setup under Wine, in a prefix of its own shared by the cases in the
order a user meets them: install, use, install again, upgrade, uninstall; the refusals, the
failures and the runtime notice in between. test_one_folder.py has the folder's own cases,
test_signing.py the signed copies."""
import os
import re

import pytest

from orvane_wine.setup_wizard import IDCANCEL, IDNO, IDOK, IDRETRY, IDYES
from orvane_wine import wait_for
from setup_harness import (CANCELLED, FAILED, RUNNING, SETUP_RUNNING, UNINSTALL_KEY,
                           UNSUPPORTED, WEB_DATA, WEBVIEW2_KEYS, Drive, answer, install_folder,
                           installed_copy, installed_files, older_setup, one_line,
                           plant_user_data, program_files, registry, run_entry, shortcut,
                           silent_exit_code, start_entry, uninstall, wait_until)

RUNTIME_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"
BS_DEFPUSHBUTTON = 1
ENTRY = ("user.reg:[software\\\\microsoft\\\\windows\\\\currentversion\\\\uninstall"
         "\\\\orvanebrowser]")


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
    registry_before = registry(wine)
    files_before = files_of(wine.prefix)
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
    # The identity of the one folder it made above its own, Programs.
    assert re.fullmatch(r"\d+\.\d+\.\d+", values.pop("TopMadeFolder"))
    assert values == {
        "InstalledFiles": "|".join(sorted(f.replace("/", "\\") for f in package["files"])),
        "DesktopShortcut": 1,
        "DisplayName": "OrvaneBrowser", "DisplayVersion": "2.0.0", "Publisher": "Orvane Software",
        "DisplayIcon": home + "\\OrvaneBrowser.exe,0", "InstallLocation": home,
        "UninstallString": f'"{home}\\Uninstall.exe" _?={home}',
        "QuietUninstallString": f'"{home}\\Uninstall.exe" /S _?={home}',
        "MadeParentFolders": 1, "NoModify": 1, "NoRepair": 1}

    files_after = files_of(wine.prefix)
    written = {f for f in set(files_before) | set(files_after)
               if files_before.get(f) != files_after.get(f)}
    allowed = ("users/%s/AppData/Local/Programs/OrvaneBrowser/" % wine.user.name,
               str(wine.start_menu_link.relative_to(wine.prefix / "drive_c")),
               str(wine.desktop_link.relative_to(wine.prefix / "drive_c")))
    assert {f for f in written if not f.startswith(allowed)} == set()
    after = registry(wine)
    changed = {k for k in set(after) | set(registry_before)
               if after.get(k) != registry_before.get(k)}
    assert {k for k in changed if not WINE_KEYS.search(k)} == {ENTRY}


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


def test_setup_and_uninstaller_refuse_to_touch_a_running_program_until_it_is_closed(wine, package):
    exe = wine.default_dir / "OrvaneBrowser.exe"
    before = installed_files(wine.default_dir)
    app = wine.start_wine(exe)
    try:
        wait_for_window(wine, "OrvaneBrowserLoginWindow")
        uninstaller = wine.default_dir / "Uninstall.exe"
        for command in ([package["setup"], "/S"],
                        [uninstaller, "/S", "_?=" + wine.winpath(wine.default_dir)]):
            assert silent_exit_code(wine, wine.start_wine(*command), settle=False) == RUNNING, \
                command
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


@pytest.mark.parametrize("second, silent, text", [
    ("setup", True, None),
    ("setup", False,
     "Another OrvaneBrowser setup is running. Finish it first. Nothing was changed."),
    ("uninstaller", True, None),
    ("uninstaller", False,
     "An OrvaneBrowser setup is running. Let it finish, then uninstall. Nothing was removed."),
])
def test_a_second_setup_or_an_uninstall_is_refused_while_a_setup_runs_and_a_cancelled_one_ends_with_its_code(
        wine, package, second, silent, text):
    before = installed_copy(wine)
    first = wine.start_wine(package["setup"])
    try:
        wizard = wait_until(wine.wizard, "the first setup's welcome page")
        folder = wine.winpath(wine.default_dir)
        switch = ["/S"] if silent else []
        # _?= (last) runs the uninstaller in place, so that its own exit code comes back.
        command = ([package["setup"], *switch] if second == "setup" else
                   [wine.default_dir / "Uninstall.exe", *switch, "_?=" + folder])
        proc = wine.start_wine(*command)
        if silent:
            assert silent_exit_code(wine, proc, settle=False) == SETUP_RUNNING
        else:
            # Not click_through: it would click through the first setup's pages too.
            [box] = wait_until(wine.message_boxes, "the refusal")
            assert one_line(box) == text
            wine.driver("command", box["hwnd"], IDOK)
            assert proc.wait(60) == SETUP_RUNNING
        assert installed_copy(wine) == before
        wine.driver("command", wizard["window"]["hwnd"], IDCANCEL)
        quit_box = wait_until(lambda: wine.message_boxes(), "the quit question")[0]
        assert "quit" in quit_box["text"]
        wine.driver("command", quit_box["hwnd"], IDYES)
        assert first.wait(60) == CANCELLED
    finally:
        if first.poll() is None:
            first.kill()
    wine.settle()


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
    assert [k for k in registry(wine) if re.search(r"uninstall.*orvane", k)] == [ENTRY]
    assert wine.reg_values(UNINSTALL_KEY)["InstallLocation"].endswith(r"\Programs\OrvaneBrowser")
    program_kb = sum(len(b) for b in package["files"].values()) // 1024
    assert abs(size_kb - program_kb) <= 4


def test_an_upgrade_removes_the_files_an_earlier_version_installed_and_this_one_does_not(
        wine, package, tmp_path):
    # This setup's own script, which keeps the list of the files it installs.
    older = older_setup(tmp_path, {**package["files"], "Old/obsolete.txt": b"dropped since"},
                        script=None)
    assert wine.wine(older, "/S") == 0
    assert (wine.default_dir / "Old/obsolete.txt").exists()
    assert wine.wine(package["setup"], "/S") == 0
    assert {k: v for k, v in program_files(wine.default_dir).items()
            if k != "Uninstall.exe"} == package["files"]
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


def test_an_upgrade_that_runs_out_of_room_part_way_gives_the_installed_copy_back_and_keeps_what_an_earlier_run_set_aside(
        wine, package, tmp_path):
    # An older version with a small exe, on a volume with less room left than this version's
    # exe takes: written over in place, it would be left half new. An earlier run that was cut
    # short had set its README aside; those are the only copies of it, and must stay.
    older = older_setup(tmp_path, {**package["files"], "OrvaneBrowser.exe": b"an older exe"})
    with Drive(wine, "T", tmp_path / "small", size_kb=16384) as drive:
        uninstall(wine)
        assert wine.wine(older, "/S", "/D=T:\\OrvaneBrowser") == 0
        folder = install_folder(wine)
        plant_user_data(wine, folder)
        (folder / "OrvaneBrowser.earlier.1").mkdir()
        (folder / "README.txt").rename(folder / "OrvaneBrowser.earlier.1/README.txt")
        drive.resize(drive.used_kb() + len(package["files"]["OrvaneBrowser.exe"]) // 2048)
        before = installed_copy(wine)
        assert wine.wine(package["setup"], "/S") == FAILED
        assert installed_copy(wine) == before
        drive.resize(16384)
        assert wine.wine(package["setup"], "/S") == 0
        assert program_files(folder) == {**package["files"],
                                         "Uninstall.exe": (folder / "Uninstall.exe").read_bytes()}
        uninstall(wine)
    assert wine.wine(package["setup"], "/S") == 0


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
        assert code == UNSUPPORTED
        assert not (wine.prefix / "drive_c/Refused").exists()
    finally:
        wine.set_windows_version("win10")


def test_the_entrys_silent_uninstall_ends_once_all_is_removed_but_its_own_file_which_follows(
        wine, package):
    folder = install_folder(wine)
    plant_user_data(wine, folder)
    # What an upgrade cut short set aside: a whole old copy, the program's too.
    (folder / "OrvaneBrowser.earlier.2").mkdir()
    (folder / "OrvaneBrowser.earlier.2/OrvaneBrowser.exe").write_bytes(b"an older exe")
    # Checked at once, as a package manager does once the command has ended.
    assert run_entry(wine) == 0
    assert set(installed_files(folder)) <= {WEB_DATA + "/EBWebView/Cookies", "Uninstall.exe"}
    assert wine.reg_values(UNINSTALL_KEY) is None
    assert not wine.start_menu_link.exists() and not wine.desktop_link.exists()
    assert wine.token_path.read_bytes() == b"protected token"
    wait_for(lambda: set(installed_files(folder)) == {WEB_DATA + "/EBWebView/Cookies"}, 10, 0.2,
             "the uninstaller's own file gone")
    assert os.listdir(folder) == [WEB_DATA]


@pytest.mark.parametrize("remove_data", [True, False])
def test_interactive_uninstall_asks_about_the_data_and_removes_the_folder_when_empty(
        wine, package, remove_data):
    assert wine.wine(package["setup"], "/S") == 0
    folder = wine.default_dir
    plant_user_data(wine, folder)
    default_buttons = []

    def reply(box):
        default_buttons.extend(c["id"] for c in wine.driver("children", box["hwnd"])
                               if c["class"] == "Button" and c["style"] & 0xF == BS_DEFPUSHBUTTON)
        # The process the entry started waits for the uninstall, which has not begun.
        assert proc.poll() is None
        return answer(box, [("Also remove your OrvaneBrowser data?",
                             IDYES if remove_data else IDNO)])
    proc, exit_code = start_entry(wine, "UninstallString")
    _, boxes = wine.click_through(proc, reply, settle=False)
    assert exit_code() == 0 and len(boxes) == 1
    assert default_buttons == [IDNO]  # Enter keeps the data
    assert wine.reg_values(UNINSTALL_KEY) is None
    assert set(installed_files(folder)) - {"Uninstall.exe"} == (
        set() if remove_data else {WEB_DATA + "/EBWebView/Cookies"})
    wine.settle()
    if remove_data:
        assert not folder.exists() and not wine.token_path.parent.exists()
    else:
        assert set(installed_files(folder)) == {WEB_DATA + "/EBWebView/Cookies"}
        assert sorted(p.name for p in wine.token_path.parent.iterdir()) == \
            ["tok1F3A.tmp", "token.txt"]
    assert wine.reg_values(UNINSTALL_KEY) is None


def test_the_welcome_page_says_what_a_first_install_puts_where_and_what_an_upgrade_upgrades(
        wine, package, tmp_path):
    # It kept NSIS's text about system files and reboots, and an upgrade looked like a first
    # install.
    home = "C:\\users\\%s\\AppData\\Local\\Programs\\OrvaneBrowser" % wine.user.name
    older = older_setup(tmp_path, package["files"], script=None)
    uninstall(wine)
    texts = []

    def welcome(wizard):
        if wizard["title"].startswith("Welcome"):
            texts.extend(one_line({"text": t}) for t in wizard["texts"] if t and "Click Next" in t)

    def install():
        code, _ = wine.click_through(wine.start_wine(package["setup"]),
                                     lambda box: answer(box, [("WebView2 Runtime", IDNO)]),
                                     welcome)
        assert code == 0
    install()
    assert wine.wine(older, "/S") == 0
    install()
    assert texts == [
        "Setup will install OrvaneBrowser 2.0.0, a web browser, for your Windows account only: "
        "the program, Microsoft's WebView2 loader, a Start menu shortcut and, if you want, a "
        f"desktop shortcut. It goes into {home} unless you choose another folder, and needs no "
        "administrator rights. Click Next to continue.",
        f"Setup will upgrade the copy of OrvaneBrowser in {home} from version 1.9.0 to version "
        "2.0.0, for your Windows account only, and needs no administrator rights. Your data "
        "stays as it is. Click Next to continue."]
