"""A release is reproducible: two clean builds of one commit, in two empty folders of
different paths (on another file system where there is one), seconds apart, in different
time zones and with different umasks, give the same exe, zip, setup and winget manifests,
byte for byte."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import time
import zipfile
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest

SOURCE = Path(os.environ["ORVANE_SOURCE"])
SDK = os.environ["ORVANE_WEBVIEW2_SDK"]
CMAKE = os.environ.get("ORVANE_CMAKE", "cmake")
CPACK = os.environ.get("ORVANE_CPACK", "cpack")
TIMES_SCRIPT = SOURCE / "cmake/package-times.cmake"
NO_HISTORY_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC
BUILDS = [  # folder prefix (two lengths), time zone, umask
    ("orvane-rel-", "America/Los_Angeles", 0o022),
    ("orvane-release-second-", "Asia/Kathmandu", 0o077),
]


def first_difference(a, b):
    """The first offset at which two byte strings differ, or None when they are equal."""
    if a == b:
        return None
    return next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))


@pytest.mark.parametrize("a, b, offset", [
    (b"MZ\x90\x00", b"MZ\x90\x00", None),
    (b"MZ\x90\x00", b"MZ\x91\x00", 2),
    (b"MZ", b"MZ\x90", 2),
])
def test_first_difference_is_the_offset_a_report_names(a, b, offset):
    assert first_difference(a, b) == offset
    assert first_difference(b, a) == offset


def run(command, **kwargs):
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{command}\n{done.stdout}\n{done.stderr}"
    return done.stdout


def build_package(folder, tz, umask):
    env = dict(os.environ, TZ=tz)
    env.pop("SOURCE_DATE_EPOCH", None)
    options = dict(env=env, preexec_fn=lambda: os.umask(umask))
    run([CMAKE, "-S", SOURCE, "-B", folder,
         f"-DCMAKE_TOOLCHAIN_FILE={SOURCE}/cmake/mingw-w64-x86_64.cmake",
         "-DCMAKE_BUILD_TYPE=Release", f"-DORVANE_WEBVIEW2_SDK_DIR={SDK}"], **options)
    run([CMAKE, "--build", folder, "--target", "OrvaneBrowser", "-j2"], **options)
    return run([CPACK], cwd=folder, **options)


def artifacts(folder):
    """The exe, and every zip, setup and winget manifest the package folder holds, by name."""
    found = {"OrvaneBrowser.exe": folder / "app/OrvaneBrowser.exe"}
    for pattern in ["OrvaneBrowser-*.zip", "OrvaneBrowser-*-setup.exe", "winget/*.yaml"]:
        found.update((p.relative_to(folder).as_posix(), p) for p in folder.glob(pattern))
    return found


@pytest.fixture(scope="module")
def builds():
    shm = Path("/dev/shm")
    places = [None, shm if shm.is_dir() and os.access(shm, os.W_OK) else None]
    folders = [Path(tempfile.mkdtemp(prefix=prefix, dir=place))
               for (prefix, _, _), place in zip(BUILDS, places)]
    try:
        outputs = []
        for folder, (_, tz, umask) in zip(folders, BUILDS):
            if outputs:
                time.sleep(2)
            outputs.append(build_package(folder, tz, umask))
        yield list(zip(folders, outputs))
    finally:
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)


def test_two_clean_builds_give_the_same_exe_zip_setup_and_manifests(builds):
    (one, _), (two, _) = builds
    first, second = artifacts(one), artifacts(two)
    assert sorted(first) == sorted(second)
    assert any(name.endswith(".zip") for name in first), f"no zip in {one}"
    assert any(name.endswith("-setup.exe") for name in first), f"no setup in {one}"
    assert any(name.startswith("winget/") for name in first), f"no winget manifest in {one}"
    differences = []
    for name in sorted(first):
        a, b = first[name].read_bytes(), second[name].read_bytes()
        offset = first_difference(a, b)
        if offset is not None:
            differences.append(f"{name}: first difference at offset {offset} (0x{offset:x}); "
                               f"sizes {len(a)} and {len(b)}")
    assert not differences, "\n".join(differences)


def test_no_build_folder_is_in_the_exe(builds):
    for folder, _ in builds:
        exe = (folder / "app/OrvaneBrowser.exe").read_bytes()
        for path in {str(folder), str(folder.resolve()), str(SOURCE), str(SOURCE.resolve())}:
            for encoding in ["utf-8", "utf-16-le"]:
                assert path.encode(encoding) not in exe, f"{path} ({encoding}) in {folder}"


def test_the_package_prints_the_sha256_of_each_file(builds):
    for folder, output in builds:
        # The manifests are not printed: they name the setup by its hash.
        for name, path in artifacts(folder).items():
            if name.startswith("winget/"):
                continue
            line = f"{hashlib.sha256(path.read_bytes()).hexdigest()}  {name}"
            assert line in output.splitlines(), f"{line!r} not printed by the package in {folder}"


def test_the_zip_holds_sorted_files_of_the_commits_time_and_none_of_the_builders_ids(builds):
    folder, _ = builds[0]
    epoch = int(run([CMAKE, "-P", TIMES_SCRIPT],
                    env={k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}))
    commit = datetime.fromtimestamp(epoch, timezone.utc).replace(tzinfo=None)
    [package] = folder.glob("OrvaneBrowser-*.zip")
    with zipfile.ZipFile(package) as z:
        entries = z.infolist()
    names = [e.filename for e in entries]
    assert names == sorted(names)
    for e in entries:
        # DOS times count in steps of two seconds.
        assert abs(datetime(*e.date_time) - commit) <= timedelta(seconds=1), e.filename
        assert e.extra == b"", f"{e.filename}: extra fields (uid, gid, times) {e.extra!r}"
        mode = 0o755 if e.filename.endswith(".exe") else 0o644
        assert e.external_attr >> 16 & 0o777 == mode, e.filename


def git(folder, *args, when=None):
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.invalid",
               GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.invalid")
    if when is not None:
        env.update(GIT_AUTHOR_DATE=f"@{when} +0000", GIT_COMMITTER_DATE=f"@{when} +0000")
    run(["git", "-C", folder, *args], env=env)


def source_tree(root, layout):
    """The times script in a source tree: a git checkout, one without history, or one
    without history unpacked inside some other repository."""
    source = root / "source"
    (source / "cmake").mkdir(parents=True)
    shutil.copy(TIMES_SCRIPT, source / "cmake")
    if layout == "checkout":
        git(source, "init", "-q")
        git(source, "add", ".")
        git(source, "commit", "-q", "-m", "old", when=1500000000)
        git(source, "commit", "-q", "--allow-empty", "-m", "last", when=1600000000)
    elif layout == "inside another repository":
        git(root, "init", "-q")
        git(root, "commit", "-q", "--allow-empty", "-m", "other", when=1700000000)
    return source


@pytest.mark.parametrize("layout, environment, expected", [
    ("checkout", None, "1600000000"),
    ("checkout", "1234567890", "1234567890"),
    ("tarball", None, str(NO_HISTORY_EPOCH)),
    ("tarball", "1234567890", "1234567890"),
    ("inside another repository", None, str(NO_HISTORY_EPOCH)),
    ("checkout", "", "1600000000"),
    ("checkout", "yesterday", "error"),
    ("tarball", "-5", "error"),
])
def test_the_package_time_is_the_environments_else_the_last_commits(
        tmp_path, layout, environment, expected):
    script = source_tree(tmp_path, layout) / "cmake/package-times.cmake"
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    if environment is not None:
        env["SOURCE_DATE_EPOCH"] = environment
    done = subprocess.run([CMAKE, "-P", str(script)], env=env, capture_output=True, text=True)
    if expected == "error":
        assert done.returncode != 0 and "SOURCE_DATE_EPOCH" in done.stderr
    else:
        assert done.returncode == 0, done.stderr
        assert done.stdout.strip() == expected
