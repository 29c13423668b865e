"""The Windows package: the exe, Microsoft's x64 WebView2 loader with the SDK's licence, the
third-party notices of what the exe links and the package and the setup carry, and a note for
Windows users; never the stand-in loader of the development build."""
import json
import os
import re
import subprocess
import sys
import zipfile
from pathlib import Path

import pefile
import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
from orvane_wine import WindowsBuild  # noqa: E402

BUILD = Path(os.environ["ORVANE_WIN_BUILD"])
# The tree's package name, which names the service where it is not the shipped one.
BASE = WindowsBuild(BUILD).package_names()[1]
ZIP, FOLDER = BASE + ".zip", BASE + "/"
NAMES = ["OrvaneBrowser.exe", "README.txt", "THIRD-PARTY-NOTICES.txt", "WebView2-LICENSE.txt",
         "WebView2Loader.dll"]
NOTICES_SCRIPT = ROOT / "cmake/package-notices.cmake"
IMAGE_FILE_MACHINE_AMD64, PE32_PLUS, IMAGE_FILE_DLL = 0x8664, 0x20B, 0x2000
# Windows may place the exe anywhere, above 4 GB too, and runs none of its data as code; a
# base that may move needs the relocations to move it by.
PROTECTION = ["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA",
              "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"]


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    out = tmp_path_factory.mktemp("package")
    subprocess.run(["cpack", "-G", "ZIP", "-B", str(out), "--config", str(BUILD / "CPackConfig.cmake")],
                   cwd=BUILD, check=True, stdout=subprocess.DEVNULL)
    with zipfile.ZipFile(out / ZIP) as z:
        yield {name[len(FOLDER):]: z.read(name) for name in z.namelist() if not name.endswith("/")}


@pytest.fixture(scope="module")
def sdk():
    """The Microsoft.Web.WebView2 package the Windows tree was configured with."""
    return Path(json.loads((BUILD / "webview2-sdk.json").read_text())["package"])


def test_the_package_holds_the_exe_the_loader_its_licence_and_the_note(package, sdk):
    assert sorted(package) == NAMES
    assert package["OrvaneBrowser.exe"] == (BUILD / "app/OrvaneBrowser.exe").read_bytes()
    assert package["WebView2Loader.dll"] == (sdk / "build/native/x64/WebView2Loader.dll").read_bytes()
    assert package["WebView2-LICENSE.txt"] == (sdk / "LICENSE.txt").read_bytes()
    standin = (BUILD / "app/WebView2Loader.dll").read_bytes()
    assert standin not in package.values(), "the stand-in loader is in the package"


def test_the_exe_may_be_placed_anywhere_and_runs_no_data_as_code(package):
    image = pefile.PE(data=package["OrvaneBrowser.exe"])
    try:
        relocations = image.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
        assert relocations.Size > 0, "no relocations to move the exe by"
        flags = image.OPTIONAL_HEADER.DllCharacteristics
        assert [name for name in PROTECTION if not flags & pefile.DLL_CHARACTERISTICS[name]] == []
    finally:
        image.close()


def test_the_loader_is_an_x64_dll_with_the_environment_entry_point(package):
    image = pefile.PE(data=package["WebView2Loader.dll"])
    try:
        assert image.FILE_HEADER.Machine == IMAGE_FILE_MACHINE_AMD64
        assert image.OPTIONAL_HEADER.Magic == PE32_PLUS
        assert image.FILE_HEADER.Characteristics & IMAGE_FILE_DLL
        exports = {e.name for e in image.DIRECTORY_ENTRY_EXPORT.symbols}
        assert b"CreateCoreWebView2EnvironmentWithOptions" in exports
    finally:
        image.close()


def test_the_note_names_the_systems_the_runtime_and_every_file(package):
    note = " ".join(package["README.txt"].decode("ascii").split())
    for needed in ["64-bit Windows 10 or Windows 11", "WebView2 Runtime",
                   "Evergreen WebView2 Runtime installer", *NAMES]:
        assert needed in note


def test_the_note_puts_the_web_views_data_on_a_local_unsynced_drive(package):
    """The web view's data folder sits beside the exe, with files held open: a folder that
    OneDrive syncs (Documents, often, on Windows 11), a network drive or a USB stick is no
    place for it."""
    note = " ".join(package["README.txt"].decode("ascii").split())
    for needed in ["such as %LOCALAPPDATA%\\OrvaneBrowser", "OrvaneBrowser.exe.WebView2",
                   "not in Documents", "mark of the web"]:
        assert needed in note


def owner(path):
    """The Debian package that owns path, or None."""
    done = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], capture_output=True,
                          text=True)
    return done.stdout.split(":")[0].split(",")[0] if done.returncode == 0 else None


def linked_files(map_text):
    """The toolchain's files the link took members from, read from the linker's map here,
    apart from the package step's reading of it."""
    members = map_text.split("Archive member included", 1)[1].split("Discarded input sections")[0]
    return set(re.findall(r"^(/[^()\n]+\.a)\(", members, re.M)) | \
        set(re.findall(r"^LOAD (/\S+\.o)$", map_text, re.M))


def copyright_text(package):
    return Path(f"/usr/share/doc/{package}/copyright").read_text(encoding="utf-8")


def test_every_component_the_exe_links_or_the_package_carries_has_its_notice(package, sdk):
    notices = package["THIRD-PARTY-NOTICES.txt"].decode("utf-8")
    files = linked_files((BUILD / "app/OrvaneBrowser.map").read_text(errors="replace"))
    owners = {owner(f) for f in files if not f.startswith(str(BUILD))}
    assert None not in owners, "a linked file no Debian package owns"
    # The C and C++ runtimes, mingw-w64's with winpthreads, and what carries them.
    assert {"gcc-mingw-w64-x86-64-posix", "g++-mingw-w64-x86-64-posix",
            "mingw-w64-x86-64-dev"} <= owners
    for component in sorted(owners) + ["nsis"]:
        assert re.search(rf"^{re.escape(component)} \S+ \(Debian package\)$", notices, re.M), \
            component
    # GCC's two packages share one copyright file: given once, the other names it.
    texts = {copyright_text(p) for p in owners | {"nsis"}}
    for text in texts:
        assert text in notices
    for name in ("LICENSE.txt", "NOTICE.txt"):
        assert (sdk / name).read_text(encoding="utf-8") in notices
    assert "WebView2Loader.dll" in notices


def write_notices(tmp_path, archive):
    """Runs the notices' writer on a link map naming archive, with this tree's SDK; returns
    the finished cmake and the notices."""
    sdk = json.loads((BUILD / "webview2-sdk.json").read_text())["package"]
    link_map = tmp_path / "fixture.map"
    link_map.write_text("Archive member included to satisfy reference by file (symbol)\n\n"
                        f"{archive}(member.o)\n                              main.o (symbol)\n"
                        "\nDiscarded input sections\n", encoding="utf-8")
    script = tmp_path / "notices.cmake"
    script.write_text(f'include("{NOTICES_SCRIPT}")\n'
                      f'orvane_write_notices("{link_map}" "{tmp_path / "own"}" "{sdk}" "" 2.0.0 '
                      f'"{tmp_path / "notices.txt"}")\n', encoding="utf-8")
    done = subprocess.run(["cmake", "-P", script], capture_output=True, text=True)
    notices = tmp_path / "notices.txt"
    return done, notices.read_text(encoding="utf-8") if notices.exists() else None


def test_a_newly_linked_library_brings_its_packages_notice(tmp_path):
    libssp = subprocess.run(["x86_64-w64-mingw32-g++-posix", "-print-file-name=libssp.a"],
                            capture_output=True, text=True, check=True).stdout.strip()
    done, notices = write_notices(tmp_path, libssp)
    assert done.returncode == 0, done.stderr
    assert copyright_text(owner(libssp)) in notices


def test_a_linked_library_no_package_owns_stops_the_package(tmp_path):
    stray = tmp_path / "vendor/libstray.a"
    stray.parent.mkdir()
    stray.write_bytes(b"!<arch>\n")
    done, notices = write_notices(tmp_path, stray)
    assert done.returncode != 0 and notices is None
    assert "no Debian package owns" in done.stderr and str(stray) in done.stderr
