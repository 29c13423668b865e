"""Fixtures of the end-to-end suite (tools/orvane_wine/session.py is the harness itself).

- `session`: one per pytest run: Xvfb, a Wine prefix with the test CA trusted, the account
  service in scripted mode (`session.service` is its control client), the driver
  (`session.driver`), and the shell recorder (`session.shell_opened()`).
- `s`: the same session, reset for one test: no program running, no token file, the
  service's queues and request log empty, nothing handed to the shell yet. A failing test
  leaves a screenshot of the display beside the session's logs.
"""
import os
import shutil
import sys
import tempfile
from pathlib import Path

import pytest

# The Wine tooling (orvane_wine) is the run command's and the benchmark's as well as the tests'.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import orvane_wine  # noqa: E402

from orvane_e2e import SERVICE_PORT, WIN_BUILD  # noqa: E402


@pytest.fixture(scope="session")
def session(request):
    base = Path(os.environ.get("ORVANE_E2E_WORK", tempfile.gettempdir()))
    work = Path(tempfile.mkdtemp(prefix=f"orvane-e2e-{Path(request.config.args[0]).stem}-", dir=base))
    s = orvane_wine.Session(work, WIN_BUILD, SERVICE_PORT)
    try:
        s.start()
        yield s
    finally:
        s.stop()
        # A prefix is large; keep it, with the logs and screenshots, only after a failure.
        if request.session.testsfailed == 0:
            shutil.rmtree(work, ignore_errors=True)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call":
        item.test_failed = report.failed


@pytest.fixture
def s(session, request):
    session.reset()
    yield session
    if getattr(request.node, "test_failed", False):
        shot = session.screenshot("failed-" + request.node.name.replace("/", "_")[:80])
        print(f"screenshot: {shot}; logs: {session.work}")
    for app in session.apps:
        app.kill()
