import re

import pytest

from helpers import DEMO_EMAIL, DEMO_PASSWORD


def event(client, token, ad_id, kind):
    body = b'{"ad_id":%d,"event_type":"%s","platform":"windows"}' % (ad_id, kind.encode())
    assert client.api("POST", "/api/ad_event.php", body, token).status == 200


def figures(page):
    """{ad id: (text, impressions, clicks)} from the dashboard's table."""
    rows = re.findall(rb"<tr><td>(\d+)</td><td>(.*?)</td><td>(\d+)</td><td>(\d+)</td></tr>", page)
    return {int(a): (t.decode(), int(i), int(c)) for a, t, i, c in rows}


@pytest.mark.parametrize("path, heading", [
    ("/register.php", b"Create your account"),
    ("/dashboard.php", b"Your account"),
    ("/terms.php", b"Terms of Service"),
    ("/privacy.php", b"Privacy Policy"),
])
def test_pages_are_self_contained_html(client, path, heading):
    answer = client.request("GET", path)
    assert answer.status == 200
    assert answer.headers["Content-Type"] == "text/html; charset=utf-8"
    assert b"<h1>" + heading + b"</h1>" in answer.body
    assert not re.search(rb"(src|href)=\"(https?:)?//", answer.body)


def test_register_creates_an_account_that_can_sign_in(client):
    email, password = "new.user@example.org", "correct horse"
    assert client.sign_in(email, password).status == 401
    answer = client.form("/register.php", {"email": email, "password": password,
                                           "confirm": password})
    assert answer.status == 200 and b"is ready" in answer.body
    assert client.sign_in(email, password).status == 200
    assert client.sign_in(email.upper(), password).status == 200
    assert client.sign_in(email, "correct horse!").status == 401


@pytest.mark.parametrize("fields, status, message", [
    ({"email": "", "password": "longenough", "confirm": "longenough"}, 400,
     b"Enter your email address."),
    ({"email": "no-at-sign", "password": "longenough", "confirm": "longenough"}, 400,
     b"Enter a valid email address."),
    ({"email": "a@localhost", "password": "longenough", "confirm": "longenough"}, 400,
     b"Enter a valid email address."),
    ({"email": "a b@example.org", "password": "longenough", "confirm": "longenough"}, 400,
     b"Enter a valid email address."),
    ({"email": "short@example.org", "password": "seven77", "confirm": "seven77"}, 400,
     b"at least 8 characters"),
    ({"email": "differ@example.org", "password": "longenough", "confirm": "longenougH"}, 400,
     b"The two passwords differ."),
    ({"email": "DEMO@orvane.test", "password": "longenough", "confirm": "longenough"}, 409,
     b"already exists"),
])
def test_register_refuses_bad_sign_ups(client, fields, status, message):
    answer = client.form("/register.php", fields)
    assert answer.status == status
    assert message in answer.body
    assert client.sign_in(fields["email"], fields["password"]).status != 200


def test_register_keeps_the_demo_password_when_taken(client):
    client.form("/register.php", {"email": DEMO_EMAIL, "password": "hijacked!", "confirm": "hijacked!"})
    assert client.sign_in(DEMO_EMAIL, DEMO_PASSWORD).status == 200


@pytest.mark.parametrize("body, content_type, status", [
    (b"email=a%40b.org&password=x", "text/plain", 415),
    (b"email=%ff%fe%40b.org&password=longenough&confirm=longenough",
     "application/x-www-form-urlencoded", 400),
    (b"email=\xff@b.org", "application/x-www-form-urlencoded", 400),
    (b"&".join(b"f%d=1" % i for i in range(100)), "application/x-www-form-urlencoded", 400),
])
def test_unreadable_forms_get_an_error_page(client, body, content_type, status):
    for path in ("/register.php", "/dashboard.php"):
        answer = client.request("POST", path, body, {"Content-Type": content_type})
        assert answer.status == status
        assert answer.headers["Content-Type"].startswith("text/html")


def test_dashboard_shows_the_accounts_own_figures(client, ctl):
    demo = client.token()
    for ad_id, kind in [(1, "impression"), (1, "impression"), (1, "click"), (3, "impression"),
                        (7, "click")]:
        event(client, demo, ad_id, kind)
    client.form("/register.php", {"email": "other@example.org", "password": "other-pass",
                                  "confirm": "other-pass"})
    event(client, client.token("other@example.org", "other-pass"), 2, "click")

    page = client.form("/dashboard.php", {"email": DEMO_EMAIL, "password": DEMO_PASSWORD})
    assert page.status == 200
    shown = figures(page.body)
    assert {ad_id: counts[1:] for ad_id, counts in shown.items()} == {
        1: (2, 1), 2: (0, 0), 3: (1, 0), 7: (0, 1)}
    assert shown[1][0].startswith("Fresh single-origin coffee")
    assert shown[7][0] == "Ad 7"


@pytest.mark.parametrize("fields", [
    {"email": DEMO_EMAIL, "password": "wrong"},
    {"email": DEMO_EMAIL},
    {},
])
def test_dashboard_refuses_wrong_credentials(client, fields):
    page = client.form("/dashboard.php", fields)
    assert page.status == 401
    assert b"Wrong email or password." in page.body and b"<form" in page.body
    assert figures(page.body) == {}


def test_pages_escape_what_users_and_ads_put_in_them(client, ctl):
    ctl.ads([{"id": 1, "image_url": "", "link_url": "", "description": "<script>x()</script> & co"}])
    event(client, client.token(), 1, "click")
    page = client.form("/dashboard.php", {"email": DEMO_EMAIL, "password": DEMO_PASSWORD}).body
    assert b"&lt;script&gt;x()&lt;/script&gt; &amp; co" in page and b"<script>" not in page

    page = client.form("/dashboard.php", {"email": '"><b>x</b>@example.org', "password": "x"}).body
    assert b"<b>x</b>" not in page and b"&quot;&gt;&lt;b&gt;x&lt;/b&gt;" in page
