"""The main window as a user meets it: start-up with a saved token, the toolbar and its
layout, the commands, and how the program ends."""
import subprocess
from contextlib import contextmanager

import pytest

from orvane_e2e import (SEARCH_HOST, SERVICE_HOST, SW_SHOWMINNOACTIVE, WIN_BUILD, WM_SYSCOMMAND,
                        SC_CLOSE, service_url)
from orvane_wine import LOGIN_CLASS, MAIN_CLASS, wait_for

FILL_ATOMS_EXE = WIN_BUILD / "tests" / "e2e" / "fill_atoms.exe"

WS_OVERLAPPEDWINDOW = 0x00CF0000
WS_VISIBLE, WS_CHILD, WS_BORDER = 0x10000000, 0x40000000, 0x00800000
ES_AUTOHSCROLL, SS_NOPREFIX, SS_NOTIFY, WS_EX_CLIENTEDGE = 0x0080, 0x0080, 0x0100, 0x0200
BS_TYPEMASK = 0x000F

# class, text, id, style bits that must be set, visible, parent ("main" or "banner")
CONTROLS = [
    ("Edit", f"https://{SEARCH_HOST}", 0, WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, True, "main"),
    ("Button", "Go", 1, WS_CHILD | WS_VISIBLE, True, "main"),
    ("Button", "About", 13, WS_CHILD | WS_VISIBLE, True, "main"),
    ("Button", "Account", 10, WS_CHILD | WS_VISIBLE, True, "main"),
    ("Button", "Log out", 11, WS_CHILD | WS_VISIBLE, True, "main"),
    ("Static", "", 12, WS_CHILD | SS_NOTIFY, False, "main"),
    ("Static", "", 0, WS_CHILD | WS_VISIBLE | SS_NOPREFIX, False, "banner"),
]


def start_signed_in(s, *args, **kw):
    s.write_token("saved-token\r\n")
    app = s.launch(*args, **kw)
    return app, app.main_window()


def test_a_saved_token_opens_the_main_window_directly_with_its_toolbar(s):
    app, main = start_signed_in(s)
    assert (main["class"], main["text"]) == (MAIN_CLASS, "OrvaneBrowser")
    assert main["style"] & WS_OVERLAPPEDWINDOW == WS_OVERLAPPEDWINDOW
    assert main["window"][2:] == [1200, 800]
    assert s.driver.find(LOGIN_CLASS) is None

    children = s.driver.children(main["hwnd"])
    assert len(children) == len(CONTROLS)
    banner = children[5]["hwnd"]
    for child, (cls, text, cid, style, visible, parent) in zip(children, CONTROLS):
        assert (child["class"], child["text"], child["id"]) == (cls, text, cid)
        assert child["style"] & style == style, child
        assert bool(child["style"] & WS_VISIBLE) == bool(style & WS_VISIBLE), child
        assert child["visible"] == visible, child
        assert child["parent"] == (main["hwnd"] if parent == "main" else banner)
        if cls == "Button":
            assert child["style"] & BS_TYPEMASK == 0, "no button is a default button"
    assert children[0]["exstyle"] & WS_EX_CLIENTEDGE
    # A saved token is not checked with the service: at most the ad feed is asked for.
    assert {r["path"] for r in s.service.requests()} <= {"/api/ads_feed.php"}


def expected_layout(w):
    return [[4, 4, w - 350, 28], [w - 340, 4, 60, 28], [w - 275, 4, 60, 28], [w - 205, 4, 100, 28],
            [w - 95, 4, 85, 28], [0, 36, w, 28], [8, 4, w - 16, 20]]


@pytest.mark.parametrize("width", [1000, 360, 1500])
def test_the_toolbar_follows_the_client_width(s, width):
    app, main = start_signed_in(s)
    resized = s.driver("resize-client", main["hwnd"], width, 600)
    assert resized["client"][2:] == [width, 600]
    rects = [c["rect"] for c in s.driver.children(main["hwnd"])]
    assert rects == expected_layout(width)


def test_the_toolbar_strip_is_painted_in_the_colour_of_its_buttons(s):
    app, main = start_signed_in(s)
    address, go, about = [c["rect"] for c in s.driver.children(main["hwnd"])[:3]]
    points = [
        (go[0] + 4, go[1] + 4),                                  # inside Go, off its text
        ((go[0] + go[2] + about[0]) // 2, go[1] + go[3] // 2),  # between Go and About
        (address[0] + 40, address[1] // 2),                     # the margin above the address bar
    ]
    def painted():
        face, *strip = s.client_pixels(main, points)
        return face != (0, 0, 0) and strip == [face, face] and face
    wait_for(painted, 10, 0.5, "the strip in the buttons' face colour")


def test_about_shows_the_product_the_service_and_its_pages(s):
    app, main = start_signed_in(s)
    s.driver("command", main["hwnd"], 13)
    [box] = s.driver.message_boxes(10000)
    lines = box["text"].split("\n")
    assert box["caption"] == "About OrvaneBrowser"
    assert box["owner"] == main["hwnd"]
    assert box["buttons"] == ["OK"]
    assert len(lines) == 6 and "\r" not in box["text"]
    assert lines[0] == "OrvaneBrowser 2.0.0"
    assert lines[1]  # the maker's notice
    assert lines[2:] == [SERVICE_HOST, "", "Terms: " + service_url("/terms.php"),
                         "Privacy: " + service_url("/privacy.php")]
    s.driver("close", box["hwnd"])
    assert s.driver("wait-gone", box["hwnd"], 5000) is True
    assert app.running()


def test_account_hands_the_dashboard_to_the_shell(s):
    app, main = start_signed_in(s)
    s.driver("command", main["hwnd"], 10)
    assert s.wait_shell_opened(1) == [service_url("/dashboard.php")]
    assert app.running()


@pytest.mark.parametrize("how", ["log out", "close box", "alt+f4"])
def test_the_program_ends_with_code_0(s, how):
    app, main = start_signed_in(s)
    if how == "log out":
        s.driver("click", s.driver.child(main["hwnd"], "Button", "Log out")["hwnd"])
    elif how == "close box":
        s.driver("post", main["hwnd"], WM_SYSCOMMAND, SC_CLOSE, 0)
    else:
        s.driver("close", main["hwnd"])
    assert app.wait_exit() == 0
    assert s.token_path.exists() == (how != "log out")


def test_log_out_means_the_next_start_asks_to_sign_in(s):
    app, main = start_signed_in(s)
    s.driver("command", main["hwnd"], 11)
    assert app.wait_exit() == 0
    again = s.launch()
    login = again.login_window()
    s.driver("close", login["hwnd"])
    assert again.wait_exit() == 0


@pytest.mark.parametrize("show, iconic", [(SW_SHOWMINNOACTIVE, True), (None, False)])
def test_the_show_command_of_the_process_reaches_the_main_window(s, show, iconic):
    s.write_token("saved-token")
    app = s.launch(show=show if show is not None else -1)
    main = wait_for(lambda: (w := s.driver.find(MAIN_CLASS)) and w["visible"] and w, 20)
    assert main["iconic"] == iconic
    s.driver("close", main["hwnd"])
    assert app.wait_exit() == 0


def test_command_line_arguments_change_nothing(s):
    app, main = start_signed_in(s, "https://example.com/", "--reset")
    assert s.driver.child(main["hwnd"], "Edit")["text"] == f"https://{SEARCH_HOST}"
    assert s.token_path.exists()


@pytest.mark.parametrize("token_file", [None, b"", b"\r\n\r\n"])
def test_without_a_token_the_sign_in_window_comes_first(s, token_file):
    if token_file is not None:
        s.write_token(token_file)
    app = s.launch()
    login = app.login_window()
    assert s.driver.find(MAIN_CLASS) is None
    s.driver("close", login["hwnd"])
    assert app.wait_exit() == 0
    assert s.driver.find(MAIN_CLASS) is None


@contextmanager
def no_new_window_classes(s):
    """While inside, no program of the prefix can register a window class of a new name, so
    creating a window of it fails (Wine keeps class names in the full global atom table)."""
    ready, release = s.work / "atoms-full.txt", s.work / "atoms-release.txt"
    ready.unlink(missing_ok=True)
    release.unlink(missing_ok=True)
    filler = subprocess.Popen(["wine", str(FILL_ATOMS_EXE), s.winpath(ready), s.winpath(release)],
                              env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL)
    try:
        wait_for(ready.exists, 30, 0.1, "the atom table to fill")
        yield
    finally:
        release.touch()
        assert filler.wait(30) == 0


@pytest.mark.parametrize("window, token", [("sign-in", None), ("main", "saved-token")])
def test_a_window_that_cannot_be_created_ends_the_program_with_code_0(s, window, token):
    if token:
        s.write_token(token)
    with no_new_window_classes(s):
        app = s.launch()
        assert app.wait_exit(30) == 0
    assert s.service.requests() == []  # without its window, no ad feed is asked for
    assert s.token_path.exists() == bool(token)
