"""A client that talks to the service over real TLS, verifying its certificate against the test CA."""

import http.client
import json
import socket
import ssl
import time
from dataclasses import dataclass

DEMO_EMAIL = "demo@orvane.test"
DEMO_PASSWORD = "orvane-demo"


@dataclass
class Answer:
    status: int
    headers: http.client.HTTPMessage
    body: bytes

    def json(self):
        return json.loads(self.body)


class Client:
    def __init__(self, port, cafile):
        self.port = port
        self.context = ssl.create_default_context(cafile=cafile)

    def connection(self, timeout=10):
        return http.client.HTTPSConnection("localhost", self.port, context=self.context,
                                           timeout=timeout)

    def request(self, method, path, body=None, headers=None):
        connection = self.connection()
        try:
            connection.request(method, path, body=body, headers=headers or {})
            answer = connection.getresponse()
            return Answer(answer.status, answer.headers, answer.read())
        finally:
            connection.close()

    def api(self, method, path, value=None, token=None):
        """Sends VALUE (JSON-encoded unless bytes) the way the browser does."""
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        body = value if isinstance(value, bytes) or value is None else json.dumps(value).encode()
        if method == "POST" and body is None:
            body = b""
        return self.request(method, path, body, headers)

    def sign_in(self, email=DEMO_EMAIL, password=DEMO_PASSWORD):
        return self.api("POST", "/api/auth.php", {"email": email, "password": password,
                                                  "device_id": "windows-desktop",
                                                  "device_name": "Windows Desktop"})

    def token(self, email=DEMO_EMAIL, password=DEMO_PASSWORD):
        return self.sign_in(email, password).json()["token"]

    def form(self, path, fields):
        from urllib.parse import urlencode
        return self.request("POST", path, urlencode(fields).encode(),
                            {"Content-Type": "application/x-www-form-urlencoded"})

    def tls_socket(self, timeout=10):
        raw = socket.create_connection(("localhost", self.port), timeout=timeout)
        return self.context.wrap_socket(raw, server_hostname="localhost")

    def raw(self, data, timeout=10):
        """Sends DATA on a fresh TLS connection; returns everything read until the server closes."""
        with self.tls_socket(timeout) as sock:
            sock.sendall(data)
            return read_to_end(sock, timeout)


def read_to_end(sock, timeout=10):
    received, deadline = b"", time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            piece = sock.recv(65536)
        except (ssl.SSLError, ConnectionResetError):
            break
        if not piece:
            break
        received += piece
    return received


def status_of(raw_answer):
    return int(raw_answer.split(b" ", 2)[1])
