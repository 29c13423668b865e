import json
import os
import signal
import socket
import ssl
import subprocess
import time

import pytest

import control
from helpers import read_to_end, status_of

LONG = b"x" * 70000


@pytest.mark.parametrize("request_bytes, status, is_json", [
    (b"GARBAGE\r\n\r\n", 400, False),
    (b"GET /api/ads_feed.php HTTP/9.9\r\n\r\n", 505, False),
    (b"GET /" + LONG + b" HTTP/1.1\r\n\r\n", 414, False),
    (b"GET /api/ads_feed.php HTTP/1.1\r\nX-Long: " + LONG + b"\r\n\r\n", 431, True),
    (b"GET /api/nothing.php HTTP/1.1\r\nConnection: close\r\n\r\n", 404, True),
    (b"GET /nothing.php HTTP/1.1\r\nConnection: close\r\n\r\n", 404, False),
    (b"GET //api/auth.php HTTP/1.1\r\nConnection: close\r\n\r\n", 404, False),
    (b"GET /api/auth.php HTTP/1.1\r\nConnection: close\r\n\r\n", 405, True),
    (b"BREW /api/ads_feed.php HTTP/1.1\r\nConnection: close\r\n\r\n", 405, True),
    (b"DELETE /terms.php HTTP/1.1\r\nConnection: close\r\n\r\n", 405, False),
    (b"POST /api/auth.php HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 413, True),
    (b"POST /api/auth.php HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400, True),
    (b"POST /api/auth.php HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", 400, True),
    (b"POST /api/auth.php HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400, True),
    (b"POST /api/auth.php HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501, True),
    (b"POST /api/auth.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n{}",
     400, True),
    (b"POST /api/auth.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, True),
    (b"POST /api/auth.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
     + b"100000\r\n" + b"x" * 0x100000 + b"\r\n1\r\nx\r\n0\r\n\r\n", 413, True),
    (b"POST /register.php HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 413, False),
    (b"POST /api/auth.php HTTP/1.1\r\nContent-Length: 4\r\nConnection: close\r\n\r\n\xff\xfe\xfd\xfc",
     400, True),
    (b"POST /api/auth.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
     b"2\r\n{\"\r\n3\r\n:1}\r\n0\r\n\r\n", 400, True),
])
def test_bad_input_gets_an_error_answer_and_service_goes_on(client, request_bytes, status, is_json):
    answer = client.raw(request_bytes)
    assert status_of(answer) == status
    head, _, body = answer.partition(b"\r\n\r\n")
    if is_json:
        assert b"Content-Type: application/json" in head
        assert json.loads(body)["error"]
    else:
        assert b"Content-Type: text/html" in head and b"<html" in body
    assert client.sign_in().status == 200


def test_chunked_request_body_is_read(client):
    body = b'{"email":"demo@orvane.test","password":"orvane-demo"}'
    request = (b"POST /api/auth.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close"
               b"\r\n\r\n%x\r\n%s\r\n%x\r\n%s\r\n0\r\n\r\n" % (10, body[:10], len(body) - 10, body[10:]))
    assert status_of(client.raw(request)) == 200


def test_keep_alive_connection_serves_several_requests(client):
    connection = client.connection()
    try:
        for _ in range(3):
            connection.request("GET", "/terms.php")
            answer = connection.getresponse()
            assert answer.status == 200 and answer.read()
    finally:
        connection.close()


def test_stalled_clients_do_not_hold_up_others(client, service):
    stalled = []
    try:
        stalled.append(socket.create_connection(("127.0.0.1", service.port)))  # never handshakes
        stalled.append(client.tls_socket())  # half a request
        stalled[-1].sendall(b"POST /api/auth.php HTTP/1.1\r\nContent-Length: 100\r\n\r\n{")
        plain = socket.create_connection(("127.0.0.1", service.port))
        plain.settimeout(20)
        plain.sendall(b"GET / HTTP/1.1\r\n\r\n")  # plain HTTP to the TLS port
        started = time.monotonic()
        read_to_end(plain, 20)
        assert time.monotonic() - started < 15  # closed by the service, not by our deadline
        plain.close()
        started = time.monotonic()
        assert client.sign_in().status == 200
        assert time.monotonic() - started < 5
    finally:
        for sock in stalled:
            sock.close()


def test_listens_on_ipv6_loopback_when_available(client, service):
    try:
        raw = socket.create_connection(("::1", service.port), timeout=10)
    except OSError:
        pytest.skip("no IPv6 loopback here")
    with client.context.wrap_socket(raw, server_hostname="localhost") as tls:
        tls.sendall(b"GET /api/ads_feed.php HTTP/1.1\r\nConnection: close\r\n\r\n")
        assert status_of(read_to_end(tls)) == 401


def test_prints_its_address_and_demo_account_then_exits_cleanly_on_sigterm(certs, tmp_path):
    log = str(tmp_path / "service.log")
    handle = control.start_service(0, certs, None, log)
    try:
        text = open(log).read()
        assert "listening on https://localhost:%d\n" % handle.port in text
        assert "demo account: demo@orvane.test / orvane-demo\n" in text
        handle.process.send_signal(signal.SIGTERM)
        assert handle.process.wait(10) == 0
    finally:
        handle.stop()


def test_accounts_persist_in_the_database_file(certs, tmp_path):
    db = str(tmp_path / "accounts.db")
    fields = b"email=kept%40example.org&password=persisted&confirm=persisted"
    context = ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))

    def post(port, path, body, content_type):
        with socket.create_connection(("localhost", port), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname="localhost") as tls:
                tls.sendall(b"POST %s HTTP/1.1\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
                            b"Connection: close\r\n\r\n%s" % (path, content_type, len(body), body))
                return status_of(read_to_end(tls))

    sign_in = b'{"email":"kept@example.org","password":"persisted"}'
    with control.start_service(0, certs, None, str(tmp_path / "1.log"), db=db) as first:
        assert post(first.port, b"/register.php", fields, b"application/x-www-form-urlencoded") == 200
    with control.start_service(0, certs, None, str(tmp_path / "2.log"), db=db) as second:
        assert post(second.port, b"/api/auth.php", sign_in, b"application/json") == 200


def test_make_certs_keeps_existing_files(certs):
    before = {name: open(os.path.join(certs, name), "rb").read() for name in os.listdir(certs)}
    subprocess.run(["/usr/bin/python3", os.path.join(control.HERE, "make_certs.py"), certs],
                   check=True)
    after = {name: open(os.path.join(certs, name), "rb").read() for name in os.listdir(certs)}
    assert after == before


@pytest.mark.parametrize("name, issuer, extensions", [
    ("ca", "Orvane Test CA", ["CA:TRUE", "Certificate Sign"]),
    ("untrusted-ca", "Untrusted Test CA", ["CA:TRUE", "Certificate Sign"]),
    ("server", "Orvane Test CA", ["CA:FALSE", "TLS Web Server Authentication", "DNS:localhost"]),
    ("wronghost", "Orvane Test CA",
     ["CA:FALSE", "TLS Web Server Authentication", "DNS:wrong.invalid"]),
    ("untrusted", "Untrusted Test CA",
     ["CA:FALSE", "TLS Web Server Authentication", "DNS:localhost"]),
])
def test_certificates_carry_what_windows_chain_checks_need(certs, name, issuer, extensions):
    text = subprocess.run(["openssl", "x509", "-noout", "-text", "-in",
                           os.path.join(certs, name + ".pem")],
                          check=True, capture_output=True, text=True).stdout
    assert "Issuer: CN = " + issuer in text
    for extension in extensions:
        assert extension in text
    assert "IP Address" not in text
    assert subprocess.run(["openssl", "x509", "-checkend", "86400", "-noout", "-in",
                           os.path.join(certs, name + ".pem")]).returncode == 0
