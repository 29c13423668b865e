"""The sign-in window as a user meets it on a first start: its look, what Log In sends and
shows for every kind of answer, how a good sign-in hands over to the main window, the page
buttons, and the ways of leaving without signing in."""
import subprocess

import pytest

from orvane_e2e import SERVICE_HOST, SC_CLOSE, WM_SYSCOMMAND, service_url
from orvane_wine import LOGIN_CLASS, MAIN_CLASS, wait_for
from control import DEMO_EMAIL, DEMO_PASSWORD

WS_POPUP, WS_CHILD, WS_VISIBLE = 0x80000000, 0x40000000, 0x10000000
WS_CAPTION, WS_BORDER, WS_SYSMENU = 0x00C00000, 0x00800000, 0x00080000
WS_CLIPSIBLINGS = 0x04000000
WS_EX_DLGMODALFRAME, WS_EX_WINDOWEDGE, WS_EX_CLIENTEDGE = 0x0001, 0x0100, 0x0200
SS_ICON, SS_NOPREFIX, ES_PASSWORD, ES_AUTOHSCROLL, BS_DEFPUSHBUTTON = 0x0003, 0x0080, 0x0020, 0x0080, 0x0001
STM_GETICON = 0x0171
CHILD = WS_CHILD | WS_VISIBLE

AUTH = "/api/auth.php"
FEED = "/api/ads_feed.php"
EMPTY_FIELD = "Enter your email and password."
UNREACHABLE = f"Couldn't reach {SERVICE_HOST} - check your internet connection."
UNREADABLE = "Unexpected response from the server."
UNEXPECTED = "Login failed - unexpected server response."
INTRO = (f"OrvaneBrowser - one {SERVICE_HOST} account works across Android, Ubuntu/Debian, "
         "Windows and iOS. It keeps history, settings and ad-free Pro status in sync.")
ANY_ONE_LINE = None  # the maker's notice

# class, text, style, exstyle, [x, y, w, h], id; in creation order
CONTROLS = [
    ("Static", INTRO, CHILD, 0, [58, 12, 298, 60], 0),
    ("Static", "#1", CHILD | SS_ICON, 0, [16, 12, 32, 32], 0),
    ("Static", "Email", CHILD, 0, [16, 80, 340, 18], 0),
    ("Edit", "", CHILD | WS_BORDER | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, [16, 100, 340, 24], 0),
    ("Static", "Password", CHILD, 0, [16, 132, 340, 18], 0),
    ("Edit", "", CHILD | WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
     [16, 152, 340, 24], 0),
    ("Static", "", CHILD | SS_NOPREFIX, 0, [16, 184, 340, 20], 0),
    ("Button", "Don't have an account? Create one", CHILD, 0, [16, 208, 340, 20], 102),
    ("Static", ANY_ONE_LINE, CHILD, 0, [16, 292, 340, 18], 0),
    ("Button", "Terms of Service", CHILD, 0, [16, 314, 150, 24], 103),
    ("Button", "Privacy Policy", CHILD, 0, [176, 314, 150, 24], 104),
    ("Button", "Quit", CHILD, 0, [200, 240, 70, 28], 101),
    ("Button", "Log In", CHILD | BS_DEFPUSHBUTTON, 0, [280, 240, 76, 28], 100),
]


class Form:
    """The sign-in window of one run, reached through its controls."""

    def __init__(self, s, app):
        self.s, self.app = s, app
        self.window = app.login_window()
        kids = s.driver.children(self.window["hwnd"])
        self.email, self.password, self.label = (kids[i]["hwnd"] for i in (3, 5, 6))
        self.log_in = kids[12]["hwnd"]
        self.quit = kids[11]["hwnd"]

    def fill(self, email, password):
        d = self.s.driver
        assert d("settext", self.email, d.text_file(email)) is True
        assert d("settext", self.password, d.text_file(password)) is True

    def fields(self):
        return self.s.driver("gettext", self.email), self.s.driver("gettext", self.password)

    def status(self):
        return self.s.driver("gettext", self.label)

    def attempt(self, expected_status):
        """Clicks Log In once the label is blank, and waits for the label to read EXPECTED."""
        assert self.s.driver("settext", self.label, "") is True
        self.s.driver("click", self.log_in)
        try:
            wait_for(lambda: self.status() == expected_status, 20, 0.2)
        except AssertionError:
            raise AssertionError(f"the label reads {self.status()!r}, not {expected_status!r}") from None

    def children(self):
        return self.s.driver.children(self.window["hwnd"])


def first_start(s):
    return Form(s, s.launch())


def auth_requests(s):
    return [r for r in s.service.requests() if r["path"] == AUTH]


def header(entry, name):
    return [v for k, v in entry["headers"] if k.lower() == name.lower()]


# ---- The window on a first start ---------------------------------------------------------

def test_the_sign_in_window_as_a_user_first_meets_it(s):
    form = first_start(s)
    w = form.window
    assert (w["class"], w["text"]) == (LOGIN_CLASS, "Sign in to OrvaneBrowser")
    # The system adds WS_CLIPSIBLINGS and WS_EX_WINDOWEDGE to every captioned top-level window.
    assert w["style"] & ~WS_CLIPSIBLINGS == WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE
    assert w["exstyle"] & ~WS_EX_WINDOWEDGE == WS_EX_DLGMODALFRAME
    assert w["window"] == [0, 0, 380, 395], "top-left corner, 380 x 395 outside"
    assert s.driver.find(MAIN_CLASS) is None

    kids = form.children()
    assert len(kids) == len(CONTROLS)
    for kid, (cls, text, style, exstyle, rect, cid) in zip(kids, CONTROLS):
        assert (kid["class"], kid["id"], kid["rect"]) == (cls, cid, rect), kid
        assert (kid["style"], kid["exstyle"]) == (style, exstyle), kid
        if text is ANY_ONE_LINE:
            assert kid["text"] and "\n" not in kid["text"], kid
        else:
            assert kid["text"] == text, kid
    assert SERVICE_HOST in kids[0]["text"]
    assert int(s.driver("send", kids[1]["hwnd"], STM_GETICON, 0, 0)) != 0, "the icon is loaded"
    assert s.service.requests() == [], "nothing is asked of the service before Log In"


def type_keys(s, *args):
    """Real key presses on the display, through xdotool."""
    subprocess.run(["xdotool", *args], env=s.env, check=True, timeout=30)


def settled(read, timeout=10):
    """What READ gives once two reads in a row agree."""
    last = [read()]

    def unchanged():
        now, before = read(), last[0]
        last[0] = now
        return now == before
    wait_for(unchanged, timeout, 0.3, "typing to settle")
    return last[0]


# Longer than the fields are wide: a field that does not scroll sideways stops taking keys
# after about 40 characters.
TYPED_EMAIL = "firstname.middlename.lastname.department@mail.examplecompany.com"
TYPED_PASSWORD = "Xk4#pQ9!vL2@wR7$zN5%bM8^cT3&hJ6*gF1(dS0)aY-eU+iO" * 2


def test_in_a_field_tab_and_enter_do_nothing_and_a_long_email_and_password_are_typed_whole(s):
    form = first_start(s)
    s.click_at(form.window, 30, 112)  # into the email field
    type_keys(s, "type", "--delay", "20", "ab")
    wait_for(lambda: form.fields() == ("ab", ""), 10, 0.2, "typed keys")
    type_keys(s, "key", "Tab", "type", "--delay", "20", "cd")
    type_keys(s, "key", "Return")
    assert settled(form.fields) == ("abcd", "")
    assert form.status() == ""
    assert s.service.requests() == [], "Enter is not Log In"

    email = "abcd" + TYPED_EMAIL
    type_keys(s, "type", "--delay", "5", TYPED_EMAIL)
    s.click_at(form.window, 30, 164)  # into the password field
    type_keys(s, "type", "--delay", "5", TYPED_PASSWORD)
    assert settled(form.fields) == (email, TYPED_PASSWORD)
    s.service.queue(AUTH, status=401, body='{"error":"no"}')
    form.attempt("no")
    assert auth_requests(s)[-1]["body"] == sign_in_body(email, TYPED_PASSWORD)


# ---- Log In without sending --------------------------------------------------------------

# email, password
EMPTY_FIELDS = [("demo@orvane.test", ""), ("", "orvane-demo"), ("", "")]


def test_log_in_with_an_empty_field_asks_for_both_and_sends_nothing(s):
    form = first_start(s)
    for email, password in EMPTY_FIELDS:
        form.fill(email, password)
        form.attempt(EMPTY_FIELD)
        assert form.fields() == (email, password)
    assert s.service.requests() == []
    assert form.app.running()


# ---- Answers that do not sign in ---------------------------------------------------------

# what happens, how the service answers (queue arguments, or a TLS certificate), label
FAILURES = [
    ("service drops the connection", dict(drop=True), UNREACHABLE),
    ("service answers nothing", dict(body=""), UNREACHABLE),
    ("certificate for another host", "wronghost", UNREACHABLE),
    ("white space only", dict(body=" \r\n\t \n"), UNREADABLE),
    ("refused", dict(status=401, body='{"error":"Wrong email or password."}'),
     "Wrong email or password."),
    ("refused with an ampersand", dict(status=401, body='{"error":"Wrong email & password"}'),
     "Wrong email & password"),
    ("refused in other words", dict(status=200, body='{"error":"Konto gesperrt \u2013 bitte sp\u00e4ter"}'),
     "Konto gesperrt \u2013 bitte sp\u00e4ter"),
    ("an HTML error page", dict(status=502, body="<html><body><h1>502 Bad Gateway</h1></body></html>",
                                headers={"Content-Type": "text/html"}), UNEXPECTED),
    ("an error beside a token", dict(body='{"token":"tok-never-stored","error":"Account suspended."}'),
     "Account suspended."),
]


def test_each_failed_answer_has_its_own_message_and_the_window_stays(s):
    form = first_start(s)
    typed = ("someone@example.com", "pass word")
    form.fill(*typed)
    for what, answer, label in FAILURES:
        if isinstance(answer, str):
            s.service.tls(answer)
        else:
            s.service.queue(AUTH, **answer)
        form.attempt(label)
        if isinstance(answer, str):
            s.service.tls("server")
        assert form.app.running() and s.driver("info", form.window["hwnd"])["visible"], what
        assert form.fields() == typed, what
        assert not s.token_path.exists(), what
    assert s.driver.find(MAIN_CLASS) is None
    assert all(r["path"] == AUTH for r in s.service.requests())


# ---- A good sign-in ------------------------------------------------------------------------

def signs_in_with(s, kind):
    """Credentials that the service accepts and the token it will give (None: issued by it)."""
    if kind == "demo account":
        return DEMO_EMAIL, DEMO_PASSWORD, None
    token = "tok-scripted/42.AbC"
    s.service.queue(AUTH, body='{"expires":0,"token":"tok-scripted\\/42.AbC"}')
    return "anyone@example.com", "whatever", token


@pytest.mark.parametrize("kind", ["demo account", "queued token"])
def test_a_refusal_then_a_good_sign_in_stores_the_token_and_opens_the_main_window(s, kind):
    form = first_start(s)
    form.fill(DEMO_EMAIL, "not-the-password")
    if kind == "queued token":
        s.service.queue(AUTH, status=401, body='{"error":"Wrong email or password."}')
    form.attempt("Wrong email or password.")
    assert not s.token_path.exists()

    email, password, token = signs_in_with(s, kind)
    form.fill(email, password)
    s.driver("click", form.log_in)
    main = form.app.main_window()
    assert s.driver.find(LOGIN_CLASS) is None

    stored = s.read_token()
    assert stored, "the token is stored"
    if token is not None:
        assert stored == token.encode()
    assert stored not in s.token_path.read_bytes(), "the file does not hold it in the clear"
    feed = wait_for(lambda: [r for r in s.service.requests() if r["path"] == FEED], 10)
    assert header(feed[0], "Authorization") == ["Bearer " + stored.decode()]
    assert [r["path"] for r in s.service.requests()][:2] == [AUTH, AUTH]
    s.driver("close", main["hwnd"])
    assert form.app.wait_exit() == 0


def test_an_accepted_empty_token_opens_the_main_window_and_the_next_start_asks_again(s):
    form = first_start(s)
    s.service.queue(AUTH, body='{"token":""}')
    form.fill("someone@example.com", "secret")
    s.driver("click", form.log_in)
    main = form.app.main_window()
    feed = wait_for(lambda: [r for r in s.service.requests() if r["path"] == FEED], 10)
    assert header(feed[0], "Authorization") == []
    s.driver("close", main["hwnd"])
    assert form.app.wait_exit() == 0

    again = first_start(s)
    assert s.driver.find(MAIN_CLASS) is None
    s.driver("click", again.quit)
    assert again.app.wait_exit() == 0


# ---- What the service receives ------------------------------------------------------------

LONG_EMAIL = "x" * 250 + "@example.com"
LONG_PASSWORD = "\u00e9" * 300

# what is typed, email and password; what the body carries for them
BODIES = [
    ((DEMO_EMAIL, DEMO_PASSWORD), (DEMO_EMAIL, DEMO_PASSWORD)),
    (('zo\u00eb"q\\uote@\u00f8rvane.test', 'pa"ss\\w\u00f6rd'),
     ('zo\u00eb\\"q\\\\uote@\u00f8rvane.test', 'pa\\"ss\\\\w\u00f6rd')),
    (("a\tb@example.com", "\t"), ("a\tb@example.com", "\t")),
    (("   ", " pw "), ("   ", " pw ")),
    ((LONG_EMAIL, LONG_PASSWORD), (LONG_EMAIL[:255], LONG_PASSWORD[:255])),
    (("\u4f60\u597d@\u4f8b\u5b50.\u4e2d\u56fd", "\U0001F511key"),
     ("\u4f60\u597d@\u4f8b\u5b50.\u4e2d\u56fd", "\U0001F511key")),
]


def sign_in_body(email, password):
    return ('{"email":"' + email + '","password":"' + password +
            '","device_id":"windows-desktop","device_name":"Windows Desktop"}').encode()


def test_the_sign_in_request_byte_for_byte_and_without_authorization(s):
    form = first_start(s)
    for (email, password), (sent_email, sent_password) in BODIES:
        s.service.queue(AUTH, status=401, body='{"error":"no"}')
        form.fill(email, password)
        form.attempt("no")
        entry = auth_requests(s)[-1]
        assert entry["body"] == sign_in_body(sent_email, sent_password), (email, password)
        assert entry["method"] == "POST"
        assert header(entry, "Authorization") == []
        assert header(entry, "Content-Type") == ["application/json"]
        assert header(entry, "User-Agent") == ["OrvaneBrowser/1.0"]
    assert len(auth_requests(s)) == len(BODIES)


# ---- Leaving without signing in -----------------------------------------------------------

def leave(s, form, how):
    if how == "quit":
        s.driver("click", form.quit)
    elif how == "close box":
        s.driver("post", form.window["hwnd"], WM_SYSCOMMAND, SC_CLOSE, 0)
    else:  # Alt+F4 arrives as WM_CLOSE
        s.driver("close", form.window["hwnd"])


@pytest.mark.parametrize("failed_attempts", [0, 2])
@pytest.mark.parametrize("how", ["quit", "close box", "alt+f4"])
def test_leaving_the_sign_in_window_ends_the_program_with_nothing_stored(s, how, failed_attempts):
    form = first_start(s)
    form.fill("someone@example.com", "secret")
    for _ in range(failed_attempts):
        s.service.queue(AUTH, body='{"error":"Try again.","token":"tok-x"}')
        form.attempt("Try again.")
    leave(s, form, how)
    assert form.app.wait_exit() == 0
    assert not s.token_path.exists()
    assert [r["path"] for r in s.service.requests()] == [AUTH] * failed_attempts, \
        "no main window, so no ad feed"


# ---- The service's pages -----------------------------------------------------------------

def test_the_page_buttons_hand_their_addresses_to_the_shell_and_change_nothing(s):
    form = first_start(s)
    form.fill("someone@example.com", "secret")
    before = form.children()
    pages = [("Don't have an account? Create one", "/register.php"),
             ("Terms of Service", "/terms.php"), ("Privacy Policy", "/privacy.php")]
    for n, (button, path) in enumerate(pages, 1):
        s.driver("click", s.driver.child(form.window["hwnd"], "Button", button)["hwnd"])
        assert s.wait_shell_opened(n)[-1] == service_url(path)
    assert s.shell_opened() == [service_url(p) for _, p in pages]
    assert form.children() == before
    assert s.driver("info", form.window["hwnd"])["visible"]
    assert s.service.requests() == []
