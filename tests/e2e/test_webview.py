"""The web view in the main window, against the stand-in runtime: what a start calls and in
which order, every way a start can fail, the view's bounds following the window, the
runtime's hold on the two completion handlers, and the program ending before the view
arrives."""
import subprocess
import time

import pytest

import standin
from orvane_wine import wait_for
from orvane_e2e import SC_CLOSE, SEARCH_HOST, SW_SHOWMINNOACTIVE, WM_COMMAND, WM_SYSCOMMAND

HOME = f"https://{SEARCH_HOST}"
LOADER_MESSAGE = ("WebView2Loader.dll could not be loaded \u2014 make sure it's in the same folder "
                  "as this .exe.")
START_MESSAGE = "Could not start WebView2 \u2014 is the WebView2 Runtime installed?"
ENVIRONMENT_MESSAGE = "Could not create the WebView2 environment. Is the WebView2 Runtime installed?"
CONTROLLER_MESSAGE = "Could not create the WebView2 controller. Is the WebView2 Runtime installed?"
CMD_GO = 1
S_OK, E_NOINTERFACE = "0x00000000", "0x80004002"

# What the program calls on the runtime's objects during a start, in order.
FULL_START = [
    ("environment", "3", "CreateCoreWebView2Controller"),
    ("controller", "1", "AddRef"),
    ("controller", "25", "get_CoreWebView2"),
    ("view", "3", "get_Settings"),
    ("settings", "12", "put_AreDevToolsEnabled"),
    ("settings", "2", "Release"),
    ("controller", "6", "put_Bounds"),
    ("view", "5", "Navigate"),
]
START_WITHOUT_SETTINGS = [c for c in FULL_START if c[0] != "settings"]


def client_size(s, main):
    return s.driver("info", main["hwnd"])["client"][2:]


@pytest.mark.parametrize("mode, sequence", [
    (None, FULL_START),
    ("settings-fails", START_WITHOUT_SETTINGS),
    ("settings-null", START_WITHOUT_SETTINGS),
])
def test_a_start_sets_up_the_view_below_the_toolbar_and_opens_the_home_page(s, mode, sequence):
    app, log = standin.launch(s, mode=mode)
    main = app.main_window()
    log.wait_started()

    loader = log.calls()[0]
    assert (loader.object, loader.method) == ("loader", "CreateCoreWebView2EnvironmentWithOptions")
    assert [loader.arg(k) for k in ("browserFolder", "userDataFolder", "options")] == ["null", "null", "0x0"]
    calls = log.program_calls()
    assert [(c.object, c.slot, c.method) for c in calls] == sequence
    assert int(calls[0].arg("parent"), 16) == int(main["hwnd"], 16)
    if mode is None:
        assert calls[4].arg("value") == "1"
        assert calls[5].arg("count") == "1", "the program drops exactly its own reference"
    width, height = client_size(s, main)
    assert log.bounds() == [f"0,36,{width},{height}"]
    assert log.navigations() == [HOME]
    assert s.driver.child(main["hwnd"], "Edit")["text"] == HOME
    assert s.driver.message_boxes() == []
    assert log.faults() == []


def test_each_handler_answers_only_for_its_own_interface_and_is_gone_once_the_runtime_lets_go(s):
    app, log = standin.launch(s)
    app.main_window()
    log.wait_started()
    for handler in standin.HANDLERS:
        probes = [(c.arg("iid"), c.arg("hr"), c.arg("given")) for c in log.calls()
                  if (c.object, c.method) == (handler, "QueryInterface")]
        assert probes == [("IUnknown", S_OK, "self"), ("own", S_OK, "self"),
                          ("other-handler", E_NOINTERFACE, "null"),
                          ("IAgileObject", E_NOINTERFACE, "null")], handler
    assert log.handler_counts() == {h: 0 for h in standin.HANDLERS}


@pytest.mark.parametrize("loader, mode, message", [
    pytest.param("none", None, LOADER_MESSAGE, id="loader-missing"),
    pytest.param("noexport", None, START_MESSAGE, id="no-entry-point"),
    pytest.param("standin", "env-fails-now", START_MESSAGE, id="environment-fails-at-once"),
    pytest.param("standin", "env-fails-later", ENVIRONMENT_MESSAGE, id="environment-fails-later"),
    pytest.param("standin", "controller-call-fails", CONTROLLER_MESSAGE, id="controller-fails-at-once"),
    pytest.param("standin", "controller-fails", CONTROLLER_MESSAGE, id="controller-fails-later"),
    pytest.param("standin", "webview-fails", CONTROLLER_MESSAGE, id="view-fails"),
    pytest.param("standin", "webview-null", CONTROLLER_MESSAGE, id="view-null"),
])
def test_a_failed_start_is_reported_once_and_leaves_a_usable_window_without_a_page(
        s, loader, mode, message):
    app, log = standin.launch(s, loader, mode)
    main = app.main_window()
    [box] = s.driver.message_boxes(15000)
    assert (box["caption"], box["text"], box["buttons"]) == ("OrvaneBrowser", message, ["OK"])
    assert box["owner"] == main["hwnd"]
    s.driver("close", box["hwnd"])
    assert s.driver("wait-gone", box["hwnd"], 5000) is True

    resized = s.driver("resize-client", main["hwnd"], 900, 600)
    assert resized["client"][2:] == [900, 600]
    assert s.driver.child(main["hwnd"], "Edit")["rect"] == [4, 4, 900 - 350, 28]
    s.driver("settext", s.driver.child(main["hwnd"], "Edit")["hwnd"], "a.b")
    s.driver("send", main["hwnd"], WM_COMMAND, CMD_GO, 0)
    time.sleep(1)  # room for a second message, which must not come
    assert s.driver.message_boxes() == []
    assert log.bounds() == [] and log.navigations() == []
    assert log.faults() == []
    assert set(log.handler_counts().values()) <= {0}
    assert log.handler_counts().keys() == log.handlers_taken()

    s.driver("close", main["hwnd"])
    assert app.wait_exit() == 0


def test_before_the_view_arrives_resizes_and_go_do_nothing_and_afterwards_each_resize_moves_it(s):
    app, log = standin.launch(s, delay_ms=3000)
    main = app.main_window()
    edit = s.driver.child(main["hwnd"], "Edit")["hwnd"]
    s.driver("resize-client", main["hwnd"], 900, 600)
    s.driver("settext", edit, "a.b")
    s.driver("send", main["hwnd"], WM_COMMAND, CMD_GO, 0)
    s.driver("resize-client", main["hwnd"], 1000, 650)
    assert not log.has("controller-handler", "3", "Invoke"), "the stand-in answered too soon"

    log.wait_started(timeout=30)
    assert log.bounds() == ["0,36,1000,650"]
    assert log.navigations() == [HOME]
    for width, height in [(800, 500), (1100, 700)]:
        s.driver("resize-client", main["hwnd"], width, height)
    assert log.bounds() == ["0,36,1000,650", "0,36,800,500", "0,36,1100,700"]
    assert log.faults() == []


def drag(s, start, end):
    """A real drag with the mouse's first button on the Xvfb display, between screen points."""
    subprocess.run(["xdotool", "mousemove", "--sync", *map(str, start), "mousedown", "1",
                    "mousemove", "--sync", *map(str, end), "mouseup", "1"],
                   env=s.env, check=True, timeout=30)


def test_dragging_the_window_by_its_title_bar_tells_the_view_that_it_moved(s):
    app, log = standin.launch(s)
    main = app.main_window()
    log.wait_started()
    notified = ("controller", "23", "NotifyParentWindowPositionChanged")
    assert not log.has(*notified), "a start alone moves nothing once the view is there"
    x, y, width, _ = s.driver.window_rect(main["hwnd"])
    ox, oy = s.driver("info", main["hwnd"])["origin"]
    caption = (x + width // 2, (y + oy) // 2)
    drag(s, caption, (caption[0] + 120, caption[1] + 90))
    wait_for(lambda: s.driver.window_rect(main["hwnd"])[:2] == [x + 120, y + 90], 10, 0.2,
             "the window to move")
    log.wait_for(*notified, timeout=10)
    calls = [(c.object, c.slot, c.method) for c in log.program_calls()]
    assert calls[:len(FULL_START)] == FULL_START
    assert set(calls[len(FULL_START):]) == {notified}, "a move is no resize: the bounds stay"
    assert log.faults() == []


def test_a_start_minimised_without_activation_still_gets_the_view(s):
    # Wine gives a thread a single-threaded apartment once one of its windows is activated;
    # a window that never is leaves the program's own CoInitializeEx as the only one.
    app, log = standin.launch(s, show=SW_SHOWMINNOACTIVE)
    log.wait_started()
    assert log.calls()[0].arg("hr") == S_OK
    assert log.navigations() == [HOME]
    assert s.driver.message_boxes() == []
    assert log.faults() == []


@pytest.mark.parametrize("how", ["close box", "log out"])
@pytest.mark.parametrize("after", [
    pytest.param(("loader", "-", "CreateCoreWebView2EnvironmentWithOptions"), id="no-environment"),
    pytest.param(("environment", "3", "CreateCoreWebView2Controller"), id="no-controller"),
])
def test_ending_before_the_view_arrives_ends_at_once_with_code_0(s, how, after):
    app, log = standin.launch(s, delay_ms=4000)
    main = app.main_window()
    log.wait_for(*after, timeout=30)
    if how == "log out":
        s.driver("click", s.driver.child(main["hwnd"], "Button", "Log out")["hwnd"])
    else:
        s.driver("post", main["hwnd"], WM_SYSCOMMAND, SC_CLOSE, 0)
    assert app.wait_exit() == 0
    assert not log.has("controller-handler", "3", "Invoke"), "the stand-in answered too soon"
    assert s.token_path.exists() == (how != "log out")
    assert log.faults() == []
