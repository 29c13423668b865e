"""Only the pinned Microsoft.Web.WebView2 package reaches a Windows tree: each case changes
one thing in a small copy of the tree's package and configures a new tree with it, which must
stop and say what differs. A tree for another architecture than x64 stops too."""
import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ["ORVANE_WIN_BUILD"])
SDK = Path(json.loads((BUILD / "webview2-sdk.json").read_text())["package"])
VERSION = "1.0.4314.35"
NUPKG = f"microsoft.web.webview2.{VERSION}.nupkg"
LOADER = "build/native/x64/WebView2Loader.dll"
HEADER = "build/native/include/WebView2.h"
# What a configure reads of a package; the rest of it (other architectures, .NET parts) is
# left out of the copies.
FILES = [HEADER, LOADER, "LICENSE.txt", "microsoft.web.webview2.nuspec",
         NUPKG, ".nupkg.metadata"]


def sha(path, algorithm):
    return subprocess.run([f"{algorithm}sum", str(path)], check=True, stdout=subprocess.PIPE,
                          text=True).stdout.split()[0]


def package_copy(folder):
    for name in FILES:
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(SDK / name, folder / name)
    return folder


def configure(tmp_path, *settings, toolchain=ROOT / "cmake/mingw-w64-x86_64.cmake"):
    result = subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(tmp_path / "tree"),
         f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", *settings],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    return result.returncode, " ".join(result.stdout.split())


def append_byte(path):
    with open(path, "ab") as f:
        f.write(b"\0")


def other_version(path):
    path.write_text(path.read_text().replace(f"<version>{VERSION}<", "<version>1.0.9999.1<"))


# id, file changed, change, what the failed configure names
CHANGES = [
    ("loader", LOADER, append_byte, [LOADER, "SHA256", "d3fce90bdeecb085"]),
    ("licence", "LICENSE.txt", append_byte, ["LICENSE.txt", "SHA256", "0af8f1b807512aae"]),
    ("header", HEADER, append_byte, [HEADER, "SHA256", "4e47763725f50723"]),
    ("package file", NUPKG, append_byte, [NUPKG, "SHA512", "70e6a256a3f70664"]),
    ("version", "microsoft.web.webview2.nuspec", other_version,
     [f"Microsoft.Web.WebView2 1.0.9999.1, not the pinned {VERSION}"]),
]


@pytest.mark.parametrize("how", ["ORVANE_WEBVIEW2_SDK_DIR", "restored"])
@pytest.mark.parametrize("name, change, expected", [c[1:] for c in CHANGES],
                         ids=[c[0] for c in CHANGES])
def test_a_package_other_than_the_pinned_one_stops_the_configure(
        tmp_path, how, name, change, expected):
    if how == "restored":
        package = package_copy(tmp_path / "cache" / "microsoft.web.webview2" / VERSION)
        setting = f"-DORVANE_WEBVIEW2_SDK_CACHE={tmp_path / 'cache'}"
    else:
        package = package_copy(tmp_path / "unpacked")
        setting = f"-DORVANE_WEBVIEW2_SDK_DIR={package}"
    change(package / name)
    code, output = configure(tmp_path, setting)
    assert code != 0, output
    for text in expected:
        assert text in output
    if name != "microsoft.web.webview2.nuspec":
        assert sha(package / name, "sha512" if name == NUPKG else "sha256") in output


def test_an_unpacked_package_without_its_nupkg_is_checked_and_used(tmp_path):
    package = package_copy(tmp_path / "unpacked")
    (package / NUPKG).unlink()
    code, output = configure(tmp_path, f"-DORVANE_WEBVIEW2_SDK_DIR={package}")
    assert code == 0, output
    recorded = json.loads((tmp_path / "tree/webview2-sdk.json").read_text())
    assert Path(recorded["loader"]) == package / LOADER


def test_a_tree_for_another_architecture_stops(tmp_path):
    # A 32-bit target of the same compiler; only compiled, since there is no 32-bit linker.
    toolchain = tmp_path / "i686.cmake"
    toolchain.write_text(f'include("{ROOT}/cmake/mingw-w64-x86_64.cmake")\n'
                         "set(CMAKE_C_FLAGS_INIT -m32)\nset(CMAKE_CXX_FLAGS_INIT -m32)\n"
                         "set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)\n")
    code, output = configure(tmp_path, f"-DORVANE_WEBVIEW2_SDK_DIR={SDK}", toolchain=toolchain)
    assert code != 0, output
    assert "built for 64-bit x86 Windows (x64) only" in output


def test_install_deps_restores_nothing_when_a_package_is_given(tmp_path):
    env = dict(os.environ, ORVANE_WEBVIEW2_SDK_DIR=str(SDK),
               ORVANE_BUILD_DIR=str(tmp_path / "build"))
    subprocess.run([str(ROOT / "scripts/install-deps")], env=env, check=True, timeout=600,
                   stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    assert not (tmp_path / "build").exists()
