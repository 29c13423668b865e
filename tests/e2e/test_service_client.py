"""The program's HTTPS client through the real WinHTTP under Wine, against the local account
service: service_probe sends one request with the program's own code and writes the answer's
bytes to a file, and the service's log shows what arrived. A second service plays another
origin for redirects, and a CONNECT proxy the user's proxy."""
import http.server
import itertools
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import orvane_e2e as e2e
import orvane_wine
from control import start_service

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "connect_proxy"))
from connect_proxy import start_proxy  # noqa: E402

PROBES = e2e.WIN_BUILD / "tests" / "service"
PROBE = PROBES / "service_probe.exe"
# The same client built for a port where nothing listens.
CLOSED_PORT_PROBE = PROBES / "service_probe_closed_port.exe"

PATH = "/api/probe.php"
CLOSED_PORT = 1  # where nothing listens
JSON = "application/json"
USER_AGENT = "OrvaneBrowser/1.0"
_runs = itertools.count()


def start(s, method, path=PATH, body=None, token=None, exe=PROBE):
    """Starts the probe; finish() waits for it and gives the answer's bytes."""
    tag = f"{method}-{next(_runs)}"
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
    with open(s.work / "probe.log", "ab") as log:
        return subprocess.Popen(args, env=s.env, stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL), out


def finish(run, timeout=120):
    proc, out = run
    rc = proc.wait(timeout)
    assert rc == 0, f"service_probe ended with {rc}"
    return out.read_bytes()


def send(s, method, path=PATH, body=None, token=None, exe=PROBE):
    """Runs the probe once; returns the answer's bytes."""
    return finish(start(s, method, path, body, token, exe))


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
    if authorization:
        names = [k.lower() for k, _ in entry["headers"]]
        assert names.index("content-type") < names.index("authorization")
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
                                     chunks=[1, 7, 5, 30]),
     b'{"ads":[{"id":1},{"id":2},{"id":3}]}'),
    ("chunked body cut short", dict(status=200, body='{"ads":[{"id":1},{"id":2}]}',
                                    chunks=[4, 4, 4, 4], cut_after=10), b'{"ads":[{"'),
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


# ---- Redirects -------------------------------------------------------------------------

@pytest.fixture(scope="module")
def other_origin(session):
    """A second service with the same trusted certificate, on another port: another origin
    that a redirect can point to, and that logs whatever reaches it."""
    handle = start_service(0, str(session.certs), 0, str(session.work / "other-service.log"))
    yield handle
    handle.stop()


@pytest.fixture
def other(other_origin):
    other_origin.control.reset()
    other_origin.control.queue("/x", 200, '{"token":"from-another-host"}')
    return other_origin


SIGN_IN = (b'{"email":"a@b.test","password":"secret","device_id":"windows-desktop",'
           b'"device_name":"Windows Desktop"}')
REDIRECT_BODY = '{"moved":true}'
# The statuses that Wine's WinHTTP follows by itself (it leaves 303 and 308 alone; Windows
# follows those too, and the program's policy covers them all the same).
REDIRECT_CASES = [
    # id, status, method, body, token
    ("302 of the ad feed", 302, "get", None, b"tok-feed"),
    ("301 of an ad report", 301, "post", b'{"ad_id":1,"event_type":"click","platform":"windows"}',
     b"tok-report"),
    ("307 of a sign-in", 307, "post", SIGN_IN, b""),
]


@pytest.mark.parametrize("status,method,body,token", [c[1:] for c in REDIRECT_CASES],
                         ids=[c[0] for c in REDIRECT_CASES])
def test_redirect_to_another_origin_is_the_answer_and_sends_it_nothing(s, other, status, method,
                                                                       body, token):
    s.service.queue(PATH, status, REDIRECT_BODY,
                    headers={"Location": f"https://localhost:{other.port}/x"})
    assert send(s, method, body=body, token=token) == REDIRECT_BODY.encode()
    assert other.control.requests() == []
    assert len(s.service.requests()) == 1


def test_redirect_within_the_service_is_not_followed_either(s):
    s.service.queue(PATH, 307, REDIRECT_BODY, headers={"Location": "/api/elsewhere.php"})
    s.service.queue("/api/elsewhere.php", 200, '{"token":"after-a-redirect"}')
    assert send(s, "post", body=SIGN_IN, token=b"") == REDIRECT_BODY.encode()
    assert [r["path"] for r in s.service.requests()] == [PATH]


# ---- The time limit --------------------------------------------------------------------

LIMIT = 30
# Far above the limit with Wine's start and a loaded machine, far below the minutes that a
# request took without one.
GENEROUS = LIMIT + 45
LIMIT_CASES = [
    # id, method, path, queued answer (None: the connection is held), whole answer expected
    ("silent after connecting", "get", "/api/held.php", None, None),
    ("silent after the request", "post", "/api/silent.php", dict(delay=300), None),
    # A body declared longer than its first piece, whose chunk framing is plain body here.
    ("part of the body, then silence", "get", "/api/stops.php",
     dict(body="zz", chunks=[1], pause=300, headers={"Content-Length": "100"}), None),
    ("a byte every two seconds", "get", "/api/trickle.php",
     dict(body="x" * 60, chunks=[1] * 60, pause=2), None),
    ("a body without end", "get", "/api/endless.php",
     dict(body="y" * 4096, chunks=[4096], pause=0.02, endless=True), None),
    ("slow but within the limit", "get", "/api/slow.php",
     dict(body='{"ok":"in four pieces"}', chunks=[6, 6, 6], pause=2), b'{"ok":"in four pieces"}'),
]


@pytest.fixture(scope="module")
def limited(session):
    """Every case of LIMIT_CASES at once, as each waits for the limit: {id: (answer, seconds)}."""
    session.reset()
    runs, results = {}, {}
    for what, method, path, answer, _ in LIMIT_CASES:
        if answer is None:
            session.service.stall()
        else:
            session.service.queue(path, **answer)
        runs[what] = (start(session, method, path, body=b"{}", token=b"t"), time.monotonic())
        if answer is None:  # held before any other probe connects
            orvane_wine.wait_for(lambda: session.service.held() == 1, 30, 0.1, "a held connection")
    ended = {}
    while len(ended) < len(runs):
        for what, ((proc, _), started) in runs.items():
            if what not in ended and proc.poll() is not None:
                ended[what] = time.monotonic() - started
        assert time.monotonic() - min(t for _, t in runs.values()) < GENEROUS + 60
        time.sleep(0.1)
    for what, (run, _) in runs.items():
        results[what] = (finish(run), ended[what])
    print("time limit cases:", {k: (len(v[0]), round(v[1], 1)) for k, v in results.items()})
    return results


@pytest.mark.parametrize("what,expected", [(c[0], c[4]) for c in LIMIT_CASES],
                         ids=[c[0] for c in LIMIT_CASES])
def test_every_request_ends_within_the_time_limit_and_fails_past_it(limited, what, expected):
    answer, seconds = limited[what]
    assert seconds < GENEROUS
    if expected is None:
        assert answer == b""
        assert seconds > LIMIT - 5, "the limit is shorter than it should be"
    else:
        assert answer == expected


# ---- The user's proxy ------------------------------------------------------------------

INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
CONNECTIONS = INTERNET_SETTINGS + r"\Connections"
SETTINGS_VERSION, PROXY_TYPE_DIRECT, PROXY_TYPE_PROXY, PROXY_TYPE_AUTO_PROXY_URL = 0x46, 1, 2, 4


def connection_settings(server, bypass, script_url):
    """DefaultConnectionSettings as Windows' Settings write them."""
    def text(value):
        return struct.pack("<I", len(value)) + value.encode()
    flags = (PROXY_TYPE_DIRECT | (PROXY_TYPE_PROXY if server else 0)
             | (PROXY_TYPE_AUTO_PROXY_URL if script_url else 0))
    return (struct.pack("<III", SETTINGS_VERSION, 1, flags) + text(server) + text(bypass)
            + text(script_url) + bytes(32))


def reg(s, *args, check=True):
    with open(s.work / "reg.log", "ab") as log:
        subprocess.run(["wine", "reg", *args, "/f"], env=s.env, stdout=log, stderr=log,
                       stdin=subprocess.DEVNULL, timeout=120, check=check)


class ScriptHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = self.server.script.encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture
def user_proxy(s):
    """A CONNECT proxy, and a function that makes it the prefix's user's proxy, typed in or
    given by a setup script; the user's settings are taken back afterwards."""
    (s.work / "proxy.log").unlink(missing_ok=True)
    proxy = start_proxy(s.work / "proxy.log")
    scripts = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ScriptHandler)
    threading.Thread(target=scripts.serve_forever, daemon=True).start()

    def use(typed_in=True, script=None, bypass=""):
        """SCRIPT: what a setup script answers ("PROXY" for this proxy), or "missing" for a
        script address where nothing is served."""
        server = f"127.0.0.1:{proxy.port}"
        script_url = ""
        if script:
            scripts.script = ("function FindProxyForURL(url, host) { return \"%s\"; }"
                              % (f"PROXY {server}" if script == "PROXY" else script))
            port = scripts.server_address[1] if script != "missing" else CLOSED_PORT
            script_url = f"http://127.0.0.1:{port}/proxy.pac"
            reg(s, "add", INTERNET_SETTINGS, "/v", "AutoConfigURL", "/t", "REG_SZ", "/d",
                script_url)
        if typed_in:
            reg(s, "add", INTERNET_SETTINGS, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1")
            reg(s, "add", INTERNET_SETTINGS, "/v", "ProxyServer", "/t", "REG_SZ", "/d", server)
        if bypass:
            reg(s, "add", INTERNET_SETTINGS, "/v", "ProxyOverride", "/t", "REG_SZ", "/d", bypass)
        reg(s, "add", CONNECTIONS, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d",
            connection_settings(server if typed_in else "", bypass, script_url).hex())
        return proxy
    try:
        yield use
    finally:
        proxy.stop()
        scripts.shutdown()
        scripts.server_close()
        reg(s, "add", INTERNET_SETTINGS, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0")
        for key, name in ((CONNECTIONS, "DefaultConnectionSettings"),
                          (INTERNET_SETTINGS, "ProxyServer"), (INTERNET_SETTINGS, "ProxyOverride"),
                          (INTERNET_SETTINGS, "AutoConfigURL")):
            reg(s, "delete", key, "/v", name, check=False)


@pytest.mark.parametrize("method,body,token", [("get", None, b"tok-feed"), ("post", SIGN_IN, b"")],
                         ids=["ad feed", "sign-in"])
def test_requests_go_through_the_users_proxy(s, user_proxy, method, body, token):
    proxy = user_proxy()
    s.service.queue(PATH, 200, '{"ok":true}')
    assert send(s, method, body=body, token=token) == b'{"ok":true}'
    assert proxy.request_lines() == [f"CONNECT {e2e.SERVICE_HOST}:{e2e.SERVICE_PORT} HTTP/1.1"]
    entry = only_request(s)
    assert (entry["method"], entry["path"]) == (method.upper(), PATH)
    assert entry["body"] == (body or b"")
    assert headers_named(entry, "Authorization") == ([f"Bearer {token.decode()}"] if token else [])


PROXY_CASES = [
    # id, proxy typed in, setup script, addresses exempt, through the proxy
    ("typed in", True, None, "", True),
    ("from a setup script", False, "PROXY", "", True),
    ("a script that says direct, beside one typed in", True, "DIRECT", "", False),
    ("a script that cannot be fetched, beside one typed in", True, "missing", "", True),
    ("typed in, with the service exempt", True, None, e2e.SERVICE_HOST, False),
]


@pytest.mark.parametrize("typed_in,script,bypass,proxied", [c[1:] for c in PROXY_CASES],
                         ids=[c[0] for c in PROXY_CASES])
def test_the_proxy_is_the_one_the_users_settings_give_for_the_service(s, user_proxy, typed_in,
                                                                       script, bypass, proxied):
    proxy = user_proxy(typed_in, script, bypass)
    s.service.queue(PATH, 200, '{"ok":true}')
    assert send(s, "get", token=b"t") == b'{"ok":true}'
    assert proxy.request_lines() == ([f"CONNECT {e2e.SERVICE_HOST}:{e2e.SERVICE_PORT} HTTP/1.1"]
                                     if proxied else [])
