"""A MinGW toolchain that has a default-manifest.o (MSYS2's does, Debian's does not) links it
into every exe, so that an MSYS2 build would carry an application manifest the program does
not have. Here a toolchain gets one of our own, made by windres from a small manifest and
found through -B: after the tree's own flags, as a toolchain's own folder is, the tree leaves
it out; ahead of them, the configure stops and says why."""
import json
import os
import shutil
import subprocess
from pathlib import Path

import pefile
import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ["ORVANE_WIN_BUILD"])
SDK = json.loads((BUILD / "webview2-sdk.json").read_text())["package"]
MANIFEST = Path(__file__).resolve().parent / "fixtures" / "toolchain.manifest"
RT_MANIFEST = 24
COMPILERS = {"C": "x86_64-w64-mingw32-gcc-posix", "CXX": "x86_64-w64-mingw32-g++-posix"}


def run(command, **kwargs):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True, **kwargs)


def manifests(exe):
    """The bytes of each manifest resource in exe."""
    image = pefile.PE(str(exe))
    try:
        directory = getattr(image, "DIRECTORY_ENTRY_RESOURCE", None)
        types = directory.entries if directory else []
        return [image.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                for rtype in types if rtype.id == RT_MANIFEST
                for name in rtype.directory.entries for lang in name.directory.entries]
    finally:
        image.close()


@pytest.fixture(scope="module")
def toolchain_folder(tmp_path_factory):
    """A folder holding default-manifest.o, and compilers that search it through -B after
    everything they were given."""
    folder = tmp_path_factory.mktemp("manifest-toolchain")
    shutil.copy2(MANIFEST, folder / "toolchain.manifest")
    (folder / "manifest.rc").write_text('1 24 "toolchain.manifest"\n')
    done = run(["x86_64-w64-mingw32-windres", "manifest.rc", "-O", "coff", "-o",
                "default-manifest.o"], cwd=folder)
    assert done.returncode == 0, done.stderr
    for language, compiler in COMPILERS.items():
        wrapper = folder / compiler
        wrapper.write_text(
            f'#!/bin/sh\nset -eu\nexec "{shutil.which(compiler)}" "$@" -B"{folder}/"\n')
        wrapper.chmod(0o755)
    return folder


def configure(tree, folder, toolchain_flags=""):
    lines = [f'include("{ROOT}/cmake/mingw-w64-x86_64.cmake")',
             *(f'set(CMAKE_{language}_COMPILER "{folder / compiler}")'
               for language, compiler in COMPILERS.items()),
             f'set(CMAKE_EXE_LINKER_FLAGS_INIT "{toolchain_flags}")']
    toolchain = tree.parent / f"{tree.name}.cmake"
    toolchain.write_text("\n".join(lines) + "\n")
    return run(["cmake", "-S", ROOT, "-B", tree, f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
                "-DCMAKE_BUILD_TYPE=Release", f"-DORVANE_WEBVIEW2_SDK_DIR={SDK}"])


def test_the_fixture_puts_its_manifest_into_a_plain_program(toolchain_folder, tmp_path):
    (tmp_path / "plain.c").write_text("int main(void) { return 0; }\n")
    done = run([toolchain_folder / COMPILERS["C"], "plain.c", "-o", "plain.exe"], cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert manifests(tmp_path / "plain.exe") == [MANIFEST.read_bytes()]


def test_the_program_leaves_the_toolchains_manifest_out(toolchain_folder, tmp_path):
    tree = tmp_path / "tree"
    done = configure(tree, toolchain_folder)
    assert done.returncode == 0, done.stderr
    done = run(["cmake", "--build", tree, "--target", "OrvaneBrowser", "-j2"])
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr
    assert manifests(tree / "app" / "OrvaneBrowser.exe") == []


def test_a_toolchain_flag_that_finds_its_manifest_first_stops_the_configure(
        toolchain_folder, tmp_path):
    done = configure(tmp_path / "tree", toolchain_folder, f"-B{toolchain_folder}/")
    assert done.returncode != 0
    said = " ".join(done.stderr.split())
    assert f"This toolchain links {toolchain_folder}/default-manifest.o into every exe" in said
    assert "an application manifest OrvaneBrowser must not carry" in said
