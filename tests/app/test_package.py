"""The Windows package: the exe, Microsoft's x64 WebView2 loader with the SDK's licence, and
a note for Windows users; never the stand-in loader of the development build."""
import json
import os
import re
import subprocess
import zipfile
from pathlib import Path

import pefile
import pytest

BUILD = Path(os.environ["ORVANE_WIN_BUILD"])
# The tree's package name, which names the service where it is not the shipped one.
BASE = re.search(r'^set\(CPACK_PACKAGE_FILE_NAME "([^"]*)"\)$',
                 (BUILD / "CPackConfig.cmake").read_text(), re.M).group(1)
ZIP, FOLDER = BASE + ".zip", BASE + "/"
NAMES = ["OrvaneBrowser.exe", "README.txt", "WebView2-LICENSE.txt", "WebView2Loader.dll"]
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
