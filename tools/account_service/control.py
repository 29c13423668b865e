"""Test-side helpers for the local account service: start and stop it as a subprocess, and drive
its scripted mode through the control API. Standard library only.

    handle = start_service(0, certs_dir, 0, log_path)   # 0: any free port
    handle.control.queue("/api/auth.php", status=200, body='{"token":"t"}')
    ...
    handle.stop()
"""

import base64
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "server.py")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
DEMO_EMAIL = "demo@orvane.test"
DEMO_PASSWORD = "orvane-demo"
_OMIT = object()


class ControlError(RuntimeError):
    pass


class ServiceControl:
    def __init__(self, port, host="127.0.0.1", timeout=30):
        self.base = "http://%s:%d" % (host, port)
        self.timeout = timeout

    def _call(self, method, path, value=None):
        data = None if value is None else json.dumps(value).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=self.timeout) as answer:
                return json.loads(answer.read())
        except urllib.error.HTTPError as e:
            raise ControlError("%s %s: %s" % (method, path, e.read().decode(errors="replace")))

    def queue(self, path, status=200, body="", headers=None, chunks=None, cut_after=None,
              delay=None, drop=False, body_b64=None, pause=None, endless=False):
        """Queues one answer for PATH. BODY is text or bytes; PAUSE is the seconds between
        CHUNKS, which an ENDLESS answer sends again and again."""
        plan = {"path": path, "status": status}
        if body_b64 is not None:
            plan["body_b64"] = body_b64
        elif isinstance(body, (bytes, bytearray)):
            plan["body_b64"] = base64.b64encode(body).decode("ascii")
        else:
            plan["body"] = body
        for name, value in (("headers", headers), ("chunks", chunks), ("cut_after", cut_after),
                            ("delay", delay), ("pause", pause)):
            if value is not None:
                plan[name] = value
        for name, value in (("drop", drop), ("endless", endless)):
            if value:
                plan[name] = True
        return self._call("POST", "/queue", plan)

    def requests(self):
        """Every HTTPS request received, oldest first; each also has its body as bytes."""
        entries = self._call("GET", "/requests")
        for entry in entries:
            entry["body"] = base64.b64decode(entry["body_b64"])
        return entries

    def reset(self):
        return self._call("POST", "/reset", {})

    def stall(self, connections=1):
        """The next CONNECTIONS connections are accepted and then get not a word."""
        return self._call("POST", "/stall", {"connections": connections})

    def held(self):
        """How many connections have been held since the last reset."""
        return self._call("GET", "/stalled")["held"]

    def tls(self, name):
        return self._call("POST", "/tls", {"cert": name})

    def ads(self, ads=_OMIT, frequency_seconds=_OMIT):
        """Replaces the feed's members; a member left out is missing from the feed."""
        value = {}
        if ads is not _OMIT:
            value["ads"] = ads
        if frequency_seconds is not _OMIT:
            value["frequency_seconds"] = frequency_seconds
        return self._call("POST", "/ads", value)

    def token(self, email=DEMO_EMAIL):
        return self._call("POST", "/token", {"email": email})["token"]

    def events(self):
        return self._call("GET", "/events")


class ServiceHandle:
    def __init__(self, process, log_path, own_log, port, control_port):
        self.process = process
        self.log_path = log_path
        self._own_log = own_log
        self.port = port
        self.control_port = control_port
        self.control = ServiceControl(control_port) if control_port is not None else None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self._own_log:
            os.unlink(self.log_path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def _read(path):
    with open(path, errors="replace") as f:
        return f.read()


def _accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def start_service(port, certs_dir, control_port=None, log_path=None, db=None, timeout=30):
    """Starts server.py and waits until it accepts connections. Port 0 means any free port;
    the handle's .port and .control_port tell the ports in use. Output goes to LOG_PATH
    (a temporary file when None)."""
    own_log = log_path is None
    if own_log:
        fd, log_path = tempfile.mkstemp(prefix="account-service-", suffix=".log")
        os.close(fd)
    command = [PYTHON, SERVER, "--port", str(port), "--certs", certs_dir]
    if control_port is not None:
        command += ["--control-port", str(control_port)]
    if db is not None:
        command += ["--db", db]
    with open(log_path, "wb") as log:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    deadline = time.monotonic() + timeout
    while True:
        text = _read(log_path)
        if "demo account:" in text:  # printed once every port is bound
            break
        if process.poll() is not None or time.monotonic() > deadline:
            if process.poll() is None:
                process.kill()
                process.wait()
            raise RuntimeError("account service did not start (exit %s); log %s:\n%s"
                               % (process.returncode, log_path, text))
        time.sleep(0.05)
    port = int(re.search(r"listening on https://localhost:(\d+)", text).group(1))
    found = re.search(r"control on http://127\.0\.0\.1:(\d+)", text)
    handle = ServiceHandle(process, log_path, own_log, port, int(found.group(1)) if found else None)
    if not _accepts(port):
        handle.stop()
        raise RuntimeError("account service does not accept connections on port %d" % port)
    return handle
