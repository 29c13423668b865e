"""Go in the address bar: the typed text is opened as it is, completed to https when it looks
like a host name, or sent to the search engine, as the stand-in runtime's log shows."""
from types import SimpleNamespace

import pytest

import standin
from orvane_e2e import SEARCH_HOST

SEARCH = f"https://{SEARCH_HOST}/search?q="
BM_CLICK = 0x00F5

# A host name in its first 2047 characters and a space only after them: the program must
# classify what it reads, not the whole text.
LONG_TEXT = ("a." + "b" * 2100 + " c").ljust(3000, "d")

CASES = [
    pytest.param("", None, id="empty"),
    pytest.param("http://a.b/c", "http://a.b/c", id="http"),
    pytest.param("https://a.b/c d", "https://a.b/c d", id="https-keeps-its-space"),
    pytest.param("a.b", "https://a.b", id="host"),
    pytest.param("a.b/c?d=e", "https://a.b/c?d=e", id="host-path-query"),
    pytest.param("10.0.0.1:80", "https://10.0.0.1:80", id="address-and-port"),
    pytest.param("localhost", SEARCH + "localhost", id="no-dot"),
    pytest.param("hello world", SEARCH + "hello%20world", id="words"),
    pytest.param("a.b c", SEARCH + "a.b%20c", id="dot-and-space"),
    pytest.param(" a.b", SEARCH + "%20a.b", id="leading-space"),
    pytest.param("q&a", SEARCH + "q%26a", id="ampersand"),
    pytest.param("AT&T", SEARCH + "AT%26T", id="ampersand-in-a-name"),
    pytest.param("c++", SEARCH + "c%2B%2B", id="plus-signs"),
    pytest.param("#1", SEARCH + "%231", id="hash-is-no-fragment"),
    pytest.param("HTTP://a.b", "HTTP://a.b", id="scheme-in-capitals"),
    pytest.param("HTTP://example.com/a", "HTTP://example.com/a", id="capital-scheme"),
    pytest.param("Https://a.b/c d", "Https://a.b/c d", id="mixed-case-scheme"),
    pytest.param("ftp://a.b", "https://ftp://a.b", id="other-scheme"),
    pytest.param(".", "https://.", id="single-dot"),
    pytest.param("100% #1 + ?\u00e9", SEARCH + "100%25%20%231%20%2B%20%3F%C3%A9",
                 id="query-in-utf-8-percent-encoded"),
    pytest.param(LONG_TEXT, "https://" + LONG_TEXT[:2047], id="3000-characters"),
    pytest.param("x" + " " * 1500 + "y", SEARCH + "x" + "%20" * 1500 + "y", id="1500-spaces"),
]


@pytest.fixture(scope="module")
def browser(session):
    """One signed-in program with its view ready, shared by the cases."""
    session.reset()
    app, log = standin.launch(session)
    main = app.main_window()
    log.wait_started()
    yield SimpleNamespace(
        s=session, app=app, log=log,
        edit=session.driver.child(main["hwnd"], "Edit")["hwnd"],
        go=session.driver.child(main["hwnd"], "Button", "Go")["hwnd"])
    app.kill()


def press_go(b, text):
    """Types the text, clicks Go and returns the addresses opened since. The click is sent,
    not posted, so it has been handled when the driver returns."""
    b.s.driver("settext", b.edit, b.s.driver.text_file(text))
    before = len(b.log.navigations())
    b.s.driver("send", b.go, BM_CLICK, 0, 0)
    return b.log.navigations()[before:]


@pytest.mark.parametrize("text, address", CASES)
def test_go_opens_the_address_for_the_typed_text(browser, text, address):
    assert press_go(browser, text) == ([address] if address else [])
    assert browser.s.driver("gettext", browser.edit) == text, "the address bar keeps the typing"
    assert browser.app.running()


def test_go_twice_with_the_same_text_opens_it_twice(browser):
    assert press_go(browser, "a.b") + press_go(browser, "a.b") == ["https://a.b"] * 2
    assert browser.log.faults() == []
