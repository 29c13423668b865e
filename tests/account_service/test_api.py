import pytest

from helpers import DEMO_EMAIL, DEMO_PASSWORD

AUTH = "/api/auth.php"
FEED = "/api/ads_feed.php"
EVENT = "/api/ad_event.php"


def sign_in_body(email, password):
    return {"email": email, "password": password, "device_id": "windows-desktop",
            "device_name": "Windows Desktop"}


@pytest.mark.parametrize("email, password, status", [
    (DEMO_EMAIL, DEMO_PASSWORD, 200),
    ("  Demo@Orvane.TEST ", DEMO_PASSWORD, 200),
    (DEMO_EMAIL, "orvane-demo ", 401),
    (DEMO_EMAIL, "ORVANE-DEMO", 401),
    ("nobody@orvane.test", DEMO_PASSWORD, 401),
])
def test_sign_in_checks_email_and_password(client, email, password, status):
    answer = client.sign_in(email, password)
    assert answer.status == status
    assert answer.headers["Content-Type"] == "application/json"
    if status == 200:
        assert set(answer.json()) == {"token"} and len(answer.json()["token"]) >= 32
    else:
        assert answer.json() == {"error": "Wrong email or password."}


def test_each_sign_in_issues_a_new_token(client):
    assert client.token() != client.token()


@pytest.mark.parametrize("body", [
    b"",
    b"   ",
    b"not json",
    b'{"email":"demo@orvane.test","password":',
    b"[]",
    b'"demo@orvane.test"',
    b'{"password":"orvane-demo"}',
    b'{"email":"demo@orvane.test","password":42}',
    b'{"email":null,"password":"orvane-demo"}',
    b'{"email":"","password":""}',
    b'{"email":"demo@orvane.test","password":"orvane-demo","device_id":7}',
    b'{"email":"demo@orvane.test","password":"\xff\xfe"}',
    b'{"email":"demo@orvane.test","password":"\\ud800"}',
    b"[" * 100000,
])
def test_malformed_sign_in_is_refused_with_400(client, body):
    answer = client.api("POST", AUTH, body)
    assert answer.status == 400
    assert isinstance(answer.json()["error"], str) and answer.json()["error"]


def test_sign_in_accepts_raw_control_bytes_in_strings(client, ctl):
    # The browser does not escape a tab typed into the password; that is a wrong password,
    # not a malformed request.
    body = b'{"email":"demo@orvane.test","password":"orvane\tdemo","device_id":"windows-desktop",' \
           b'"device_name":"Windows Desktop"}'
    assert client.api("POST", AUTH, body).status == 401


@pytest.mark.parametrize("authorization, status", [
    (None, 401),
    ("", 401),
    ("Bearer", 401),
    ("Bearer ", 401),
    ("Bearer not-a-token", 401),
    ("Basic ZGVtbzpkZW1v", 401),
    ("Bearer VALID", 200),
    ("bearer VALID", 200),
])
def test_feed_needs_a_valid_bearer_token(client, authorization, status):
    headers = {"Content-Type": "application/json"}
    if authorization is not None:
        headers["Authorization"] = authorization.replace("VALID", client.token())
    answer = client.request("GET", FEED, headers=headers)
    assert answer.status == status
    if status == 401:
        assert answer.headers["WWW-Authenticate"] == "Bearer"
        assert isinstance(answer.json()["error"], str)


def test_feed_serves_the_demo_ads(client):
    feed = client.api("GET", FEED, token=client.token()).json()
    assert feed["frequency_seconds"] == 10
    assert [ad["id"] for ad in feed["ads"]] == [1, 2, 3]
    for ad in feed["ads"]:
        assert ad["link_url"].startswith("https://") and ad["image_url"].startswith("https://")
        assert 20 <= len(ad["description"]) <= 120


def test_control_token_signs_in_without_password(client, ctl):
    assert client.api("GET", FEED, token=ctl.token(DEMO_EMAIL)).status == 200


def test_event_is_recorded_against_account_and_ad(client, ctl):
    token = client.token()
    for ad_id, kind in [(1, "impression"), (2, "impression"), (2, "click")]:
        body = b'{"ad_id":%d,"event_type":"%s","platform":"windows"}' % (ad_id, kind.encode())
        answer = client.api("POST", EVENT, body, token)
        assert (answer.status, answer.json()) == (200, {"ok": True})
    assert [(e["email"], e["ad_id"], e["event_type"], e["platform"]) for e in ctl.events()] == [
        (DEMO_EMAIL, 1, "impression", "windows"),
        (DEMO_EMAIL, 2, "impression", "windows"),
        (DEMO_EMAIL, 2, "click", "windows"),
    ]


@pytest.mark.parametrize("body", [
    {"ad_id": 0, "event_type": "click", "platform": "windows"},
    {"ad_id": -3, "event_type": "click", "platform": "windows"},
    {"ad_id": 2**31, "event_type": "click", "platform": "windows"},
    {"ad_id": 1.5, "event_type": "click", "platform": "windows"},
    {"ad_id": "1", "event_type": "click", "platform": "windows"},
    {"ad_id": True, "event_type": "click", "platform": "windows"},
    {"ad_id": 1, "event_type": "hover", "platform": "windows"},
    {"ad_id": 1, "event_type": "CLICK", "platform": "windows"},
    {"ad_id": 1, "platform": "windows"},
    {"ad_id": 1, "event_type": "click"},
    {"ad_id": 1, "event_type": "click", "platform": ""},
    [1, "click", "windows"],
])
def test_bad_event_is_refused_and_not_recorded(client, ctl, body):
    answer = client.api("POST", EVENT, body, client.token())
    assert answer.status == 400 and answer.json()["error"]
    assert ctl.events() == []


def test_event_with_bad_token_is_refused_and_not_recorded(client, ctl):
    body = {"ad_id": 1, "event_type": "click", "platform": "windows"}
    for token in (None, "forged"):
        assert client.api("POST", EVENT, body, token).status == 401
    assert ctl.events() == []


def test_accepts_the_largest_ad_id(client, ctl):
    body = b'{"ad_id":2147483647,"event_type":"impression","platform":"windows"}'
    assert client.api("POST", EVENT, body, client.token()).status == 200
    assert ctl.events()[0]["ad_id"] == 2**31 - 1

