"""One HTTPS connection: reads each request, logs it, and answers from the script queue or from
the endpoints."""

import itertools
import sys
import time
import traceback
from http.server import BaseHTTPRequestHandler

import api
import pages
from messages import Request, api_error, page_error
from scripted import MAX_DELAY, origin_form, request_entry

MAX_BODY = 1024 * 1024
MAX_LINE = 65536

ROUTES = {
    "/api/auth.php": {"POST": api.sign_in},
    "/api/ads_feed.php": {"GET": api.ads_feed},
    "/api/ad_event.php": {"POST": api.ad_event},
    "/register.php": {"GET": pages.register_get, "POST": pages.register_post},
    "/dashboard.php": {"GET": pages.dashboard_get, "POST": pages.dashboard_post},
    "/terms.php": {"GET": pages.terms},
    "/privacy.php": {"GET": pages.privacy},
}


class BadBody(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status = status


def error_reply(path, status, text, headers=()):
    if path.startswith("/api/"):
        return api_error(status, text, headers)
    return page_error(status, text, headers)


class ServiceHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OrvaneAccount/1.0"
    timeout = 30  # an idle or stalled client frees its thread after this long
    disable_nagle_algorithm = True  # so that scripted chunks leave as separate segments

    def version_string(self):
        return self.server_version

    def setup(self):
        super().setup()
        # The handshake runs here, in the connection's own thread, under the timeout above,
        # so a client that never completes it cannot hold up the accept loop.
        self.connection.do_handshake()

    def log_message(self, fmt, *args):
        if not self.server.service.quiet:
            super().log_message(fmt, *args)

    def handle_one_request(self):
        self.path = ""
        try:
            self.raw_requestline = self.rfile.readline(MAX_LINE + 1)
        except OSError:
            self.close_connection = True
            return
        if not self.raw_requestline:
            self.close_connection = True
            return
        if len(self.raw_requestline) > MAX_LINE:
            self.requestline, self.request_version, self.command, self.path = "", "HTTP/1.1", "", ""
            self.send_error(414)
            return
        if not self.parse_request():
            return
        self.serve()
        self.wfile.flush()

    def serve(self):
        service = self.server.service
        # parse_request rewrites a target that starts with "//"; the log wants it as sent.
        target = self.requestline.split()[1]
        path = origin_form(target).split("?", 1)[0]
        headers = self.headers.items()
        try:
            body, problem = self.read_body(), None
        except BadBody as e:
            body, problem = b"", error_reply(path, e.status, str(e))
            self.close_connection = True
        except OSError:
            self.close_connection = True
            return
        service.script.record(request_entry(self.command, target, self.request_version,
                                            headers, body))
        scripted = service.script.take(path)
        if scripted is not None:
            self.send_scripted(scripted)
        else:
            self.send_reply(problem or self.route(path, target, body, headers))

    def read_body(self):
        lengths = self.headers.get_all("Content-Length") or []
        coding = self.headers.get("Transfer-Encoding")
        if coding is not None:
            if lengths:
                raise BadBody(400, "Content-Length and Transfer-Encoding cannot go together.")
            if coding.strip().lower() != "chunked":
                raise BadBody(501, "Only the chunked transfer coding is understood.")
            return self.read_chunked_body()
        if not lengths:
            return b""
        if len(set(lengths)) > 1 or not lengths[0].strip().isdigit() or not lengths[0].isascii():
            raise BadBody(400, "The Content-Length header is not valid.")
        length = int(lengths[0])
        if length > MAX_BODY:
            raise BadBody(413, "The request body is too large.")
        body = self.rfile.read(length)
        if len(body) < length:
            raise OSError("connection ended inside the body")
        return body

    def read_chunked_body(self):
        parts, total = [], 0
        while True:
            line = self.rfile.readline(MAX_LINE)
            try:
                size = int(line.split(b";", 1)[0].strip(), 16)
            except ValueError:
                raise BadBody(400, "The chunked body is not valid.") from None
            if size < 0:
                raise BadBody(400, "The chunked body is not valid.")
            if size == 0:
                break
            total += size
            if total > MAX_BODY:
                raise BadBody(413, "The request body is too large.")
            parts.append(self.rfile.read(size))
            if self.rfile.read(2) != b"\r\n":
                raise BadBody(400, "The chunked body is not valid.")
        while self.rfile.readline(MAX_LINE) not in (b"\r\n", b"\n", b""):
            pass  # trailer fields are not used
        return b"".join(parts)

    def route(self, path, target, body, headers):
        methods = ROUTES.get(path)
        if methods is None:
            return error_reply(path, 404, "There is nothing at this address.")
        method = "GET" if self.command == "HEAD" else self.command
        endpoint = methods.get(method)
        if endpoint is None:
            allow = ", ".join(sorted(methods) + (["HEAD"] if "GET" in methods else []))
            return error_reply(path, 405, "This address does not accept %s." % self.command,
                               [("Allow", allow)])
        request = Request(self.command, path, target.partition("?")[2], headers, body)
        try:
            return endpoint(self.server.service, request)
        except Exception:
            traceback.print_exc(file=sys.stderr)
            self.close_connection = True
            return error_reply(path, 500, "Something went wrong on our side.")

    def send_reply(self, reply):
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        self.send_header("Content-Length", str(len(reply.body)))
        for name, value in reply.headers:
            self.send_header(name, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(reply.body)

    def send_error(self, code, message=None, explain=None):
        # Called by parse_request for a bad request line or header block; answers in the
        # same form as every other error of the path.
        self.close_connection = True
        if self.request_version == "HTTP/0.9":
            self.request_version = "HTTP/1.0"  # so that the status line goes out
        text = message or self.responses.get(code, ("Error",))[0]
        self.send_reply(error_reply(getattr(self, "path", "") or "", code, text))

    def send_scripted(self, answer):
        if answer["delay"]:
            time.sleep(answer["delay"])
        if answer["drop"]:
            self.close_connection = True
            return
        body, cut, chunks = answer["body"], answer["cut_after"], answer["chunks"]
        given = {name.lower() for name, _ in answer["headers"]}
        self.send_response(answer["status"])
        for name, value in answer["headers"]:
            self.send_header(name, value)
        if "content-type" not in given:
            self.send_header("Content-Type", "application/json")
        if not given & {"content-length", "transfer-encoding"}:
            if chunks:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(len(body)))
        if cut is not None:
            self.close_connection = True
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return
        payload = body if cut is None else body[:cut]
        if chunks:
            self.send_chunks(payload, chunks, cut is None, answer["pause"], answer["endless"])
        else:
            self.wfile.write(payload)

    def send_chunks(self, payload, sizes, final, pause, endless):
        """The pieces with a pause before each but the first; an endless answer sends them
        again and again until the client goes or MAX_DELAY has passed."""
        pieces, offset = [], 0
        for size in sizes:
            if offset >= len(payload):
                break
            pieces.append(payload[offset:offset + size])
            offset += size
        if offset < len(payload):
            pieces.append(payload[offset:])
        stop = time.monotonic() + MAX_DELAY
        for i, piece in enumerate(itertools.cycle(pieces) if endless else pieces):
            if i:
                time.sleep(pause)
            if endless and time.monotonic() > stop:
                break
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
        if final:
            self.wfile.write(b"0\r\n\r\n")
