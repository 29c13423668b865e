"""Fixtures of the end-to-end suite (see orvane_e2e.py for the harness itself).

- `session`: one per pytest run: Xvfb, a Wine prefix with the test CA trusted, the account
  service in scripted mode (`session.service` is its control client), the driver
  (`session.driver`), and the shell recorder (`session.shell_opened()`).
- `s`: the same session, reset for one test: no program running, no token file, the
  service's queues and request log empty, nothing handed to the shell yet. A failing test
  leaves a screenshot of the display beside the session's logs.
"""
import os
import shutil
import tempfile
from pathlib import Path

import pytest

import orvane_e2e


@pytest.fixture(scope="session")
def session(request):
    base = Path(os.environ.get("ORVANE_E2E_WORK", tempfile.gettempdir()))
    work = Path(tempfile.mkdtemp(prefix=f"orvane-e2e-{Path(str(request.node.fspath)).stem}-", dir=base))
    s = orvane_e2e.Session(work)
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
