import sys
from pathlib import Path

import pytest

# The Wine tooling (orvane_wine) is the run command's as well as the tests'.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))

from orvane_wine.setup_wizard import SetupSession  # noqa: E402
from setup_harness import BUILD, SETUP, ZIP, cpack, zip_files  # noqa: E402


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    out = tmp_path_factory.mktemp("package")
    cpack(out)
    return {"setup": out / SETUP, "files": zip_files(out / ZIP)}


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    if outcome.get_result().failed:
        item.failed = True


@pytest.fixture(autouse=True)
def nothing_left_running(request):
    """After a failed case, ends what it left running in the module's prefix: a setup it did
    not click through to the end would hold its files and keep each later case waiting."""
    yield
    if getattr(request.node, "failed", False) and "wine" in request.fixturenames:
        request.getfixturevalue("wine").end_programs()


@pytest.fixture(scope="module")
def wine(tmp_path_factory):
    """A prefix of the module's own, on a display of its own, shared by its cases in order.
    It is kept warm (see Desktop.keep_warm): Wine's server and services run from the module's
    first program to its last, as Windows' do, and each case still waits for the programs it
    started to end."""
    session = SetupSession(tmp_path_factory.mktemp("setup-wine"), BUILD / "tools/driver/driver.exe")
    try:
        yield session.start()
    finally:
        session.stop()
