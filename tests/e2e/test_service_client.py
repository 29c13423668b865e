"""The program's HTTPS client through the real WinHTTP under Wine, against the local account
service: service_probe sends one request with the program's own code and writes the answer's
bytes to a file, and the service's log shows what arrived."""
import pytest

import orvane_e2e as e2e

PROBES = e2e.WIN_BUILD / "tests" / "service"
PROBE = PROBES / "service_probe.exe"
# The same client built for a port where nothing listens.
CLOSED_PORT_PROBE = PROBES / "service_probe_closed_port.exe"

PATH = "/api/probe.php"
JSON = "application/json"
USER_AGENT = "OrvaneBrowser/1.0"


def send(s, method, path=PATH, body=None, token=None, exe=PROBE):
    """Runs the probe once; returns the answer's bytes."""
    tag = f"{method}-{len(s.service.requests())}"
    out = s.work / f"answer-{tag}.bin"
    out.unlink(missing_ok=True)
    args = ["wine", str(exe), method, path, s.winpath(out)]
    if method == "post":
        body_file = s.work / f"body-{tag}.bin"
        body_file.write_bytes(body)
        args.append(s.winpath(body_file))
    if token is not None:
        token_file = s.work / f"token-{tag}.bin"
        token_file.write_bytes(token)
        args.append(s.winpath(token_file))
    log = open(s.work / "probe.log", "ab")
    try:
        rc = e2e.subprocess.run(args, env=s.env, stdout=log, stderr=log,
                                stdin=e2e.subprocess.DEVNULL, timeout=120).returncode
    finally:
        log.close()
    assert rc == 0, f"service_probe ended with {rc}"
    return out.read_bytes()


def headers_named(entry, name):
    return [v for k, v in entry["headers"] if k.lower() == name.lower()]


def only_request(s):
    log = s.service.requests()
    assert len(log) == 1, log
    return log[0]


# ---- What the service receives ---------------------------------------------------------

REQUEST_CASES = [
    # id, method, body, token, Authorization line expected
    ("get without token", "get", None, None, None),
    ("get with token", "get", None, b"tok-123.abc", "Bearer tok-123.abc"),
    ("post with token", "post", b'{"ad_id":42,"event_type":"click","platform":"windows"}',
     b"tok-123.abc", "Bearer tok-123.abc"),
    ("post without token", "post",
     b'{"email":"a\\"b\\\\","password":"p\xc3\xa4ss\tword","device_id":"windows-desktop",'
     b'"device_name":"Windows Desktop"}', b"", None),
    ("post with empty body", "post", b"", b"t", "Bearer t"),
]


@pytest.mark.parametrize("method,body,token,authorization", [c[1:] for c in REQUEST_CASES],
                         ids=[c[0] for c in REQUEST_CASES])
def test_request_arrives_byte_for_byte(s, method, body, token, authorization):
    s.service.queue(PATH, 200, '{"ok":true}')
    assert send(s, method, body=body, token=token) == b'{"ok":true}'
    entry = only_request(s)
    assert entry["method"] == method.upper()
    assert entry["path"] == PATH
    assert headers_named(entry, "User-Agent") == [USER_AGENT]
    assert headers_named(entry, "Content-Type") == [JSON]
    assert headers_named(entry, "Authorization") == ([authorization] if authorization else [])
    if method == "post":
        assert entry["body"] == body
        assert headers_named(entry, "Content-Length") == [str(len(body))]
    else:
        assert entry["body"] == b""
        assert headers_named(entry, "Content-Length") in ([], ["0"])


@pytest.mark.parametrize("token", [b"abc\r\nX-Injected: 1", b"abc\nX-Injected: 1",
                                   b"abc\rX-Injected: 1", b"abc\x00def", b"abc\x1fdef",
                                   b"abc\x7fdef"],
                         ids=["CR LF", "LF", "CR", "zero byte", "unit separator", "DEL"])
def test_token_with_control_byte_sends_no_authorization_line(s, token):
    s.service.queue(PATH, 200, "{}")
    assert send(s, "get", token=token) == b"{}"
    entry = only_request(s)
    assert headers_named(entry, "Authorization") == []
    assert headers_named(entry, "X-Injected") == []
    assert headers_named(entry, "Content-Type") == [JSON]


# ---- What the program gets back ---------------------------------------------------------

ANSWER_CASES = [
    # id, queued answer, bytes returned
    ("401 with JSON body", dict(status=401, body='{"error":"Invalid or expired token"}'),
     b'{"error":"Invalid or expired token"}'),
    ("500 with JSON body", dict(status=500, body='{"error":"Internal error"}'),
     b'{"error":"Internal error"}'),
    ("200 with empty body", dict(status=200, body=""), b""),
    ("non-ASCII body", dict(status=200, body='{"description":"Caf\u00e9 \U0001F600"}'),
     '{"description":"Caf\u00e9 \U0001F600"}'.encode()),
    ("chunks in several reads", dict(status=200, body='{"ads":[{"id":1},{"id":2},{"id":3}]}',
                                     chunks=[1, 7, 5, 30], delay=0.2),
     b'{"ads":[{"id":1},{"id":2},{"id":3}]}'),
    ("body cut short", dict(status=200, body='{"token":"abcdefghijklmnop"}', cut_after=12),
     b'{"token":"ab'),
    ("connection dropped", dict(status=200, body='{"token":"x"}', drop=True), b""),
]


@pytest.mark.parametrize("answer,expected", [c[1:] for c in ANSWER_CASES],
                         ids=[c[0] for c in ANSWER_CASES])
def test_answer_body_is_returned_as_received(s, answer, expected):
    s.service.queue(PATH, **answer)
    assert send(s, "post", body=b"{}", token=b"t") == expected


def test_large_body_read_in_many_chunks_arrives_in_order(s):
    body = "".join(f"{i:08d}," for i in range(40000))  # 360 000 bytes
    s.service.queue(PATH, 200, body, chunks=[65536] * 6)
    assert send(s, "get", token=b"t") == body.encode()


# ---- Failures before any answer ---------------------------------------------------------

@pytest.mark.parametrize("method", ["get", "post"])
def test_unreachable_port_gives_empty(s, method):
    assert send(s, method, body=b"{}", token=b"t", exe=CLOSED_PORT_PROBE) == b""


@pytest.mark.parametrize("cert", ["untrusted", "wronghost"])
@pytest.mark.parametrize("method", ["get", "post"])
def test_rejected_certificate_gives_empty_and_sends_nothing(s, cert, method):
    s.service.tls(cert)
    s.service.queue(PATH, 200, '{"token":"should not be read"}')
    assert send(s, method, body=b'{"email":"a","password":"b"}', token=b"t") == b""
    assert s.service.requests() == []
