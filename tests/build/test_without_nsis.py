"""A Windows developer's machine may have neither NSIS nor osslsigncode: a tree configured
without them builds the program, and its package is the zip alone, with one line saying why
there is no setup. The hashes it prints name this build's files only. Configured for a
release, the same tree refuses to package."""
import json
import os
import re
import shutil
import subprocess
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ["ORVANE_WIN_BUILD"])
SDK = json.loads((BUILD / "webview2-sdk.json").read_text())["package"]
ZIP = "OrvaneBrowser-2.0.0-win64.zip"
SETUP = "OrvaneBrowser-2.0.0-setup.exe"
OLDER_SETUP = "OrvaneBrowser-1.9.0-setup.exe"


def run(command, **kwargs):
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{command}\n{done.stdout}\n{done.stderr}"
    return done.stdout


def toolchain_finding_no_programs(folder):
    """The MinGW toolchain with its programs named by full path, so that the tree can be
    configured with CMake finding no program on PATH or in the system's folders: as on a
    machine without NSIS and osslsigncode."""
    lines = [f'include("{ROOT}/cmake/mingw-w64-x86_64.cmake")']
    for setting, program in [("CMAKE_C_COMPILER", "x86_64-w64-mingw32-gcc-posix"),
                             ("CMAKE_CXX_COMPILER", "x86_64-w64-mingw32-g++-posix"),
                             ("CMAKE_RC_COMPILER", "x86_64-w64-mingw32-windres")]:
        lines.append(f'set({setting} "{shutil.which(program)}")')
    path = folder / "toolchain.cmake"
    path.write_text("\n".join(lines) + "\n")
    return [f"-DCMAKE_TOOLCHAIN_FILE={path}", f"-DCMAKE_MAKE_PROGRAM={shutil.which('make')}",
            "-DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=OFF",
            "-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF"]


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    folder = tmp_path_factory.mktemp("without-nsis")
    tree = folder / "tree"
    run(["cmake", "-S", ROOT, "-B", tree, *toolchain_finding_no_programs(folder),
         "-DCMAKE_BUILD_TYPE=Release", f"-DORVANE_WEBVIEW2_SDK_DIR={SDK}"])
    run(["cmake", "--build", tree, "--target", "OrvaneBrowser", "-j2"])
    return tree


def test_a_tree_without_nsis_and_osslsigncode_builds_the_program_and_packages_the_zip(
        tree, tmp_path):
    out = tmp_path / "out"
    # What earlier packages left in the folder: this version's setup of another build, and
    # an older version's.
    out.mkdir()
    (out / SETUP).write_bytes(b"an earlier build's setup")
    (out / OLDER_SETUP).write_bytes(b"an older version's setup")

    log = run(["cpack", "-B", out], cwd=tree).splitlines()
    assert [line for line in log if line.startswith("-- ") and "setup" in line.lower()] == [
        "-- No setup made: NSIS's makensis was not found when this tree was configured "
        "(ORVANE_MAKENSIS)."]
    assert sorted(p.name for p in out.iterdir() if p.is_file()) == [OLDER_SETUP, ZIP]
    with zipfile.ZipFile(out / ZIP) as z:
        assert "OrvaneBrowser-2.0.0-win64/OrvaneBrowser.exe" in z.namelist()
    hashed = [line.split("  ")[1] for line in log if re.match(r"[0-9a-f]{64}  ", line)]
    assert hashed == ["OrvaneBrowser.exe", ZIP]


def test_the_same_tree_configured_for_a_release_refuses_to_package_and_says_why(tree, tmp_path):
    run(["cmake", "-DORVANE_RELEASE=ON", tree])
    out = tmp_path / "out"
    done = subprocess.run(["cpack", "-B", out], cwd=tree, capture_output=True, text=True)
    assert done.returncode != 0
    said = " ".join((done.stdout + done.stderr).split())
    assert ("A release tree (ORVANE_RELEASE) does not package with no setup: NSIS's makensis "
            "was not found when this tree was configured (ORVANE_MAKENSIS); no signing key "
            "given (ORVANE_SIGN_KEY or ORVANE_SIGN_PFX).") in said
    assert not out.exists()


def test_a_password_given_as_a_cmake_setting_stops_the_configure_and_leaves_the_cache(tree):
    secret = "cached-secret-4711"
    done = subprocess.run(["cmake", f"-DORVANE_SIGN_PASSWORD={secret}", tree],
                          capture_output=True, text=True)
    assert done.returncode != 0
    assert "ORVANE_SIGN_PASSWORD is read from the environment" in " ".join(done.stderr.split())
    assert secret not in (tree / "CMakeCache.txt").read_text()
