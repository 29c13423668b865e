"""A local RFC 3161 time-stamp server for the signing tests and for trying a release's
signing without the network: `openssl ts -reply` behind an HTTP handler, with a CA and a
time-stamping certificate of its own. It can also stand for a server that accepts a request
and never answers.

    python3 server.py FOLDER [PORT]   serves until interrupted; prints its URL and CA file
"""
import http.server
import subprocess
import sys
import threading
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
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    def log_message(self, *args):
        pass


class TimeStampServer(http.server.ThreadingHTTPServer):
    """Serves on 127.0.0.1 at a free port from start() to stop(); hangs=True takes each
    request and never answers it. answered counts the time stamps given."""
    daemon_threads = True

    def __init__(self, folder, hangs=False, port=0):
        super().__init__(("127.0.0.1", port), Handler)
        self.folder = Path(folder)
        self.ca = make_authority(self.folder)
        self.hangs = hangs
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
