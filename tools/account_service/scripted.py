"""Scripted mode: queued answers, the log of received requests, and the plain-HTTP control API
through which tests drive both."""

import base64
import binascii
import collections
import json
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
import socketserver

TLS_NAMES = ("server", "wronghost", "untrusted")
MAX_CONTROL_BODY = 64 * 1024 * 1024
MAX_DELAY = 300
CHUNK_PAUSE_SECONDS = 0.05


class Script:
    def __init__(self):
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        with self._lock:
            self._queues = collections.defaultdict(collections.deque)
            self._log = []
            self.tls_name = "server"
            self._stalls = 0
            self.held = 0

    def record(self, entry):
        with self._lock:
            self._log.append(entry)

    def requests(self):
        with self._lock:
            return list(self._log)

    def queue(self, path, answer):
        with self._lock:
            self._queues[path].append(answer)

    def stall(self, connections):
        with self._lock:
            self._stalls += connections

    def take_stall(self):
        """True for a connection to hold without a word: one of those /stall asked for."""
        with self._lock:
            if not self._stalls:
                return False
            self._stalls -= 1
            self.held += 1
            return True

    def take(self, path):
        with self._lock:
            pending = self._queues.get(path)
            return pending.popleft() if pending else None


def parse_answer(plan):
    """Checks a queued answer from the control API; returns (path, answer) or raises ValueError."""
    if not isinstance(plan, dict):
        raise ValueError("expected a JSON object")
    path = plan.get("path")
    if not isinstance(path, str) or not path.startswith("/"):
        raise ValueError("path must be a string starting with /")
    status = plan.get("status", 200)
    if type(status) is not int or not 100 <= status <= 999:
        raise ValueError("status must be a number from 100 to 999")
    if "body_b64" in plan:
        try:
            body = base64.b64decode(plan["body_b64"], validate=True)
        except (TypeError, binascii.Error):
            raise ValueError("body_b64 is not base64") from None
    else:
        body = plan.get("body", "")
        if not isinstance(body, str):
            raise ValueError("body must be a string")
        body = body.encode("utf-8", "surrogatepass")
    headers = plan.get("headers", {})
    if not isinstance(headers, dict) or not all(isinstance(v, str) for v in headers.values()):
        raise ValueError("headers must map names to strings")
    if any(c in "\r\n" for item in headers.items() for c in "".join(item)):
        raise ValueError("headers must not contain line breaks")
    chunks = plan.get("chunks")
    if chunks is not None and (not isinstance(chunks, list) or not chunks
                               or any(type(n) is not int or n < 1 for n in chunks)):
        raise ValueError("chunks must be a list of sizes of 1 or more")
    cut_after = plan.get("cut_after")
    if cut_after is not None and (type(cut_after) is not int or not 0 <= cut_after <= len(body)):
        raise ValueError("cut_after must be a number of bytes within the body")
    delay = plan.get("delay", 0)
    if type(delay) not in (int, float) or not 0 <= delay <= MAX_DELAY:
        raise ValueError("delay must be a number of seconds from 0 to %d" % MAX_DELAY)
    drop = plan.get("drop", False)
    if not isinstance(drop, bool):
        raise ValueError("drop must be true or false")
    pause = plan.get("pause", CHUNK_PAUSE_SECONDS)
    if type(pause) not in (int, float) or not 0 <= pause <= MAX_DELAY:
        raise ValueError("pause must be a number of seconds from 0 to %d" % MAX_DELAY)
    endless = plan.get("endless", False)
    if not isinstance(endless, bool) or (endless and (not chunks or cut_after is not None)):
        raise ValueError("endless must be true or false, and true only with chunks and no cut")
    return path, {"status": status, "body": body, "headers": list(headers.items()),
                  "chunks": chunks, "cut_after": cut_after, "delay": delay, "drop": drop,
                  "pause": pause, "endless": endless}


def origin_form(target):
    """The path and query of a request target; an absolute-form target, which a client that
    talks through a proxy may send even inside a tunnel, loses its scheme and host."""
    if target.startswith(("http://", "https://")):
        parts = urllib.parse.urlsplit(target)
        return (parts.path or "/") + ("?" + parts.query if parts.query else "")
    return target


def request_entry(method, target, version, headers, body):
    return {"method": method, "path": origin_form(target).split("?", 1)[0], "target": target,
            "version": version, "headers": [[name, value] for name, value in headers],
            "body_b64": base64.b64encode(body).decode("ascii"), "time": time.time()}


class ControlHandler(BaseHTTPRequestHandler):
    server_version = "OrvaneControl/1.0"

    def log_message(self, fmt, *args):
        if not self.server.service.quiet:
            super().log_message(fmt, *args)

    def do_GET(self):
        self.route()

    def do_POST(self):
        self.route()

    def route(self):
        action = ROUTES.get((self.command, self.path))
        if action is None:
            return self.answer(404, {"error": "no such control: %s %s" % (self.command, self.path)})
        length = self.headers.get("Content-Length", "0")
        if not length.isdigit() or int(length) > MAX_CONTROL_BODY:
            return self.answer(400, {"error": "bad Content-Length"})
        raw = self.rfile.read(int(length))
        try:
            value = json.loads(raw.decode("utf-8")) if raw.strip() else {}
            if not isinstance(value, dict):
                raise ValueError("expected a JSON object")
            self.answer(200, action(self.server.service, value))
        except (ValueError, UnicodeDecodeError, RecursionError) as e:
            self.answer(400, {"error": str(e)})

    def answer(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def control_queue(service, value):
    path, answer = parse_answer(value)
    service.script.queue(path, answer)
    return {"ok": True}


def control_reset(service, value):
    service.script.reset()
    service.feed.restore()
    service.store.clear_events()
    return {"ok": True}


def control_tls(service, value):
    name = value.get("cert")
    if name not in TLS_NAMES:
        raise ValueError("cert must be one of " + ", ".join(TLS_NAMES))
    service.script.tls_name = name
    return {"ok": True}


def control_stall(service, value):
    connections = value.get("connections", 1)
    if type(connections) is not int or connections < 1:
        raise ValueError("connections must be a number of 1 or more")
    service.script.stall(connections)
    return {"ok": True}


def control_ads(service, value):
    service.feed.replace({k: value[k] for k in ("ads", "frequency_seconds") if k in value})
    return {"ok": True}


def control_token(service, value):
    email = value.get("email")
    account_id = service.store.account_id(email) if isinstance(email, str) else None
    if account_id is None:
        raise ValueError("no account for that email")
    return {"token": service.store.issue_token(account_id, "test", "Scripted test")}


ROUTES = {
    ("POST", "/queue"): control_queue,
    ("GET", "/requests"): lambda service, value: service.script.requests(),
    ("POST", "/reset"): control_reset,
    ("POST", "/tls"): control_tls,
    ("POST", "/stall"): control_stall,
    ("GET", "/stalled"): lambda service, value: {"held": service.script.held},
    ("POST", "/ads"): control_ads,
    ("POST", "/token"): control_token,
    ("GET", "/events"): lambda service, value: service.store.events(),
}


class ControlServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, service, port):
        self.service = service
        super().__init__(("127.0.0.1", port), ControlHandler)

    def server_bind(self):
        # HTTPServer.server_bind looks up the host's FQDN, which can stall without DNS.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = "localhost", self.server_address[1]
