"""Sponsored ads as a user meets them: the feed read at start-up, the banner and its text,
the rotation on the ad timer, the impression and click reports the service receives, and
what a click hands to the shell."""
import json

import itertools

import pytest

import standin
from orvane_e2e import WM_COMMAND, WM_TIMER
from orvane_wine import wait_for

FEED, EVENT = "/api/ads_feed.php", "/api/ad_event.php"
AD_TIMER = 2001
WM_NULL = 0x0000
CMD_ABOUT = 13
# Client points of the main window: the banner strip left of its label, and the label's text.
BANNER_EDGE, BANNER_TEXT = (3, 50), (60, 50)
ABOUT_BUTTON = (-245, 18)  # from the right edge of the client area


def event_body(ad_id, event_type):
    return b'{"ad_id":%d,"event_type":"%s","platform":"windows"}' % (ad_id, event_type.encode())


def impression(ad_id):
    return event_body(ad_id, "impression")


def click(ad_id):
    return event_body(ad_id, "click")


def ad(ad_id, description, link="https://example.com/"):
    return {"id": ad_id, "image_url": f"https://example.com/ads/{ad_id}.png", "link_url": link,
            "description": description}


class Run:
    """One run of the program with a signed-in user, once its ad feed has been applied."""
    numbers = itertools.count()

    def __init__(self, s, token):
        self.s, self.token = s, token
        self.webview = standin.CallLog(s.work / f"ads-standin-{next(Run.numbers)}.log")
        self.app = s.launch(extra_env={"ORVANE_STANDIN_LOG": s.winpath(self.webview.path)})
        self.main = self.app.main_window()
        wait_for(lambda: any(r["path"] == FEED for r in s.service.requests()), 20,
                 what="the feed request")
        # Sent messages wait for the main thread's loop, which starts after the feed.
        self.send(WM_NULL)
        self.client_width = s.driver("info", self.hwnd)["client"][2]

    @property
    def hwnd(self):
        return self.main["hwnd"]

    def send(self, message, wparam=0, lparam=0):
        return self.s.driver("send", self.hwnd, message, wparam, lparam)

    def post(self, message, wparam=0, lparam=0):
        return self.s.driver("post", self.hwnd, message, wparam, lparam)

    def banner(self):
        children = self.s.driver.children(self.hwnd)
        banner = next(c for c in children if c["id"] == 12 and c["parent"] == self.hwnd)
        label = next(c for c in children if c["parent"] == banner["hwnd"])
        return banner, label

    def label(self):
        return self.banner()[1]["text"]

    def webview_top(self):
        """The top edge of the web view's first bounds, which follow the banner's visibility."""
        self.webview.wait_started()
        _, top, _, _ = map(int, self.webview.bounds()[0].split(","))
        return top

    def event_requests(self):
        return [r for r in self.s.service.requests() if r["path"] == EVENT]

    def events(self):
        return [r["body"] for r in self.event_requests()]

    def wait_events(self, count, timeout=15):
        return wait_for(lambda: len(self.events()) >= count and self.events(), timeout,
                        what=f"{count} ad report(s)")

    def real_click(self, point, double=False):
        x, y = point
        if x < 0:
            x += self.client_width
        self.s.click_at(self.main, x, y, double=double)

    def settle_input(self):
        """Clicks About with the mouse and closes the box: mouse input reaches the program
        in order, so every click made before has then been handled in full."""
        self.real_click(ABOUT_BUTTON)
        boxes = self.s.driver.message_boxes(15000)
        assert len(boxes) == 1, "the About box did not open: is another window over the main one?"
        self.s.driver("close", boxes[0]["hwnd"])
        assert self.s.driver("wait-gone", boxes[0]["hwnd"], 10000) is True


def start(s, queued_feed=None, **feed):
    """Starts the program signed in; the feed is the service's own (ads=..., frequency_seconds=...)
    or, with queued_feed, one scripted answer."""
    token = s.service.token()
    s.save_protected_token(token)
    if queued_feed is not None:
        s.service.queue(FEED, **queued_feed)
    else:
        s.service.ads(**feed)
    return Run(s, token)


# ---- The feed at start-up ---------------------------------------------------------------

NO_ADS_FEEDS = [
    ("empty body", dict(body="")),
    ("white space", dict(body=" \r\n\t ")),
    ("HTML page", dict(status=500, body="<html><body><h1>Server error</h1></body></html>",
                       headers={"Content-Type": "text/html"})),
    ("empty array", dict(body="[]")),
    ("empty object", dict(body="{}")),
    ("ads as an object", dict(body='{"ads":{"id":1,"link_url":"https://example.com/",'
                                   '"description":"One"},"frequency_seconds":1}')),
    ("ads as an empty array", dict(body='{"ads":[],"frequency_seconds":1}')),
    ("failed request", dict(drop=True)),
]


@pytest.mark.parametrize("queued_feed", [c[1] for c in NO_ADS_FEEDS], ids=[c[0] for c in NO_ADS_FEEDS])
def test_a_feed_without_ads_keeps_the_banner_hidden_and_reports_nothing(s, queued_feed):
    run = start(s, queued_feed)
    # No rotation timer was armed, so even a tick with its identifier is not the ad timer's.
    run.send(WM_TIMER, AD_TIMER)
    banner, label = run.banner()
    assert not banner["visible"]
    assert label["text"] == ""
    assert run.webview_top() == 36
    assert [r["path"] for r in s.service.requests()] == [FEED]


ONE_AD_CASES = [
    # id, the feed's one element, the label, the reports
    ("an ad", ad(7, "Caf\u00e9 \u2014 fresh beans, 20 % off \u201cthis week\u201d"),
     "Ad - Caf\u00e9 \u2014 fresh beans, 20 % off \u201cthis week\u201d", [impression(7)]),
    # Shown as it is: the label draws "&" as a character, not as a mark under the next one.
    ("an ampersand", ad(8, "Smith & Sons: R&D"), "Ad - Smith & Sons: R&D", [impression(8)]),
    ("a number", 42, "Ad - ", []),
]


@pytest.mark.parametrize("element, label, reports", [c[1:] for c in ONE_AD_CASES],
                         ids=[c[0] for c in ONE_AD_CASES])
def test_a_feed_with_one_ad_shows_the_banner_with_its_text(s, element, label, reports):
    # Raw UTF-8: the reader keeps \u escapes as they are written.
    run = start(s, dict(body=json.dumps({"ads": [element]}, ensure_ascii=False)))
    if reports:
        run.wait_events(len(reports))
    banner, text = run.banner()
    assert banner["visible"]
    assert text["text"] == label
    assert run.webview_top() == 64
    assert run.events() == reports


# ---- Rotation ---------------------------------------------------------------------------

def test_three_ads_rotate_in_feed_order_with_one_impression_each(s):
    ads = [ad(11, "First"), ad(12, "Second"), ad(13, "Third")]
    # Its milliseconds overflow 32 bits: clamped, the timer stays quiet for the whole test;
    # wrapped around, it would tick every 704 ms and add impressions of its own.
    run = start(s, ads=ads, frequency_seconds=4_294_968)
    shown = [0, 1, 2, 0]
    for n, index in enumerate(shown):
        if n:
            run.post(WM_TIMER, AD_TIMER)
        run.wait_events(n + 1)
        assert run.label() == "Ad - " + ads[index]["description"]
    # Ticks of other timers get the default processing and move nothing.
    for other in (AD_TIMER + 1, 1):
        run.send(WM_TIMER, other)
    assert run.label() == "Ad - First"
    assert run.events() == [impression(ads[i]["id"]) for i in shown]
    for entry in s.service.requests():
        assert [v for k, v in entry["headers"] if k.lower() == "authorization"] == \
            ["Bearer " + run.token], entry["path"]


def test_the_rotation_timer_ticks_and_reports_even_under_the_about_box(s):
    ads = [ad(31, "Alpha"), ad(32, "Beta")]
    run = start(s, ads=ads, frequency_seconds=1)
    run.wait_events(2, timeout=10)
    run.post(WM_COMMAND, CMD_ABOUT)
    [box] = s.driver.message_boxes(10000)
    seen = len(run.events())
    run.wait_events(seen + 2, timeout=10)
    assert [b["hwnd"] for b in s.driver.message_boxes()] == [box["hwnd"]]
    events = run.events()
    assert events == [impression(31 if i % 2 == 0 else 32) for i in range(len(events))]
    s.driver("close", box["hwnd"])


# ---- Clicks -----------------------------------------------------------------------------

def test_a_click_reports_then_opens_the_link(s):
    link = "https://example.com/coffee?from=banner"
    run = start(s, ads=[ad(21, "Coffee", link)], frequency_seconds=3600)
    run.wait_events(1)
    # The report's answer is held back: the shell may see the link only after it came.
    hold = 2.0
    s.service.queue(EVENT, body='{"ok":true}', delay=hold)
    run.real_click(BANNER_EDGE)
    assert s.wait_shell_opened(1) == [link]
    [_, report] = run.event_requests()
    assert report["body"] == click(21)
    waited = s.shell_log_path.stat().st_mtime - report["time"]
    assert waited >= hold, f"the shell saw the link {waited:.2f} s after the report, before its answer"

    run.real_click(BANNER_TEXT)
    assert s.wait_shell_opened(2) == [link] * 2
    run.real_click(BANNER_TEXT, double=True)
    assert s.wait_shell_opened(4) == [link] * 4
    run.settle_input()
    assert run.events() == [impression(21)] + [click(21)] * 4
    assert s.shell_opened() == [link] * 4


def trap_script(s, name):
    """A script that leaves a marker file if anything ever runs it; returns (path, marker)."""
    marker = s.work / f"{name}-ran.txt"
    marker.unlink(missing_ok=True)
    script = s.work / f"{name}.cmd"
    script.write_text(f'@echo ran> "{s.winpath(marker)}"\r\n')
    return s.winpath(script), marker


def test_clicks_report_and_open_only_what_they_should(s):
    script, script_ran = trap_script(s, "trap-program")
    file_script, file_ran = trap_script(s, "trap-file")
    file_url = "file:///" + file_script.replace("\\", "/")
    # id, link, reported, handed to the shell; one row per ad, in feed order
    cases = [
        (41, "", False, False),                                  # empty link: nothing at all
        (42, "C:\\windows\\system32\\notepad.exe", True, False),  # a program
        (43, script, True, False),                               # a script of the user's
        (44, file_url, True, False),                             # a file: address
        (45, "\\\\server\\share", True, False),                  # a network share
        (0, "https://example.com/zero", False, True),            # never reported
        (-5, "HTTP://EXAMPLE.COM/NEGATIVE", False, True),
    ]
    ads = [ad(ad_id, f"Ad number {n}", link) for n, (ad_id, link, _, _) in enumerate(cases)]
    run = start(s, ads=ads, frequency_seconds=3600)
    expected_events, expected_opened = [], []
    for n, (ad_id, link, reported, opened) in enumerate(cases):
        if n:
            run.send(WM_TIMER, AD_TIMER)
        if ad_id > 0:
            expected_events.append(impression(ad_id))
        assert run.label() == f"Ad - Ad number {n}"
        run.real_click(BANNER_TEXT)
        run.settle_input()
        if reported:
            expected_events.append(click(ad_id))
        if opened:
            expected_opened.append(link)
            s.wait_shell_opened(len(expected_opened))
        assert run.events() == expected_events, f"after a click on ad {ad_id}"
    # Whatever the shell was given reached it before the last web link did. (Wine's shell
    # writes scheme and host in lower case.)
    assert [a.lower() for a in s.shell_opened()] == [a.lower() for a in expected_opened]
    assert not script_ran.exists() and not file_ran.exists()
    assert s.driver.find("Notepad") is None
