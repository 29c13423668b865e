"""A local proxy that serves CONNECT only, for tests of a client behind the user's proxy: it
tunnels to ports of this machine's loopback and nowhere else, and logs each request line.

    connect_proxy.py --port PORT --log FILE     (PORT 0 picks a free port)

The line "proxy on 127.0.0.1:PORT" tells which port. From Python, start_proxy(log_path)
runs it and gives a handle with .port, .request_lines() and .stop().
"""
import argparse
import os
import re
import select
import signal
import socket
import socketserver
import subprocess
import sys
import threading
import time

MAX_HEAD = 65536
LOOPBACK = {"localhost", "127.0.0.1", "::1"}
IDLE_SECONDS = 300  # a tunnel with no traffic either way for this long is closed


def read_head(sock):
    head = b""
    while b"\r\n\r\n" not in head:
        piece = sock.recv(4096)
        if not piece or len(head) > MAX_HEAD:
            return None
        head += piece
    return head


def relay(a, b):
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], IDLE_SECONDS)
        if not readable:
            return
        for source in readable:
            data = source.recv(65536)
            if not data:
                return
            (b if source is a else a).sendall(data)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        head = read_head(self.request)
        if head is None:
            return
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(line + "\n")
        match = re.fullmatch(r"CONNECT \[?([^\]\s]+?)\]?:(\d+) HTTP/1\.[01]", line)
        if not match:
            self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, port = match.group(1), int(match.group(2))
        if host not in LOOPBACK:
            self.request.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection((host, port), timeout=10)
        except OSError:
            self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            upstream.settimeout(None)
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            try:
                relay(self.request, upstream)
            except OSError:
                pass


class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, log_path):
        self.log_path, self.log_lock = log_path, threading.Lock()
        super().__init__(("127.0.0.1", port), Handler)


def main(argv):
    parser = argparse.ArgumentParser(description="A CONNECT-only proxy to the loopback.")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--log", required=True, help="file that gets each request line")
    args = parser.parse_args(argv)
    server = ProxyServer(args.port, args.log)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    print("proxy on 127.0.0.1:%d" % server.server_address[1], flush=True)
    server.serve_forever()
    server.server_close()
    return 0


class ProxyHandle:
    def __init__(self, process, port, log_path):
        self.process, self.port, self.log_path = process, port, log_path

    def request_lines(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as log:
            return log.read().splitlines()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start_proxy(log_path, timeout=30):
    """Runs the proxy on a free port; its own output goes to LOG_PATH + ".out"."""
    out_path = str(log_path) + ".out"
    with open(out_path, "wb") as out:
        process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--port", "0",
                                    "--log", str(log_path)], stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=out)
    deadline = time.monotonic() + timeout
    while True:
        with open(out_path, errors="replace") as out:
            found = re.search(r"proxy on 127\.0\.0\.1:(\d+)", out.read())
        if found:
            return ProxyHandle(process, int(found.group(1)), str(log_path))
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            process.wait()
            raise RuntimeError("the proxy did not start; see " + out_path)
        time.sleep(0.05)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
