"""A local RFC 3161 time-stamp server for the signing tests and for trying a release's
signing without the network: `openssl ts -reply` behind an HTTP handler, with a CA and a
time-stamping certificate of its own. It can also stand for a server that accepts a request
and never answers, and for one whose clock is ahead, which vouches for a later time than now.

    python3 server.py FOLDER [PORT]   serves until interrupted; prints its URL and CA file
"""
import http.server
import subprocess
import sys
import tempfile
import threading
from datetime import datetime, timedelta
from pathlib import Path

CONFIG = """\
[ tsa ]
default_tsa = local
[ local ]
serial = {folder}/serial
crypto_device = builtin
signer_cert = {folder}/tsa.pem
certs = {folder}/ca.pem
signer_key = {folder}/tsa-key.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def openssl(*args):
    subprocess.run(["openssl", *map(str, args)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make_authority(folder):
    """A CA and a time-stamping certificate it issued, in folder; returns the CA's file."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    ca, tsa = folder / "ca.pem", folder / "tsa.pem"
    if not ca.exists():
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                "-subj", "/CN=Throwaway Time-Stamp CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                "-keyout", folder / "ca-key.pem", "-out", ca)
        openssl("req", "-newkey", "rsa:2048", "-nodes",
                "-subj", "/CN=Throwaway Time-Stamp Authority",
                "-keyout", folder / "tsa-key.pem", "-out", folder / "tsa.csr")
        (folder / "tsa.ext").write_text("basicConstraints=CA:FALSE\n"
                                        "keyUsage=critical,digitalSignature\n"
                                        "extendedKeyUsage=critical,timeStamping\n")
        openssl("x509", "-req", "-in", folder / "tsa.csr", "-CA", ca,
                "-CAkey", folder / "ca-key.pem", "-CAcreateserial", "-days", "30",
                "-extfile", folder / "tsa.ext", "-out", tsa)
        (folder / "serial").write_text("01\n")
        (folder / "tsa.cnf").write_text(CONFIG.format(folder=folder))
    return ca


def dated_ahead(reply, folder, ahead):
    """reply, a time-stamp response of openssl ts, signed anew by the authority in folder
    with its time ahead seconds later."""
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        (work / "reply.tsr").write_bytes(reply)
        openssl("ts", "-reply", "-in", work / "reply.tsr", "-token_out", "-out", work / "token")
        openssl("cms", "-verify", "-noverify", "-inform", "DER", "-in", work / "token",
                "-out", work / "info")
        info = (work / "info").read_bytes()
        # GeneralizedTime, 15 bytes, "YYYYMMDDHHMMSSZ": the same length at any later time.
        at = info.index(b"\x18\x0f") + 2
        then = datetime.strptime(info[at:at + 14].decode(), "%Y%m%d%H%M%S")
        later = (then + timedelta(seconds=ahead)).strftime("%Y%m%d%H%M%S").encode()
        (work / "info").write_bytes(info[:at] + later + info[at + 14:])
        openssl("cms", "-sign", "-binary", "-nodetach", "-cades", "-md", "sha256",
                "-econtent_type", "1.2.840.113549.1.9.16.1.4", "-in", work / "info",
                "-signer", folder / "tsa.pem", "-inkey", folder / "tsa-key.pem",
                "-certfile", folder / "ca.pem", "-outform", "DER", "-out", work / "token")
        token = (work / "token").read_bytes()
    status = b"\x30\x03\x02\x01\x00"
    return _sequence(status + token)


def _sequence(content):
    length = len(content)
    encoded = bytes([length]) if length < 0x80 else \
        bytes([0x80 | (length.bit_length() + 7) // 8]) + length.to_bytes(
            (length.bit_length() + 7) // 8, "big")
    return b"\x30" + encoded + content


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.server.hangs:
            self.server.stopped.wait()
            return
        with self.server.lock:
            reply = subprocess.run(
                ["openssl", "ts", "-reply", "-config", str(self.server.folder / "tsa.cnf"),
                 "-queryfile", "/dev/stdin", "-out", "/dev/stdout"],
                input=query, capture_output=True)
        self.server.answered += 1
        if reply.returncode != 0:
            self.send_error(500, reply.stderr.decode(errors="replace"))
            return
        answer = reply.stdout
        if self.server.ahead:
            answer = dated_ahead(answer, self.server.folder, self.server.ahead)
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


class TimeStampServer(http.server.ThreadingHTTPServer):
    """Serves on 127.0.0.1 at a free port from start() to stop(); hangs=True takes each
    request and never answers it; ahead, in seconds, dates each time stamp that much later
    than now. answered counts the time stamps given."""
    daemon_threads = True

    def __init__(self, folder, hangs=False, port=0, ahead=0):
        super().__init__(("127.0.0.1", port), Handler)
        self.folder = Path(folder)
        self.ca = make_authority(self.folder)
        self.hangs = hangs
        self.ahead = ahead
        self.answered = 0
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}/"

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.stopped.set()
        self.shutdown()
        self.server_close()
        self.thread.join()


if __name__ == "__main__":
    server = TimeStampServer(sys.argv[1], port=int(sys.argv[2]) if len(sys.argv) > 2 else 0)
    print(f"{server.url}\nCA: {server.ca}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
