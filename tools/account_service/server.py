"""The local account service: the real HTTPS API and pages on localhost, for tests and for
running the browser without the production service.

    server.py --port PORT --certs DIR [--db FILE] [--control-port CPORT] [--quiet]

PORT 0 picks a free port; the line "listening on https://localhost:PORT" tells which.
"""

import argparse
import os
import signal
import socket
import socketserver
import ssl
import sys
import threading
from dataclasses import dataclass
from http.server import ThreadingHTTPServer

import make_certs
from accounts import DEMO_EMAIL, DEMO_PASSWORD, AccountStore
from api import AdFeed
from https_handler import ServiceHandler
from scripted import MAX_DELAY, TLS_NAMES, ControlServer, Script


@dataclass
class Service:
    store: AccountStore
    feed: AdFeed
    script: Script
    contexts: dict  # certificate name -> server SSLContext
    quiet: bool


def tls_contexts(certs_dir):
    if not all(os.path.exists(os.path.join(certs_dir, name + ext))
               for name in TLS_NAMES for ext in (".pem", ".key")):
        make_certs.make_certs(certs_dir)
    contexts = {}
    for name in TLS_NAMES:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(os.path.join(certs_dir, name + ".pem"),
                                os.path.join(certs_dir, name + ".key"))
        contexts[name] = context
    return contexts


def hold_silent(sock):
    """Keeps an accepted connection open without a word, not even a TLS handshake, until
    the client gives up or MAX_DELAY has passed."""
    sock.settimeout(MAX_DELAY)
    try:
        while sock.recv(4096):
            pass
    except OSError:
        pass
    finally:
        sock.close()


class HttpsServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, service, family, address):
        self.service = service
        self.address_family = family
        super().__init__(address, ServiceHandler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        # HTTPServer.server_bind looks up the host's FQDN, which can stall without DNS.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = "localhost", self.server_address[1]

    def get_request(self):
        # Each connection gets the certificate selected when it is accepted.
        sock, address = self.socket.accept()
        if self.service.script.take_stall():
            threading.Thread(target=hold_silent, args=(sock,), daemon=True).start()
            raise OSError("connection held without a word")  # serve_forever goes on
        context = self.service.contexts[self.service.script.tls_name]
        return context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        # Failed handshakes, resets and timeouts are the client's business; anything else is ours.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


def bind_servers(service, port):
    """Binds 127.0.0.1 and, when possible, ::1 (Wine may try ::1 first for localhost)."""
    servers = [HttpsServer(service, socket.AF_INET, ("127.0.0.1", port))]
    port = servers[0].server_address[1]
    if socket.has_ipv6:
        try:
            servers.append(HttpsServer(service, socket.AF_INET6, ("::1", port)))
        except OSError as e:
            if not service.quiet:
                print("not serving on [::1]:%d: %s" % (port, e), file=sys.stderr)
    return servers, port


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Local account service over HTTPS.")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--certs", required=True, help="directory made by make_certs.py")
    parser.add_argument("--db", default=":memory:", help="SQLite file (default: in memory)")
    parser.add_argument("--control-port", type=int, help="turns on the scripted mode")
    parser.add_argument("--quiet", action="store_true", help="no request log on stderr")
    return parser.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    try:
        contexts = tls_contexts(args.certs)
        service = Service(AccountStore(args.db), AdFeed(), Script(), contexts, args.quiet)
        servers, port = bind_servers(service, args.port)
        control = ControlServer(service, args.control_port) if args.control_port is not None else None
    except Exception as e:
        print("account service cannot start: %s" % e, file=sys.stderr)
        return 1

    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    running = servers + ([control] if control else [])
    for server in running:
        threading.Thread(target=server.serve_forever, daemon=True).start()

    print("listening on https://localhost:%d" % port)
    if control:
        print("control on http://127.0.0.1:%d" % control.server_address[1])
    print("demo account: %s / %s" % (DEMO_EMAIL, DEMO_PASSWORD), flush=True)
    while not stop.wait(0.5):
        pass
    for server in running:
        server.shutdown()
        server.server_close()
    service.store.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
