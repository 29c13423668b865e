"""What the setup tests share besides the setup's windows (those are
tools/orvane_wine/setup_wizard.py's): the package, setups of earlier versions, drives that
are read-only or run full, and what an install leaves: files, registry keys, shortcuts."""
import os
import re
import struct
import subprocess
import time
import zipfile
from pathlib import Path

from orvane_wine import WindowsBuild, wait_for

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneBrowser"
WEBVIEW2_KEYS = [
    r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients"
    r"\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    r"HKLM\SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
]


def shortcut(path):
    """The target, the working folder and the arguments of a .lnk file."""
    data = Path(path).read_bytes()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    pos, target = 0x4C, None
    if flags & 0x1:
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    if flags & 0x2:
        size, = struct.unpack_from("<I", data, pos)
        base = struct.unpack_from("<I", data, pos + 16)[0]
        target = data[pos + base:data.index(b"\0", pos + base)].decode(
            "mbcs" if os.name == "nt" else "latin-1")
        pos += size
    strings = {}
    for bit, name in [(0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "args"),
                      (0x40, "icon")]:
        if flags & bit:
            count, = struct.unpack_from("<H", data, pos)
            strings[name] = data[pos + 2:pos + 2 + 2 * count].decode("utf-16-le").rstrip("\0")
            pos += 2 + 2 * count
    return {"target": target, **strings}

BUILD = Path(os.environ.get("ORVANE_WIN_BUILD", "."))


def package_names(build):
    """The setup's, the zip's and the zip's folder's names as the tree's package step writes
    them: a tree for another service than the shipped one names it in them."""
    setup, base = WindowsBuild(build).package_names()
    return setup, base + ".zip", base + "/"


SETUP, ZIP, FOLDER = package_names(BUILD)
WEB_DATA = "OrvaneBrowser.exe.WebView2"
# An upgrade's folder for the files it replaces, while it runs.
ASIDE = re.compile(r"OrvaneBrowser\.earlier\.\d+")
FIRST_RELEASE = Path(__file__).resolve().parent / "fixtures" / "first-release.nsi"
HOLD_FILE = Path(__file__).resolve().parent / "fixtures" / "hold-file.nsi"
# The setup's and the uninstaller's exit codes, as docs/installing.md lists them.
CANCELLED, FAILED, REFUSED, RUNNING, SETUP_RUNNING, UNSUPPORTED, BAD_FOLDER = 1, 2, 3, 4, 5, 6, 7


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


def make_setup(tmp_path, files, version="1.9.0", script=None):
    """Compiles a setup of the given version holding files ({path: bytes}) with the package
    step's own function, from the setup's script or another (script); returns the finished
    process, whose stderr says why when it failed, and the setup's path."""
    stage, work = tmp_path / "stage", tmp_path / "work"
    for name, data in files.items():
        (stage / name).parent.mkdir(parents=True, exist_ok=True)
        (stage / name).write_bytes(data)
    setup = tmp_path / f"OrvaneBrowser-{version}-setup.exe"
    work.mkdir(parents=True, exist_ok=True)
    cmake = work / "make.cmake"
    cmake.write_text(f"""include("{BUILD}/CPackConfig.cmake")
set(CPACK_ORVANE_VERSION {version})
set(ORVANE_SETUP_SCRIPT "{script or ''}")
include("${{CPACK_ORVANE_SETUP_DIR}}/setup-functions.cmake")
orvane_make_setup("{stage}" "{work}/setup" "{setup}" "")
""")
    return subprocess.run(["cmake", "-P", cmake], capture_output=True, text=True), setup


def older_setup(tmp_path, files, script=FIRST_RELEASE):
    """The setup of an earlier version, 1.9.0, holding files; by default as the setup first
    shipped, whose entry has no file list and no desktop choice."""
    result, setup = make_setup(tmp_path, files, script=script)
    assert result.returncode == 0, result.stderr
    return setup


def installed_files(folder):
    return {p.relative_to(folder).as_posix(): p.read_bytes()
            for p in Path(folder).rglob("*") if p.is_file()}


def program_files(folder):
    """The installed files without the user's web data."""
    return {k: v for k, v in installed_files(folder).items() if not k.startswith(WEB_DATA + "/")}


def set_aside_folders(folder):
    return sorted(p.name for p in Path(folder).iterdir() if ASIDE.fullmatch(p.name))


def registry(wine):
    """Each key of the prefix's registry with its values, without Wine's time stamps, as its
    server saves them when it ends."""
    wine.settle(save=True)
    prefix, keys = wine.prefix, {}
    for hive in ("system.reg", "user.reg", "userdef.reg"):
        key = None
        for line in (prefix / hive).read_text(encoding="utf-8", errors="replace").splitlines():
            if line.startswith("["):
                key = hive + ":" + line[:line.rindex("]") + 1].lower()
                keys[key] = set()
            elif key and line and not line.startswith("#"):
                keys[key].add(line)
    return keys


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


def installed_copy(wine, folder=None):
    """Everything a user has of the installed program: files, data, entry and shortcuts."""
    links = [link.read_bytes() if link.exists() else None
             for link in (wine.start_menu_link, wine.desktop_link)]
    tokens = ({p.name: p.read_bytes() for p in wine.token_path.parent.iterdir()}
              if wine.token_path.parent.exists() else {})
    return (installed_files(folder or install_folder(wine)), wine.reg_values(UNINSTALL_KEY),
            links, tokens)


def start_entry(wine, name="QuietUninstallString"):
    """Starts the entry's uninstall command as a package manager does: that very command
    line, through CreateProcessW; returns the driver's process, which ends with it, and a
    function that gives its exit code once it has."""
    line = wine.reg_values(UNINSTALL_KEY)[name]
    exit_file = wine.work / "entry-exit-code.txt"
    exit_file.unlink(missing_ok=True)
    proc = wine.start_wine(wine.driver.exe, "run", -1, wine.winpath(exit_file), line,
                           log_name="driver.log", extra_env={"WINEDEBUG": "-all,err+all"})

    def exit_code():
        if not exit_file.exists():
            log = (wine.work / "driver.log").read_text(errors="replace")
            raise AssertionError(f"the driver ended with {proc.poll()} and no exit code of "
                                 f"{line}; what it and Wine said last:\n{log[-2000:]}")
        return int(exit_file.read_text())
    return proc, exit_code


def run_entry(wine, name="QuietUninstallString", timeout=120):
    """Runs the entry's uninstall command as a package manager does and waits for the
    process it started, and for nothing else; returns its exit code."""
    proc, code = start_entry(wine, name)
    proc.wait(timeout)
    return code()


def uninstall(wine):
    """Removes the registered copy silently, keeping the user's data, and waits until what
    it started has ended."""
    if wine.reg_values(UNINSTALL_KEY):
        assert run_entry(wine) == 0
        wine.settle()


def reinstall(wine, setup, *args):
    """Uninstalls whatever is registered, then runs setup silently with args."""
    uninstall(wine)
    assert wine.wine(setup, "/S", *args) == 0


class Drive:
    """A drive letter of the prefix on a folder of this machine; read_only maps it to a
    read-only bind mount, which stops even root's writes as a folder without write rights
    would stop a user's; size_kb to a volume of that size (tmpfs), which can run full."""

    def __init__(self, wine, letter, folder, read_only=False, size_kb=None):
        self.link = wine.prefix / "dosdevices" / (letter.lower() + ":")
        self.folder, self.read_only, self.size_kb = Path(folder), read_only, size_kb
        self.mounts = 0

    def resize(self, size_kb):
        subprocess.run(["mount", "-o", f"remount,size={size_kb}k", self.folder], check=True)

    def used_kb(self):
        stat = os.statvfs(self.folder)
        return (stat.f_blocks - stat.f_bfree) * stat.f_frsize // 1024

    def make_read_only(self):
        subprocess.run(["mount", "--bind", self.folder, self.folder], check=True)
        self.mounts += 1
        subprocess.run(["mount", "-o", "remount,ro,bind", self.folder, self.folder], check=True)

    def make_writable(self):
        subprocess.run(["umount", self.folder], check=True)
        self.mounts -= 1

    def __enter__(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        if self.size_kb:
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={self.size_kb}k", "tmpfs",
                            self.folder], check=True)
            self.mounts += 1
        if self.read_only:
            self.make_read_only()
        self.link.symlink_to(self.folder)
        return self

    def __exit__(self, *exc):
        self.link.unlink(missing_ok=True)
        for _ in range(self.mounts):
            subprocess.run(["umount", self.folder], check=True)


class Held:
    """A file held open by another Windows process, which lets no one delete it, for the
    length of the block (see fixtures/hold-file.nsi). Run nothing that waits for the prefix's
    programs to end meanwhile (wine.wine, settle): this one ends only with the block."""

    def __init__(self, wine, work, path):
        self.wine, self.work, self.path = wine, Path(work), Path(path)

    def __enter__(self):
        self.work.mkdir(parents=True, exist_ok=True)
        exe = self.work / "hold-file.exe"
        subprocess.run(["makensis", "-V1", f"-DOUTFILE={exe}", str(HOLD_FILE)], check=True,
                       capture_output=True)
        self.release, holding = self.work / "release", self.work / "holding"
        self.release.unlink(missing_ok=True)
        holding.unlink(missing_ok=True)
        self.proc = self.wine.start_wine(exe, self.wine.winpath(self.path))
        wait_until(lambda: holding.exists() or self.proc.poll() is not None, "the file held")
        assert self.proc.poll() is None, "the file could not be held"
        return self

    def __exit__(self, *exc):
        self.release.write_bytes(b"")
        self.proc.wait(60)


def answer(box, replies):
    """The id of the button to click for a box, from (text fragment, id) pairs."""
    for fragment, reply in replies:
        if fragment in box["text"]:
            return reply
    raise AssertionError(f"unexpected message box: {box['text']!r}")


def one_line(box):
    return " ".join(box["text"].split())


def wait_until(probe, what):
    return wait_for(probe, 60, 0.3, what)


def silent_exit_code(wine, proc, timeout=120, settle=True):
    """Waits for a silent setup or uninstaller to end, failing as soon as it shows a message
    box, which under /S would wait for a click that never comes; with settle, also for what
    it started."""
    deadline = time.monotonic() + timeout
    while proc.poll() is None:
        assert wine.message_boxes() == [], "a silent run showed a message box"
        assert time.monotonic() < deadline, "the silent run did not end"
        time.sleep(0.2)
    if settle:
        wine.settle(timeout)
    return proc.returncode
