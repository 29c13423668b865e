"""One folder per install, known by what is in it: the setup under Wine, in a prefix of this
module's own, with the folder spelt other ways, the leftovers of earlier runs, a file list
in the registry that names what is not the program's, stray uninstallers, folders that hold
other programs' files, and read-only files and drives. The cases share the prefix in order:
they start from a copy installed in the default folder and leave one there."""
import os
import re
import shutil

import pytest

from orvane_wine.setup_wizard import IDNO, IDOK, IDRETRY, IDYES
from setup_harness import (BAD_FOLDER, FAILED, REFUSED, UNINSTALL_KEY, WEB_DATA, Drive, Held,
                           answer, install_folder, installed_copy, installed_files, make_setup,
                           older_setup, one_line, plant_user_data, program_files, reinstall,
                           run_entry, set_aside_folders, shortcut, silent_exit_code, uninstall,
                           wait_until)

ITEMS = ["OrvaneBrowser.exe", "README.txt", "THIRD-PARTY-NOTICES.txt", "WebView2-LICENSE.txt",
         "WebView2Loader.dll", "Uninstall.exe"]


@pytest.fixture(scope="module")
def home(wine, package):
    """The default folder, with this version installed there and the user's data in it."""
    assert wine.wine(package["setup"], "/S") == 0
    plant_user_data(wine, wine.default_dir)
    return wine.reg_values(UNINSTALL_KEY)["InstallLocation"]


def assert_installed_here(wine, package, home):
    """This version is installed, whole and working, in home and nowhere else: its files,
    the user's data, the entry and the shortcuts, and nothing set aside."""
    folder = wine.default_dir
    assert program_files(folder) == {**package["files"],
                                     "Uninstall.exe": (folder / "Uninstall.exe").read_bytes()}
    assert (folder / WEB_DATA / "EBWebView/Cookies").read_bytes() == b"cookies"
    values = wine.reg_values(UNINSTALL_KEY)
    assert values["InstallLocation"] == home and values["DisplayVersion"] == "2.0.0"
    assert shortcut(wine.start_menu_link)["target"] == home + "\\OrvaneBrowser.exe"
    assert set_aside_folders(folder) == []


def run(wine, setup, *args, silent=True):
    """Runs a setup or uninstaller, silent or clicked through with OK to every box; returns
    its exit code and the texts of the boxes it showed."""
    if silent:
        return silent_exit_code(wine, wine.start_wine(setup, "/S", *args)), []
    code, boxes = wine.click_through(wine.start_wine(setup, *args), lambda box: IDOK)
    return code, [one_line(b) for b in boxes]


def trailing_backslash_in_the_entry(wine, home):
    wine.reg("add", UNINSTALL_KEY, "/v", "InstallLocation", "/d", home + "\\", "/f")


# How the installed folder may be spelt, as a /D= switch or a change to the entry: each must
# reach the copy there, never be taken for another folder (which deleted the copy just
# written, before one folder per install). P: is a subst drive, C:\Linked a junction, both
# to the folder that holds the install folder.
SPELLINGS = {
    "a doubled \\ in /D=": lambda wine, home: "/D=" + home.replace(
        "\\Programs\\", "\\Programs\\\\"),
    "a short 8.3 name in /D=": lambda wine, home: "/D=" + wine.driver("shortpath", home),
    "a subst drive in /D=": lambda wine, home: "/D=P:\\OrvaneBrowser",
    "a junction in /D=": lambda wine, home: "/D=C:\\Linked\\OrvaneBrowser",
    "InstallLocation ending in \\": trailing_backslash_in_the_entry,
}


@pytest.mark.parametrize("spelling", SPELLINGS)
def test_the_installed_folder_spelt_another_way_is_upgraded_in_place(
        wine, package, home, spelling):
    programs = wine.default_dir.parent
    (wine.prefix / "drive_c/Linked").symlink_to(programs)
    try:
        with Drive(wine, "P", programs):
            switch = SPELLINGS[spelling](wine, home)
            assert switch != "/D=" + home
            (wine.default_dir / "OrvaneBrowser.exe").write_bytes(b"an older exe")
            assert wine.wine(package["setup"], "/S", *([switch] if switch else [])) == 0
    finally:
        (wine.prefix / "drive_c/Linked").unlink()
    assert_installed_here(wine, package, home)


@pytest.mark.parametrize("silent", [True, False])
@pytest.mark.parametrize("target", ["C:\\Elsewhere", "C:\\Unzipped"])
def test_a_folder_other_than_the_installed_one_is_refused_and_says_how_to_move(
        wine, package, home, tmp_path, target, silent):
    # C:\Unzipped holds a copy of the program from the zip: still not the installed one.
    unzipped = wine.prefix / "drive_c/Unzipped"
    unzipped.mkdir(exist_ok=True)
    (unzipped / "OrvaneBrowser.exe").write_bytes(package["files"]["OrvaneBrowser.exe"])
    before = installed_copy(wine)
    try:
        code, boxes = run(wine, package["setup"], "/D=" + target, silent=silent)
        assert code == BAD_FOLDER
        assert installed_copy(wine) == before
        assert sorted(os.listdir(unzipped)) == ["OrvaneBrowser.exe"]
        assert not (wine.prefix / "drive_c/Elsewhere").exists()
        assert boxes == ([] if silent else [
            f"OrvaneBrowser is installed in {home}, and this setup updates it there. To move "
            f"it to {target}, first uninstall it (choosing whether to keep your data), then "
            "install it again in the new folder. Nothing was changed."])
    finally:
        shutil.rmtree(unzipped)


def test_a_folder_picked_on_the_folder_page_that_holds_a_copy_from_the_zip_is_upgraded(
        wine, package, home):
    uninstall(wine)
    unzipped = wine.prefix / "drive_c/Unzipped"
    unzipped.mkdir()
    for name, data in package["files"].items():
        (unzipped / name).write_bytes(b"an older exe" if name == "OrvaneBrowser.exe" else data)
    IDC_DIR = 1019  # the folder page's edit box

    def pick(wizard):
        for child in wine.driver("children", wizard["page"]):
            if child["id"] == IDC_DIR:
                wine.driver("settext", child["hwnd"], "C:\\Unzipped")
    code, _ = wine.click_through(wine.start_wine(package["setup"]),
                                 lambda box: answer(box, [("WebView2 Runtime", IDNO)]), pick)
    assert code == 0
    assert install_folder(wine) == unzipped
    assert program_files(unzipped) == {**package["files"],
                                       "Uninstall.exe": (unzipped / "Uninstall.exe").read_bytes()}
    uninstall(wine)
    assert not unzipped.exists()
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


def test_a_registered_folder_without_the_program_is_no_install_and_a_fresh_install_replaces_its_entry(
        wine, package, home):
    wine.reg("add", UNINSTALL_KEY, "/v", "InstallLocation", "/d", "C:\\Gone", "/f")
    assert wine.wine(package["setup"], "/S", "/D=C:\\Fresh") == 0
    fresh = wine.prefix / "drive_c/Fresh"
    assert install_folder(wine) == fresh
    assert set(installed_files(fresh)) == {*package["files"], "Uninstall.exe"}
    uninstall(wine)
    assert not fresh.exists()
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


# Items of a tampered or damaged file list in the entry, and the file each would reach from
# the install folder (a path relative to its parent): none may be deleted. A "?" or a ":" is
# refused too, but reaches nothing under Wine, so no row here could show it.
LIST_ITEMS = [
    ("..\\outside.txt", "outside.txt"),
    ("*", "OrvaneBrowser/notes.txt"),
    ("\\notes.txt", "OrvaneBrowser/notes.txt"),
    ("OrvaneBrowser.exe.WebView2\\..\\..\\outside.txt", "outside.txt"),
    ("notes.txt.", "OrvaneBrowser/notes.txt"),
]


@pytest.mark.parametrize("item, victim", LIST_ITEMS)
def test_an_item_of_the_entrys_file_list_that_reaches_past_one_exact_file_is_skipped(
        wine, package, home, item, victim):
    victim = wine.default_dir.parent / victim
    victim.write_bytes(b"the user's own")
    try:
        wine.reg("add", UNINSTALL_KEY, "/v", "InstalledFiles", "/d",
                 "OrvaneBrowser.exe|" + item + "|README.txt", "/f")
        assert wine.wine(package["setup"], "/S") == 0
        assert victim.read_bytes() == b"the user's own"
    finally:
        victim.unlink()
    assert_installed_here(wine, package, home)


def short_name(wine, home, name):
    return wine.driver("shortpath", home + "\\" + name).rsplit("\\", 1)[1]


# Items of the entry's file list that name, spelt another way, a file the new copy installs or
# the user's web data: the upgrade keeps each, and still deletes a file the new copy dropped.
SPELT_ITEMS = {
    "the exe after .\\": lambda wine, home: ".\\OrvaneBrowser.exe",
    "README.txt after ./": lambda wine, home: "./README.txt",
    "the exe with a trailing dot": lambda wine, home: "OrvaneBrowser.exe.",
    "the exe by its short 8.3 name": lambda wine, home: short_name(wine, home, "OrvaneBrowser.exe"),
    "a cookie through /": lambda wine, home: WEB_DATA + "/EBWebView/Cookies",
    "a cookie through \\": lambda wine, home: WEB_DATA + "\\EBWebView\\Cookies",
    "a cookie through the data folder's short name":
        lambda wine, home: short_name(wine, home, WEB_DATA) + "\\EBWebView\\Cookies",
}


@pytest.mark.parametrize("spelling", SPELT_ITEMS)
def test_an_item_of_the_entrys_file_list_is_judged_by_the_file_it_reaches_not_by_its_spelling(
        wine, package, home, spelling):
    item = SPELT_ITEMS[spelling](wine, home)
    (wine.default_dir / "Dropped").mkdir(exist_ok=True)
    (wine.default_dir / "Dropped/old.txt").write_bytes(b"the earlier version's")
    wine.reg("add", UNINSTALL_KEY, "/v", "InstalledFiles", "/d", item + "|Dropped/old.txt", "/f")
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)
    # A file the new copy dropped still goes, spelt with "/", and its folder left empty too.
    assert not (wine.default_dir / "Dropped").exists()


def set_aside(wine, names, run=1):
    """Moves installed files into an upgrade's set-aside folder, as a run that was cut short
    left them."""
    aside = wine.default_dir / f"OrvaneBrowser.earlier.{run}"
    aside.mkdir(exist_ok=True)
    for name in names:
        (wine.default_dir / name).rename(aside / name)


def copy_aside(wine, names):
    aside = wine.default_dir / "OrvaneBrowser.earlier.1"
    aside.mkdir()
    for name in names:
        shutil.copy(wine.default_dir / name, aside / name)


def half_written_exe(wine, package):
    exe = package["files"]["OrvaneBrowser.exe"]
    (wine.default_dir / "OrvaneBrowser.exe").write_bytes(exe[:len(exe) // 2])


def uninstaller_alone(wine, home):
    """What an uninstall that could not delete its own file leaves: an uninstaller run in
    place by a caller that did not hand over, such as an earlier version's."""
    uninstaller = (wine.default_dir / "Uninstall.exe").read_bytes()
    uninstall(wine)
    wine.default_dir.mkdir(exist_ok=True)
    (wine.default_dir / "Uninstall.exe").write_bytes(uninstaller)


# What a setup or an uninstall stopped at some moment leaves, planted over the installed copy,
# and what an uninstall run in place leaves at its end; the entry's files in the entry's
# folder are the program's, whatever else is missing.
LEFT_BEHIND = {
    "setup while setting aside: the exe moved, the rest in place":
        lambda wine, package, home: set_aside(wine, ["OrvaneBrowser.exe"]),
    "setup while writing: all set aside, half the new exe written":
        lambda wine, package, home: (set_aside(wine, ITEMS), half_written_exe(wine, package)),
    "setup twice: two set-aside folders, no exe in place":
        lambda wine, package, home: (set_aside(wine, ["OrvaneBrowser.exe"], 1),
                                     set_aside(wine, ["README.txt", "Uninstall.exe"], 2)),
    "setup after writing: the new copy whole, its set-aside folder left":
        lambda wine, package, home: copy_aside(wine, ITEMS),
    "uninstall stopped after the exe, the rest and the entry left":
        lambda wine, package, home: (wine.default_dir / "OrvaneBrowser.exe").unlink(),
    "uninstall stopped before the entry went, the uninstaller alone left":
        lambda wine, package, home: [(wine.default_dir / n).unlink()
                                     for n in ITEMS if n != "Uninstall.exe"],
    "uninstall run to its end but for its own file, the uninstaller alone left":
        lambda wine, package, home: uninstaller_alone(wine, home),
}


@pytest.mark.parametrize("left", LEFT_BEHIND)
def test_the_setup_run_after_a_setup_or_uninstall_that_was_cut_short_ends_with_a_whole_copy(
        wine, package, home, left):
    LEFT_BEHIND[left](wine, package, home)
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


def test_an_earlier_setups_previous_leftovers_neither_stop_the_upgrade_nor_are_taken_for_the_program(
        wine, package, home):
    # The NAME.previous names of the setup before one folder per install: another's files now.
    leftover = wine.default_dir / "OrvaneBrowser.exe.previous"
    leftover.mkdir()
    (leftover / "kept.txt").write_bytes(b"not the setup's")
    try:
        assert wine.wine(package["setup"], "/S") == 0
        assert (leftover / "kept.txt").read_bytes() == b"not the setup's"
    finally:
        shutil.rmtree(leftover)
    assert_installed_here(wine, package, home)


def test_read_only_files_of_the_program_are_replaced_and_nothing_is_left_set_aside(
        wine, package, home):
    # Wine keeps the read-only attribute in the file's mode; its DeleteFileW then refuses the
    # file, even to root, as Windows does.
    for name in ITEMS:
        os.chmod(wine.default_dir / name, 0o444)
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


def test_an_upgrade_from_the_setup_as_first_shipped_keeps_the_data_and_shortcut_and_records_the_list(
        wine, package, home, tmp_path):
    first = older_setup(tmp_path, {**package["files"], "OrvaneBrowser.exe": b"an older exe"})
    reinstall(wine, first)
    values = wine.reg_values(UNINSTALL_KEY)
    assert values["DisplayVersion"] == "1.9.0"
    assert "InstalledFiles" not in values and "DesktopShortcut" not in values
    assert wine.desktop_link.exists()
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)
    values = wine.reg_values(UNINSTALL_KEY)
    assert values["InstalledFiles"] == "|".join(sorted(package["files"]))
    assert values["DesktopShortcut"] == 1 and wine.desktop_link.exists()


@pytest.mark.parametrize("copy, owns_the_entry", [
    ("a stray copy in another folder", False),
    ("the registered copy, run through a subst drive", True),
])
def test_an_uninstaller_removes_the_entry_and_shortcuts_only_when_its_folder_is_the_registered_one(
        wine, package, home, copy, owns_the_entry):
    stray = wine.prefix / "drive_c/Stray"
    if owns_the_entry:
        folder, uninstaller = wine.default_dir, "P:\\OrvaneBrowser\\Uninstall.exe"
    else:
        folder, uninstaller = stray, "C:\\Stray\\Uninstall.exe"
        stray.mkdir()
        for name in ("OrvaneBrowser.exe", "Uninstall.exe"):
            shutil.copy(wine.default_dir / name, stray / name)
        (stray / "notes.txt").write_bytes(b"the user's own")
    before = installed_copy(wine)
    with Drive(wine, "P", wine.default_dir.parent):
        assert wine.wine(uninstaller, "/S") == 0
    if owns_the_entry:
        assert wine.reg_values(UNINSTALL_KEY) is None
        assert not wine.start_menu_link.exists() and not wine.desktop_link.exists()
        assert set(installed_files(folder)) == {WEB_DATA + "/EBWebView/Cookies"}
        assert wine.wine(package["setup"], "/S") == 0
    else:
        assert installed_copy(wine) == before
        assert installed_files(stray) == {"notes.txt": b"the user's own"}
        shutil.rmtree(stray)
    assert_installed_here(wine, package, home)


def fill_up(drive, files, last):
    """Leaves the drive room for every file but the last to be written, and far from it."""
    room = sum(len(data) for name, data in files.items() if name != last) // 1024
    drive.resize(drive.used_kb() + room + 4 * len(files) + 64)


# Installs into a folder with no copy of the program, refused or failing: each must leave the
# drive as it found it, the other programs' files there included, and register nothing.
FIRST_INSTALLS = [
    ("a read-only drive", "R:\\OrvaneBrowser", True, REFUSED, None),
    ("a read-only drive", "R:\\OrvaneBrowser", False, REFUSED,
     "OrvaneBrowser cannot be installed in R:\\OrvaneBrowser, because you cannot write there. "
     "Nothing was changed."),
    ("another program's Uninstall.exe and README.txt", "R:\\Shared", True, REFUSED, None),
    ("another program's Uninstall.exe and README.txt", "R:\\Shared", False, REFUSED,
     "OrvaneBrowser cannot be installed in R:\\Shared, because that folder already holds files "
     "of the names it installs: README.txt Uninstall.exe Choose another folder, or move those "
     "files. Nothing was changed."),
    ("a full drive, in a folder of another program's files", "R:\\Shared", True, FAILED, None),
    ("a full drive, in folders still to be made", "R:\\New\\Deeper\\OrvaneBrowser", True, FAILED,
     None),
]


@pytest.mark.parametrize("obstacle, target, silent, code, text", FIRST_INSTALLS)
def test_a_first_install_that_is_refused_or_fails_leaves_the_drive_as_it_was(
        wine, package, home, tmp_path, obstacle, target, silent, code, text):
    uninstall(wine)
    full = obstacle.startswith("a full drive")
    with Drive(wine, "R", tmp_path / "drive", size_kb=4096 if full else None) as drive:
        shared = drive.folder / "Shared"
        shared.mkdir()
        (shared / "Other.exe").write_bytes(b"another program")
        if "Uninstall.exe" in obstacle:
            (shared / "Uninstall.exe").write_bytes(b"another program's uninstaller")
            (shared / "README.txt").write_bytes(b"another program's notes")
        before = installed_files(drive.folder), sorted(drive.folder.rglob("*"))
        if full:
            fill_up(drive, package["files"], max(package["files"]))
        if "read-only" in obstacle:
            drive.make_read_only()
        assert run(wine, package["setup"], "/D=" + target, silent=silent) == (
            code, [] if silent else [text])
        assert (installed_files(drive.folder), sorted(drive.folder.rglob("*"))) == before
    assert wine.reg_values(UNINSTALL_KEY) is None
    assert not wine.start_menu_link.exists() and not wine.desktop_link.exists()
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


@pytest.mark.parametrize("program, silent, text", [
    ("setup", True, None),
    ("setup", False, "OrvaneBrowser cannot be installed in R:\\OrvaneBrowser, because you cannot "
     "write there. Nothing was changed."),
    ("uninstaller", True, None),
    ("uninstaller", False, "OrvaneBrowser cannot be removed from R:\\OrvaneBrowser, because you "
     "cannot write there. Nothing was removed."),
])
def test_a_copy_on_a_read_only_drive_is_refused_as_unwritable_not_taken_for_running(
        wine, package, home, tmp_path, program, silent, text):
    uninstall(wine)
    with Drive(wine, "R", tmp_path / "drive") as drive:
        assert wine.wine(package["setup"], "/S", "/D=R:\\OrvaneBrowser") == 0
        before = installed_copy(wine)
        drive.make_read_only()
        # _?= (last) runs the uninstaller in place, so that its own exit code comes back.
        command = ([package["setup"]] if program == "setup" else
                   ["R:\\OrvaneBrowser\\Uninstall.exe", "_?=R:\\OrvaneBrowser"])
        assert run(wine, *command, silent=silent) == (REFUSED, [text] if text else [])
        assert installed_copy(wine) == before
        drive.make_writable()
        uninstall(wine)
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


def test_the_entrys_file_list_is_kept_short_of_nsiss_string_limit_or_the_package_step_fails(
        tmp_path):
    # "|list|Uninstall.exe|" must leave room for the terminator in 1,024 characters.
    def files(length, count=20):
        body = length - len("||Uninstall.exe|") - (count - 1)
        sizes = [body // count + (i < body % count) for i in range(count)]
        names = [f"{i:02}" + "x" * (size - 2) for i, size in enumerate(sizes)]
        assert len("|" + "|".join(names) + "|Uninstall.exe|") == length
        return dict.fromkeys(names, b"")
    fits, _ = make_setup(tmp_path / "fits", files(1023))
    assert fits.returncode == 0, fits.stderr
    too_long, _ = make_setup(tmp_path / "long", files(1024))
    assert too_long.returncode != 0
    assert "The setup's file list is 1024 characters long" in " ".join(too_long.stderr.split())


# /D= switches that NSIS cannot use and drops without a word; it removes them from $CMDLINE
# too. It takes no lowercase /d= at all, which installed in the default folder.
UNUSABLE_TARGETS = ['/D="C:\\Quoted"', "/D=Relative\\OrvaneBrowser", "/D=Q:\\OrvaneBrowser",
                    "/D=C:\\file.txt\\OrvaneBrowser", "/d=C:\\Lowercase\\OrvaneBrowser"]


@pytest.mark.parametrize("installed", [True, False])
@pytest.mark.parametrize("target", UNUSABLE_TARGETS)
def test_a_d_switch_the_setup_cannot_use_is_refused_not_replaced_by_the_default_folder(
        wine, package, home, target, installed):
    file = wine.prefix / "drive_c/file.txt"
    file.write_bytes(b"the user's own")
    if not installed:
        uninstall(wine)
    before = installed_copy(wine, wine.default_dir)
    try:
        code, boxes = run(wine, package["setup"], target, silent=installed)
        assert code == BAD_FOLDER
        assert installed_copy(wine, wine.default_dir) == before
        assert not (wine.prefix / "drive_c/Lowercase").exists()
        assert boxes == ([] if installed else [
            # Wine passes a quote inside an argument on as \\".
            f"OrvaneBrowser cannot be installed in {target[3:].replace(chr(34), chr(92) + chr(34))}: "
            "/D= takes the "
            "full path of a folder on a drive that is there, such as /D=C:\\Apps\\OrvaneBrowser, "
            "last on the command line and without quotes. Nothing was changed."])
    finally:
        file.unlink()
    if not installed:
        assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


@pytest.mark.parametrize("silent", [True, False])
def test_an_uninstaller_in_a_folder_without_a_copy_removes_nothing_and_says_so(
        wine, package, home, silent):
    downloads = wine.prefix / "drive_c/Downloads"
    downloads.mkdir()
    others = {"README.txt": b"another product's notes",
              "WebView2Loader.dll": b"another product's loader"}
    for name, data in others.items():
        (downloads / name).write_bytes(data)
    shutil.copy(wine.default_dir / "Uninstall.exe", downloads)
    before = installed_copy(wine), installed_files(downloads)
    pages = []
    try:
        # Refused before its first page, which named the folder as the one it uninstalls from.
        if silent:
            result = run(wine, "C:\\Downloads\\Uninstall.exe", "_?=C:\\Downloads")
        else:
            code, boxes = wine.click_through(
                wine.start_wine("C:\\Downloads\\Uninstall.exe", "_?=C:\\Downloads"),
                lambda box: IDOK, lambda wizard: pages.append(wizard["title"]))
            result = code, [one_line(b) for b in boxes]
        assert result == (REFUSED, [] if silent else [
            "C:\\Downloads holds no copy of OrvaneBrowser, so this uninstaller removes nothing "
            "there. Nothing was removed."])
        assert pages == []
        assert (installed_copy(wine), installed_files(downloads)) == before
    finally:
        shutil.rmtree(downloads)
    assert_installed_here(wine, package, home)


# A program file held open stops the uninstall before anything goes (it deleted the loader and
# its licence before it met README.txt), and before the question about the data (it asked,
# then removed nothing); a file of the web view's data, when the user chose to remove it,
# stops it too, before anything goes (it deleted the rest of the data and said that the
# folder "stayed").
DATA_QUESTION = ("Also remove your OrvaneBrowser data? That is your saved sign-in and the web "
                 "pages' data (cookies, history and cache). Click No to keep them for a later "
                 "install.")


@pytest.mark.parametrize("held, remove_data, texts", [
    ("README.txt", False, [
        "OrvaneBrowser was not removed from {home}: another program has these files open: "
        "README.txt Close it, then uninstall again. Nothing was removed."]),
    ("WebView2Loader.dll", True, [
        "OrvaneBrowser was not removed from {home}: another program has these files open: "
        "WebView2Loader.dll Close it, then uninstall again. Nothing was removed."]),
    (WEB_DATA + "/EBWebView/Cookies", True, [
        DATA_QUESTION,
        "OrvaneBrowser was not removed from {home}: another program has these files open: "
        + WEB_DATA + "\\EBWebView\\Cookies Close it, then uninstall again. Nothing was removed."]),
])
def test_an_uninstall_that_cannot_remove_a_file_names_it_before_it_asks_or_removes_anything(
        wine, package, home, tmp_path, held, remove_data, texts):
    entry = wine.reg_values(UNINSTALL_KEY)
    # Another file of the data beside the one held, which went before.
    (wine.default_dir / WEB_DATA / "EBWebView/History").write_bytes(b"history")
    before = installed_copy(wine)

    def reply(box):
        return answer(box, [("Also remove your OrvaneBrowser data?",
                             IDYES if remove_data else IDNO), ("was not removed", IDOK)])
    with Held(wine, tmp_path, wine.default_dir / held):
        code, boxes = wine.click_through(
            wine.start_wine(wine.default_dir / "Uninstall.exe", "_?=" + home), reply, settle=False)
    wine.settle()
    assert code == FAILED
    assert [one_line(b) for b in boxes] == [t.format(home=home) for t in texts]
    assert installed_copy(wine) == before
    (wine.default_dir / WEB_DATA / "EBWebView/History").unlink()
    assert wine.reg_values(UNINSTALL_KEY) == entry
    for name in (held, "OrvaneBrowser.exe", "Uninstall.exe"):
        assert (wine.default_dir / name).exists(), name
    assert wine.start_menu_link.exists()
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


@pytest.mark.parametrize("program", ["setup", "uninstaller"])
def test_the_program_running_from_another_folder_is_not_the_installed_copy_running(
        wine, package, home, program):
    unzipped = wine.prefix / "drive_c/Unzipped"
    unzipped.mkdir()
    for name, data in package["files"].items():
        (unzipped / name).write_bytes(data)
    # Signed out, it shows its sign-in window at once.
    token = wine.token_path.read_bytes()
    wine.token_path.unlink()
    app = wine.start_wine(unzipped / "OrvaneBrowser.exe")
    try:
        wait_until(lambda: (w := wine.driver("find", "OrvaneBrowserLoginWindow", "-", 0))
                   and w["visible"], "the unzipped copy's window")
        command = ([package["setup"]] if program == "setup" else
                   [wine.default_dir / "Uninstall.exe", "_?=" + home])
        proc = wine.start_wine(command[0], "/S", *command[1:])
        assert silent_exit_code(wine, proc, settle=False) == 0
        assert app.poll() is None
    finally:
        wine.driver("terminate", "OrvaneBrowserLoginWindow")
        app.wait(30)
        wine.token_path.write_bytes(token)
    wine.settle()
    assert program_files(unzipped) == package["files"]
    shutil.rmtree(unzipped)
    if program == "uninstaller":
        assert wine.reg_values(UNINSTALL_KEY) is None
        assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


# A new install's folder spelt through a junction, or with a doubled "\\": the entry and the
# shortcuts must name the folder itself, which outlasts the spelling. A subst drive is the
# case that matters most on Windows, but Wine resolves any path to the drive whose root lies
# deepest, a subst drive's too, so no test here could tell.
@pytest.mark.parametrize("spelling", ["C:\\Linked\\OrvaneBrowser", "C:\\Apps\\\\OrvaneBrowser"])
def test_a_new_install_records_its_folder_as_the_system_resolves_it(
        wine, package, home, spelling):
    uninstall(wine)
    apps, linked = wine.prefix / "drive_c/Apps", wine.prefix / "drive_c/Linked"
    apps.mkdir()
    linked.symlink_to(apps)
    try:
        assert wine.wine(package["setup"], "/S", "/D=" + spelling) == 0
        assert wine.reg_values(UNINSTALL_KEY)["InstallLocation"] == "C:\\Apps\\OrvaneBrowser"
        for link in (wine.start_menu_link, wine.desktop_link):
            assert shortcut(link)["target"] == "C:\\Apps\\OrvaneBrowser\\OrvaneBrowser.exe"
    finally:
        linked.unlink()
    uninstall(wine)
    assert not (apps / "OrvaneBrowser").exists()
    apps.rmdir()
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


def test_an_upgrade_that_fails_gives_back_the_files_of_its_subfolders(
        wine, package, home, tmp_path):
    # The new version adds Sub/a.bin beside Sub/b.txt; it fails writing a.bin, after b.txt
    # was set aside and Sub left empty.
    older = older_setup(tmp_path / "old", {**package["files"], "Sub/b.txt": b"the older one"},
                        script=None)
    made, newer = make_setup(tmp_path / "new", {**package["files"], "Sub/a.bin": bytes(4 << 20),
                                                "Sub/b.txt": b"the newer one"}, version="2.1.0")
    assert made.returncode == 0, made.stderr
    with Drive(wine, "T", tmp_path / "small", size_kb=16384) as drive:
        uninstall(wine)
        assert wine.wine(older, "/S", "/D=T:\\OrvaneBrowser") == 0
        before = installed_copy(wine)
        drive.resize(drive.used_kb() + len(package["files"]["OrvaneBrowser.exe"]) // 1024 + 1024)
        assert wine.wine(newer, "/S") == FAILED
        assert installed_copy(wine) == before
        drive.resize(16384)
        uninstall(wine)
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


# The folders a new install made above its folder go with the uninstall once empty (it left
# C:\Apps behind); one the user had, or has put a file in since, stays.
MADE_ABOVE = [
    ("none of them there", None, []),
    ("C:\\Apps the user's", "Apps", ["Apps"]),
    ("a file of the user's in C:\\Apps\\Deeper since", "Apps/Deeper/notes.txt",
     ["Apps", "Apps/Deeper", "Apps/Deeper/notes.txt"]),
]


@pytest.mark.parametrize("case, planted, left", MADE_ABOVE)
def test_the_uninstall_removes_the_empty_folders_the_setup_made_above_its_folder_and_no_other(
        wine, package, home, case, planted, left):
    drive = wine.prefix / "drive_c"
    uninstall(wine)
    if planted == "Apps":
        (drive / "Apps").mkdir()
    assert wine.wine(package["setup"], "/S", "/D=C:\\Apps\\Deeper\\OrvaneBrowser") == 0
    if planted and planted != "Apps":
        (drive / planted).write_bytes(b"the user's own")
    uninstall(wine)
    assert sorted([p.relative_to(drive).as_posix() for p in drive.glob("Apps/**/*")] + (
        ["Apps"] if (drive / "Apps").exists() else [])) == sorted(left)
    shutil.rmtree(drive / "Apps", ignore_errors=True)
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


def long_folder(length):
    """A full path of that many characters, in folders of at most 100."""
    parts, rest = [], length - len("C:")
    while rest > 0:
        part = min(100, rest)
        parts.append("x" * (part - 1))
        rest -= part
    return "C:\\" + "\\".join(parts)


# Windows takes paths of at most 259 characters; an upgrade's set-aside files are the longest
# the setup makes, and Wine does not enforce the limit, so the cases are counted.
@pytest.mark.parametrize("longer_than_allowed", [0, 1])
def test_a_folder_whose_set_aside_paths_would_pass_max_path_is_refused_before_anything_is_made(
        wine, package, home, longer_than_allowed):
    longest = max(len(name) for name in [*package["files"], "Uninstall.exe"])
    allowed = 259 - len("\\OrvaneBrowser.earlier.1\\") - longest
    folder = long_folder(allowed + longer_than_allowed)
    assert len(folder) == allowed + longer_than_allowed
    uninstall(wine)
    code, boxes = run(wine, package["setup"], "/D=" + folder, silent=not longer_than_allowed)
    top = wine.prefix / "drive_c" / folder.split("\\")[1]
    if longer_than_allowed:
        assert code == BAD_FOLDER
        assert boxes == [
            f"OrvaneBrowser cannot be installed in {folder}, because its path is too long: the "
            f"setup needs paths of {260 + longer_than_allowed - 1} characters there, and Windows "
            "takes at most 259. Choose a shorter folder. Nothing was changed."]
        assert not top.exists() and wine.reg_values(UNINSTALL_KEY) is None
    else:
        assert code == 0
        assert wine.reg_values(UNINSTALL_KEY)["InstallLocation"] == folder
        # The upgrade that failed part way on Windows.
        assert wine.wine(package["setup"], "/S") == 0
        uninstall(wine)
        assert not top.exists()
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


def traced(wine, home, *command):
    """Runs a program with Wine's file calls traced; returns, in order, the file names it moved
    from the install folder home into a set-aside folder and those it deleted there."""
    log = wine.work / "file-trace.log"
    log.unlink(missing_ok=True)
    wine.start_wine(*command, log_name=log.name, extra_env={"WINEDEBUG": "trace+file"}).wait(120)
    wine.settle()
    folder = re.escape(home.replace("\\", "\\\\"))
    text = log.read_text(encoding="utf-8", errors="replace")
    # Wine writes each "\" of a path as two.
    moved = re.findall(rf'MoveFileWithProgressW \(L"{folder}\\\\([^"\\]+)",'
                       rf'L"{folder}\\\\OrvaneBrowser\.earlier\.\d+\\\\', text)
    deleted = re.findall(rf'DeleteFileW L"{folder}\\\\([^"\\]+)"', text)
    return moved, deleted


def test_an_upgrade_sets_the_exe_aside_last_and_an_uninstall_deletes_it_last(
        wine, package, home):
    # Cut short at any moment, the folder then holds the exe beside any other file of the
    # program, and its shortcuts start a copy.
    moved, _ = traced(wine, home, package["setup"], "/S")
    assert sorted(moved) == sorted(ITEMS) and moved[-1] == "OrvaneBrowser.exe"
    _, deleted = traced(wine, home, wine.default_dir / "Uninstall.exe", "/S", "_?=" + home)
    deleted = [name for name in deleted if name in ITEMS and name != "Uninstall.exe"]
    assert sorted(deleted) == sorted(set(ITEMS) - {"Uninstall.exe"})
    assert deleted[-1] == "OrvaneBrowser.exe"
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


def test_an_upgrade_refuses_to_write_over_a_users_file_of_a_name_the_new_version_brings(
        wine, package, home, tmp_path):
    # The upgrade set the user's notes.txt aside with the program's files, then deleted it.
    made, newer = make_setup(tmp_path, {**package["files"], "notes.txt": b"the program's notes"},
                             version="2.1.0")
    assert made.returncode == 0, made.stderr
    notes = wine.default_dir / "notes.txt"
    notes.write_bytes(b"the user's own")
    before = installed_copy(wine)
    try:
        assert run(wine, newer, silent=False) == (REFUSED, [
            f"OrvaneBrowser cannot be upgraded in {home}, because that folder holds files that "
            "the installed copy did not install and this version would write over: notes.txt "
            "Move those files, then run the setup again. Nothing was changed."])
        assert installed_copy(wine) == before
    finally:
        notes.unlink()
    assert_installed_here(wine, package, home)


def forget_install_below(wine, folder):
    """Removes an entry that names a folder below folder, which a failed case leaves, so that
    the next case does not start from a copy that is gone."""
    if (wine.reg_values(UNINSTALL_KEY) or {}).get("InstallLocation", "").startswith(folder):
        wine.reg("delete", UNINSTALL_KEY, "/f")


# Install folders whose names cmd would expand, each with a decoy beside it that an expanded
# name would reach: the clean-up after the uninstall, run by cmd, deleted the decoy's
# Uninstall.exe in C:\Sweep\501 for 50%n and removed that folder, and left the program's own.
SWEPT_NAMES = [("50%n", "501"), ("50%d", "50"), ("a!b!c", "ac"), ("a^b", "ab")]


@pytest.mark.parametrize("name, decoy", SWEPT_NAMES)
def test_the_clean_up_after_an_uninstall_removes_only_its_own_file_and_folders_whatever_their_names(
        wine, package, home, name, decoy):
    sweep = wine.prefix / "drive_c/Sweep"
    (sweep / decoy / "OrvaneBrowser").mkdir(parents=True)
    (sweep / decoy / "OrvaneBrowser/Uninstall.exe").write_bytes(b"another program's")
    (sweep / decoy / "Empty").mkdir()
    decoys = sorted(sweep.rglob("*"))
    try:
        reinstall(wine, package["setup"], f"/D=C:\\Sweep\\{name}\\OrvaneBrowser")
        assert install_folder(wine) == sweep / name / "OrvaneBrowser"
        uninstall(wine)
        assert sorted(sweep.rglob("*")) == decoys
    finally:
        forget_install_below(wine, "C:\\Sweep\\")
        shutil.rmtree(sweep)
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


def test_a_file_written_at_the_uninstallers_name_right_after_an_uninstall_is_left_alone(
        wine, package, home):
    # A setup run within the clean-up's second writes its uninstaller there: the clean-up, still
    # trying, deleted that one, and the new entry named a missing file.
    assert run_entry(wine) == 0
    uninstaller = wine.default_dir / "Uninstall.exe"
    uninstaller.write_bytes(b"the new copy's")
    wine.settle()
    assert uninstaller.read_bytes() == b"the new copy's"
    assert set_aside_folders(wine.default_dir) == []
    uninstaller.unlink()
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


# /D= spellings, and entries whose record of the folders made above the install folder was
# tampered with; C:\u\tools is the user's. The uninstall removes the folders the setup made,
# however many, and no other: it counted "." as a folder made and removed C:\u\tools, made a
# folder x that stayed, trusted the entry's count, hung on a huge one, and from about 18
# levels cut its command line and removed none.
MADE_FOLDERS = [
    ("a \\.\\ in /D=", "new\\.\\OrvaneBrowser", None, 1),
    ("a x\\..\\ in /D=", "new\\x\\..\\OrvaneBrowser", None, 1),
    ("an entry saying 3 were made", "new\\OrvaneBrowser", 3, 1),
    ("an entry saying 0x7fffffff were made", "new\\OrvaneBrowser", 0x7fffffff, 1),
    ("twenty levels made", "\\".join(f"level{i}" for i in range(20)) + "\\OrvaneBrowser", None,
     20),
]


@pytest.mark.parametrize("case, target, recorded, made", MADE_FOLDERS)
def test_the_uninstall_removes_the_folders_the_setup_made_above_its_own_and_no_other(
        wine, package, home, case, target, recorded, made):
    user = wine.prefix / "drive_c/u"
    (user / "tools").mkdir(parents=True)
    try:
        reinstall(wine, package["setup"], "/D=C:\\u\\tools\\" + target)
        folder = install_folder(wine)
        assert wine.reg_values(UNINSTALL_KEY)["MadeParentFolders"] == made
        assert {p for p in user.rglob("*") if p.is_dir() and folder not in (p, *p.parents)} == {
            user / "tools", *[p for p in folder.parents if user / "tools" in p.parents]}
        if recorded:
            wine.reg("add", UNINSTALL_KEY, "/v", "MadeParentFolders", "/t", "REG_DWORD", "/d",
                     str(recorded), "/f")
        uninstall(wine)
        assert sorted(p.relative_to(user).as_posix() for p in user.rglob("*")) == ["tools"]
    finally:
        forget_install_below(wine, "C:\\u\\")
        shutil.rmtree(user)
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


def test_the_write_check_of_a_run_that_was_cut_short_goes_with_the_next_run(wine, package, home):
    # Killed between making and deleting its file, a setup left nsXXXX.tmp in the folder for
    # good, and the uninstall could then never remove the folder.
    (wine.default_dir / "OrvaneBrowser.write-check.tmp").write_bytes(b"")
    assert wine.wine(package["setup"], "/S") == 0
    assert_installed_here(wine, package, home)


@pytest.mark.parametrize("silent", [True, False])
def test_an_upgrade_stopped_by_a_held_file_names_it_and_moves_nothing_until_retry(
        wine, package, home, tmp_path, silent):
    # It moved README.txt and the licence aside, failed on the loader, and said only that the
    # files "could not be set aside", with them still moved while its page stayed open.
    before = installed_copy(wine)
    held = Held(wine, tmp_path, wine.default_dir / "WebView2Loader.dll")
    boxes = []

    def close_then_retry(box):
        boxes.append(one_line(box))
        if "cannot be upgraded now" not in box["text"]:
            return answer(box, [("WebView2 Runtime", IDNO)])
        assert box["buttons"] == ["&Retry", "Cancel"]
        assert installed_copy(wine) == before
        assert set_aside_folders(wine.default_dir) == []
        held.__exit__()
        return IDRETRY
    with held:
        if silent:
            proc = wine.start_wine(package["setup"], "/S")
            assert silent_exit_code(wine, proc, settle=False) == FAILED
            assert installed_copy(wine) == before
        else:
            code, _ = wine.click_through(wine.start_wine(package["setup"]), close_then_retry,
                                         settle=False)
            assert code == 0
            assert boxes[0] == (
                "OrvaneBrowser cannot be upgraded now: another program has these of its files "
                "open: WebView2Loader.dll Close that program, then click Retry. Click Cancel to "
                f"stop; the installed copy in {home} stays as it is.")
    wine.settle()
    assert_installed_here(wine, package, home)
