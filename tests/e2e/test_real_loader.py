"""The exe with Microsoft's WebView2Loader.dll beside it instead of the stand-in, as the
Windows package ships it, in a prefix without the WebView2 Runtime: what a Windows user
without the runtime meets. The loader fails at once or through its callback; the program
says so once, and everything but the page area keeps working."""
import json
import shutil
import subprocess
import time

import pytest

from orvane_e2e import EXE, WIN_BUILD, WM_COMMAND, service_url

START_MESSAGE = "Could not start WebView2 \u2014 is the WebView2 Runtime installed?"
ENVIRONMENT_MESSAGE = ("Could not create the WebView2 environment. "
                       "Is the WebView2 Runtime installed?")
PROBE = WIN_BUILD / "tests/browser/loader_probe.exe"
CMD_GO, CMD_ABOUT, CMD_ACCOUNT = 1, 13, 10
BANNER_TEXT = (60, 50)  # a client point on the ad banner's text
EVENT = "/api/ad_event.php"
LINK = "https://example.com/from-the-banner"


def failed(hresult):
    return int(hresult, 16) & 0x80000000 != 0


def beside_microsofts_loader(session, name, exe):
    """A copy of exe in a folder of its own, with Microsoft's x64 loader and nothing else."""
    loader = json.loads((WIN_BUILD / "webview2-sdk.json").read_text())["loader"]
    folder = session.work / name
    folder.mkdir(exist_ok=True)
    shutil.copy2(exe, folder)
    shutil.copy2(loader, folder / "WebView2Loader.dll")
    return folder / exe.name


@pytest.fixture(scope="module")
def loader_result(session):
    """What Microsoft's loader gives here, read by calling its entry point as the program
    does: {"returned": HRESULT, "invoked": bool, "error": HRESULT passed to the callback}."""
    assert not list(session.prefix.glob("drive_c/Program Files*/Microsoft/EdgeWebView")), \
        "the prefix holds a WebView2 Runtime"
    probe = beside_microsofts_loader(session, "probe", PROBE)
    out = session.work / "probe.json"
    subprocess.run(["wine", str(probe), session.winpath(out)], env=session.env, cwd=probe.parent,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                   timeout=120, check=True)
    result = json.loads(out.read_text())
    print("Microsoft's loader without a runtime:", result)
    return result


def test_microsofts_loader_without_a_runtime_fails_at_once_or_in_its_callback(loader_result):
    assert failed(loader_result["returned"]) or \
        (loader_result["invoked"] and failed(loader_result["error"])), loader_result


def test_without_a_runtime_the_program_says_so_once_and_the_rest_of_its_window_works(
        s, loader_result):
    expected = START_MESSAGE if failed(loader_result["returned"]) else ENVIRONMENT_MESSAGE
    s.save_protected_token(s.service.token())
    s.service.ads(ads=[{"id": 61, "image_url": "https://example.com/61.png", "link_url": LINK,
                        "description": "Beans"}], frequency_seconds=3600)
    app = s.launch(exe=beside_microsofts_loader(s, "package", EXE))
    main = app.main_window()
    hwnd = main["hwnd"]

    [box] = s.driver.message_boxes(30000)
    assert (box["caption"], box["text"], box["buttons"]) == ("OrvaneBrowser", expected, ["OK"])
    assert box["owner"] == hwnd
    s.driver("close", box["hwnd"])
    assert s.driver("wait-gone", box["hwnd"], 5000) is True
    time.sleep(1)  # room for a second message, which must not come
    assert s.driver.message_boxes() == []

    # The toolbar follows the window; Go, without a page area, does nothing at all: the
    # typed text stays as it was, and no message and no address for the shell follow.
    assert s.driver("resize-client", hwnd, 900, 600)["client"][2:] == [900, 600]
    edit = s.driver.child(hwnd, "Edit")
    assert edit["rect"] == [4, 4, 900 - 350, 28]
    s.driver("settext", edit["hwnd"], "example.com")
    s.driver("send", hwnd, WM_COMMAND, CMD_GO, 0)
    time.sleep(1)  # room for anything Go might have started
    assert s.driver.child(hwnd, "Edit")["text"] == "example.com"
    assert s.driver.message_boxes() == []
    assert s.shell_opened() == []
    s.driver("command", hwnd, CMD_ACCOUNT)
    assert s.wait_shell_opened(1) == [service_url("/dashboard.php")]

    s.driver("command", hwnd, CMD_ABOUT)
    [about] = s.driver.message_boxes(10000)
    assert about["caption"] == "About OrvaneBrowser"
    s.driver("close", about["hwnd"])
    assert s.driver("wait-gone", about["hwnd"], 5000) is True

    # The banner shows the ad and reports it; a click reports and opens the link.
    banner = next(c for c in s.driver.children(hwnd) if c["id"] == 12 and c["parent"] == hwnd)
    label = next(c for c in s.driver.children(hwnd) if c["parent"] == banner["hwnd"])
    assert banner["visible"] and label["text"] == "Ad - Beans"
    s.click_at(main, *BANNER_TEXT)
    assert s.wait_shell_opened(2)[1] == LINK
    reports = [json.loads(r["body"])["event_type"] for r in s.service.requests()
               if r["path"] == EVENT]
    assert reports == ["impression", "click"]

    s.driver("click", s.driver.child(hwnd, "Button", "Log out")["hwnd"])
    assert app.wait_exit() == 0
    assert not s.token_path.exists()
