import base64
import http.client
import json
import os
import socket
import ssl
import threading
import time
import urllib.request

import pytest

import control
from helpers import DEMO_EMAIL, read_to_end, status_of

AUTH = "/api/auth.php"
FEED = "/api/ads_feed.php"


def get(path, extra=b""):
    return b"GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n%s\r\n" % (path, extra)


def split_answer(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers[name.strip().lower()] = value.strip()
    return status_of(raw), headers, body


@pytest.mark.parametrize("status, body, headers, content_type", [
    (200, "", None, "application/json"),
    (200, '{"token":"queued-token"}', None, "application/json"),
    (401, '{"error":"Wrong email or password."}', None, "application/json"),
    (500, "<html>Internal error</html>", {"Content-Type": "text/html"}, "text/html"),
    (299, b"\x00\xff\xfe{\"token\":\"x\"}", {"X-Extra": "1"}, "application/json"),
])
def test_queued_answer_is_served_as_given(client, ctl, status, body, headers, content_type):
    ctl.queue(AUTH, status=status, body=body, headers=headers)
    answer = client.sign_in()
    expected = body if isinstance(body, bytes) else body.encode()
    assert (answer.status, answer.body) == (status, expected)
    assert answer.headers["Content-Type"] == content_type
    assert answer.headers["Content-Length"] == str(len(expected))
    for name, value in (headers or {}).items():
        assert answer.headers[name] == value


def test_queued_answers_are_served_in_order_then_normal_behaviour_returns(client, ctl):
    ctl.queue(FEED, status=200, body='{"ads":[]}')
    ctl.queue(FEED, status=503, body='{"error":"busy"}')
    assert client.api("GET", AUTH.replace("auth", "nothing")).status == 404  # other paths untouched
    first = client.api("GET", FEED + "?page=2")  # matched without the query string
    second = client.api("POST", FEED, b"{}")  # whatever the method
    third = client.api("GET", FEED)
    assert (first.status, first.body) == (200, b'{"ads":[]}')
    assert (second.status, second.body) == (503, b'{"error":"busy"}')
    assert third.status == 401


@pytest.mark.parametrize("chunks, cut_after, wire_body", [
    ([3, 5], None, b"3\r\n012\r\n5\r\n34567\r\n8\r\n89abcdef\r\n0\r\n\r\n"),
    ([4, 4, 4, 4, 4, 4], None, b"4\r\n0123\r\n4\r\n4567\r\n4\r\n89ab\r\n4\r\ncdef\r\n0\r\n\r\n"),
    ([10], 12, b"a\r\n0123456789\r\n2\r\nab\r\n"),
])
def test_chunked_answer_is_framed_and_paced(client, ctl, chunks, cut_after, wire_body):
    ctl.queue(FEED, body="0123456789abcdef", chunks=chunks, cut_after=cut_after)
    started = time.monotonic()
    status, headers, body = split_answer(client.raw(get(FEED.encode())))
    pauses = wire_body.count(b"\r\n") // 2 - (2 if cut_after is None else 1)
    assert time.monotonic() - started >= 0.045 * pauses
    assert status == 200 and headers[b"transfer-encoding"] == b"chunked"
    assert b"content-length" not in headers
    assert body == wire_body


def test_chunked_answer_decodes_to_the_whole_body(client, ctl):
    ctl.queue(AUTH, body='{"token":"in-pieces"}', chunks=[1, 2, 3])
    assert client.sign_in().json() == {"token": "in-pieces"}


@pytest.mark.parametrize("cut_after", [0, 1, 40])
def test_cut_answer_declares_full_length_and_closes_early(client, ctl, cut_after):
    body = bytes(range(100))
    ctl.queue(FEED, body=body, cut_after=cut_after)
    status, headers, received = split_answer(client.raw(get(FEED.encode())))
    assert status == 200 and headers[b"content-length"] == b"100"
    assert received == body[:cut_after]

    ctl.queue(FEED, body=body, cut_after=cut_after)
    with pytest.raises(http.client.IncompleteRead) as failure:
        client.api("GET", FEED)
    assert failure.value.partial == body[:cut_after]


def test_dropped_request_gets_no_bytes_and_service_goes_on(client, ctl):
    ctl.queue(AUTH, drop=True)
    assert client.raw(get(AUTH.encode())) == b""
    ctl.queue(AUTH, drop=True)
    with pytest.raises(http.client.RemoteDisconnected):
        client.sign_in()
    assert client.sign_in().status == 200
    assert [r["path"] for r in ctl.requests()] == [AUTH] * 3


def test_delayed_answer_is_logged_before_the_delay(client, ctl):
    ctl.queue(AUTH, body='{"token":"late"}', delay=1.0)
    answers = []
    started = time.monotonic()
    worker = threading.Thread(target=lambda: answers.append(client.sign_in()))
    worker.start()
    while not ctl.requests():
        assert time.monotonic() - started < 5
        time.sleep(0.02)
    assert not answers
    worker.join(10)
    assert answers[0].json() == {"token": "late"}
    assert time.monotonic() - started >= 1.0


def test_request_log_is_byte_exact(client, ctl):
    body = b'\x00\xff"\\\t\n{"ad_id":1}'
    request = (b"POST /api/ad_event.php?a=1&b=%%20 HTTP/1.1\r\nHost: localhost\r\n"
               b"content-type: application/json\r\nX-Dup: one\r\nX-Dup: two\r\n"
               b"X-Space: a  b  \r\nAuthorization: Bearer abc\r\nX-Latin: \xe9\r\n"
               b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)) + body
    ctl.queue("/api/ad_event.php", status=200, body="")  # logged when answered from the queue too
    client.raw(request)
    client.raw(b"GET /terms.php HTTP/1.0\r\n\r\n")
    first, second = ctl.requests()
    assert first["time"] <= second["time"]
    del first["time"], second["time"]
    assert first == {
        "method": "POST", "path": "/api/ad_event.php", "target": "/api/ad_event.php?a=1&b=%20",
        "version": "HTTP/1.1",
        "headers": [["Host", "localhost"], ["content-type", "application/json"],
                    ["X-Dup", "one"], ["X-Dup", "two"], ["X-Space", "a  b  "],
                    ["Authorization", "Bearer abc"], ["X-Latin", "\xe9"],
                    ["Content-Length", str(len(body))], ["Connection", "close"]],
        "body_b64": base64.b64encode(body).decode(), "body": body}
    assert second == {"method": "GET", "path": "/terms.php", "target": "/terms.php",
                      "version": "HTTP/1.0", "headers": [], "body_b64": "", "body": b""}


def test_absolute_form_target_is_served_and_logged_by_its_path(client, ctl):
    # What a client sends inside a proxy's tunnel: the whole address as the target.
    target = b"https://localhost:%d/api/auth.php?x=1" % client.port
    ctl.queue(AUTH, body='{"token":"through-a-tunnel"}')
    assert client.raw(get(target)).endswith(b'{"token":"through-a-tunnel"}')
    [entry] = ctl.requests()
    assert (entry["path"], entry["target"]) == (AUTH, target.decode())


def test_held_connection_gets_not_a_word_and_later_ones_are_served(client, ctl, service):
    ctl.stall()
    with socket.create_connection(("localhost", service.port), timeout=10) as held:
        held.sendall(b"\x16\x03\x01 not even a handshake")
        held.settimeout(1.5)
        with pytest.raises(socket.timeout):
            held.recv(1)
        assert client.sign_in().status == 200  # while the first is still held
    assert ctl.held() == 1 and len(ctl.requests()) == 1


def test_paced_answer_pauses_between_pieces(client, ctl):
    ctl.queue(FEED, body="abc", chunks=[1, 1], pause=0.4)
    started = time.monotonic()
    assert client.api("GET", FEED).body == b"abc"
    assert time.monotonic() - started >= 0.8


def test_endless_answer_goes_on_until_the_client_goes(client, ctl):
    ctl.queue(FEED, body="0123456789", chunks=[5], pause=0.01, endless=True)
    connection = client.connection()
    connection.request("GET", FEED)
    answer = connection.getresponse()
    assert answer.getheader("Transfer-Encoding") == "chunked"
    assert answer.read(200) == b"0123456789" * 20
    connection.close()
    assert client.sign_in().status == 200


def test_reset_clears_queue_log_events_and_ads(client, ctl):
    token = client.token()
    client.api("POST", "/api/ad_event.php",
               b'{"ad_id":1,"event_type":"click","platform":"windows"}', token)
    ctl.queue(AUTH, status=500)
    ctl.ads([], 1)
    ctl.tls("untrusted")
    assert len(ctl.requests()) == 2 and len(ctl.events()) == 1
    ctl.reset()
    assert ctl.requests() == [] and ctl.events() == []
    assert client.sign_in().status == 200
    assert len(client.api("GET", FEED, token=token).json()["ads"]) == 3


@pytest.mark.parametrize("members, expected", [
    ({"ads": [], "frequency_seconds": 30.9}, {"ads": [], "frequency_seconds": 30.9}),
    ({"ads": {"id": 1}, "frequency_seconds": "30"}, {"ads": {"id": 1}, "frequency_seconds": "30"}),
    ({"ads": [1, None, {"id": 12.9, "description": 5}]},
     {"ads": [1, None, {"id": 12.9, "description": 5}]}),
    ({}, {}),
])
def test_ads_control_sets_the_feed_verbatim(client, ctl, members, expected):
    ctl.ads(**members)
    assert client.api("GET", FEED, token=ctl.token()).json() == expected


@pytest.mark.parametrize("cert, server_hostname, failure", [
    ("server", "localhost", None),
    ("wronghost", "localhost", "Hostname mismatch"),
    ("untrusted", "localhost", "unable to get local issuer certificate"),
    ("wronghost", "wrong.invalid", None),  # signed by the trusted CA, only for another name
])
def test_tls_switch_changes_the_certificate_of_new_connections(service, certs, ctl, cert,
                                                               server_hostname, failure):
    context = ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))
    ctl.tls(cert)

    def handshake():
        with socket.create_connection(("127.0.0.1", service.port), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname=server_hostname):
                pass

    if failure is None:
        handshake()
    else:
        with pytest.raises(ssl.SSLCertVerificationError, match=failure):
            handshake()
    ctl.reset()
    context.check_hostname = False
    with socket.create_connection(("127.0.0.1", service.port), timeout=10) as raw:
        with context.wrap_socket(raw) as tls:
            assert "localhost" in str(tls.getpeercert()["subjectAltName"])


def test_untrusted_certificate_chains_to_its_own_ca(service, certs, ctl):
    with open(os.path.join(certs, "untrusted-ca.der"), "rb") as f:
        context = ssl.create_default_context(cadata=f.read())
    ctl.tls("untrusted")
    with socket.create_connection(("localhost", service.port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname="localhost"):
            pass


@pytest.mark.parametrize("method, path, value, status", [
    ("POST", "/queue", {"status": 200}, 400),
    ("POST", "/queue", {"path": "api/auth.php"}, 400),
    ("POST", "/queue", {"path": AUTH, "status": "200"}, 400),
    ("POST", "/queue", {"path": AUTH, "body": 5}, 400),
    ("POST", "/queue", {"path": AUTH, "body_b64": "not base64!"}, 400),
    ("POST", "/queue", {"path": AUTH, "headers": {"X": "a\r\nInjected: 1"}}, 400),
    ("POST", "/queue", {"path": AUTH, "chunks": [0]}, 400),
    ("POST", "/queue", {"path": AUTH, "body": "abc", "cut_after": 4}, 400),
    ("POST", "/queue", {"path": AUTH, "delay": -1}, 400),
    ("POST", "/queue", {"path": AUTH, "drop": "yes"}, 400),
    ("POST", "/queue", {"path": AUTH, "pause": -1}, 400),
    ("POST", "/queue", {"path": AUTH, "endless": True}, 400),
    ("POST", "/queue", {"path": AUTH, "endless": True, "chunks": [1], "cut_after": 0}, 400),
    ("POST", "/stall", {"connections": 0}, 400),
    ("POST", "/tls", {"cert": "other"}, 400),
    ("POST", "/token", {"email": "nobody@orvane.test"}, 400),
    ("POST", "/reset", [], 400),
    ("GET", "/nothing", None, 404),
    ("POST", "/requests", {}, 404),
])
def test_control_refuses_bad_input_and_queues_nothing(client, ctl, method, path, value, status):
    data = None if value is None else json.dumps(value).encode()
    request = urllib.request.Request(ctl.base + path, data=data, method=method)
    with pytest.raises(urllib.error.HTTPError) as failure:
        urllib.request.urlopen(request, timeout=10)
    assert failure.value.code == status
    assert "error" in json.loads(failure.value.read())
    assert client.sign_in().status == 200


def test_control_token_is_for_the_named_account(client, ctl):
    token = ctl.token(DEMO_EMAIL)
    body = b'{"ad_id":3,"event_type":"impression","platform":"windows"}'
    assert client.api("POST", "/api/ad_event.php", body, token).status == 200
    assert ctl.events()[0]["email"] == DEMO_EMAIL


def test_start_service_fails_clearly_when_the_port_is_taken(service, certs, tmp_path):
    with pytest.raises(RuntimeError, match="did not start"):
        control.start_service(service.port, certs, None, str(tmp_path / "log"))
