"""The stand-in runtime as strict as the runtime's documentation, seen through a probe that
calls the loader as the program does but chooses its thread's apartment and opens no window
first (Wine makes a thread with a window a single-threaded apartment): the errors for a
thread without COM and for a multithreaded one, completions that come later from the message
loop after a delay, and Navigate refusing an address that is not an absolute URI."""
import json
import shutil
import subprocess

import pytest

from orvane_e2e import WIN_BUILD

PROBE = WIN_BUILD / "tests/browser/loader_probe.exe"
STANDIN = WIN_BUILD / "app/WebView2Loader.dll"
S_OK, E_INVALIDARG = "0x00000000", "0x80070057"
CO_E_NOTINITIALIZED, RPC_E_CHANGED_MODE = "0x800401f0", "0x80010106"


@pytest.fixture(scope="module")
def probe(session):
    folder = session.work / "probe"
    folder.mkdir()
    shutil.copy2(PROBE, folder)
    shutil.copy2(STANDIN, folder)
    runs = iter(range(1000))

    def run(*args, delay_ms=None):
        out = folder / f"out-{next(runs)}.json"
        env = dict(session.env)
        env.pop("ORVANE_STANDIN_DELAY_MS", None)
        if delay_ms is not None:
            env["ORVANE_STANDIN_DELAY_MS"] = str(delay_ms)
        subprocess.run(["wine", str(folder / PROBE.name), session.winpath(out), *args], env=env,
                       cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=120, check=True)
        return json.loads(out.read_text())
    return run


@pytest.mark.parametrize("apartment, returned, invoked", [
    ("none", CO_E_NOTINITIALIZED, False),
    ("mta", RPC_E_CHANGED_MODE, False),
    ("sta", S_OK, True),
])
def test_the_environment_needs_a_single_threaded_apartment(probe, apartment, returned, invoked):
    result = probe(apartment)
    assert (result["returned"], result["invoked"]) == (returned, invoked)
    if invoked:
        assert result["error"] == S_OK


# Lower bounds only: a completion never comes before its delay, and never inside the call.
@pytest.mark.parametrize("delay_ms, at_least_ms", [
    pytest.param(None, 100, id="default"),
    pytest.param(0, 0, id="none"),
    pytest.param(1500, 1400, id="set"),
])
def test_the_environment_arrives_later_from_the_message_loop(probe, delay_ms, at_least_ms):
    result = probe("sta", delay_ms=delay_ms)
    assert result["invoked"] and not result["invoked_in_call"]
    assert result["after_ms"] >= at_least_ms


NAVIGATIONS = [
    ("https://example.com/a?b=c", S_OK),
    ("about:blank", S_OK),
    ("file:///C:/page.html", S_OK),
    ("x-my.scheme+1:thing", S_OK),
    ("example.com", E_INVALIDARG),
    ("a.b/path:with-colon", E_INVALIDARG),
    ("//example.com/", E_INVALIDARG),
    ("/relative", E_INVALIDARG),
    ("1http://example.com", E_INVALIDARG),
    ("http//example.com", E_INVALIDARG),
]


def test_navigate_takes_only_absolute_uris(probe):
    result = probe("sta", *(uri for uri, _ in NAVIGATIONS), delay_ms=0)
    assert list(zip((uri for uri, _ in NAVIGATIONS), result["navigate"])) == NAVIGATIONS
