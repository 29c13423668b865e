"""The end-to-end harness: the real OrvaneBrowser.exe under Xvfb and Wine, with the local
account service, driven from a second process the way a user would drive it.

One Session per pytest run: an Xvfb display, a Wine prefix of its own (the test CA trusted in
its Root store only, unmanaged windows, a recorder in place of the host's browser), and the
account service in scripted mode on the port the Windows tree was built for. Everything it
starts is stopped again, and `wineserver -k` is run for its own prefix only.
"""
import getpass
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "account_service"))

WIN_BUILD = Path(os.environ.get("ORVANE_WIN_BUILD", ROOT / "build" / "win"))
SERVICE_HOST = os.environ.get("ORVANE_SERVICE_HOST", "localhost")
SERVICE_PORT = int(os.environ.get("ORVANE_SERVICE_PORT", "47443"))
SEARCH_HOST = os.environ.get("ORVANE_SEARCH_HOST", "www.google.com")
EXE = WIN_BUILD / "app" / "OrvaneBrowser.exe"
DRIVER_EXE = WIN_BUILD / "tools" / "driver" / "driver.exe"
TRUST_CA_EXE = WIN_BUILD / "tools" / "trust_ca" / "trust_ca.exe"

MAIN_CLASS = "OrvaneBrowserWindow"
LOGIN_CLASS = "OrvaneBrowserLoginWindow"
STANDIN_PAGE_CLASS = "OrvaneStandinPage"

# Window messages and show commands used by the tests.
WM_CLOSE, WM_TIMER, WM_COMMAND, WM_SYSCOMMAND = 0x0010, 0x0113, 0x0111, 0x0112
SC_CLOSE = 0xF060
SW_SHOWMINNOACTIVE, SW_SHOWDEFAULT = 7, 10


def service_url(path):
    port = "" if SERVICE_PORT == 443 else f":{SERVICE_PORT}"
    return f"https://{SERVICE_HOST}{port}{path}"


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=10.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def wine_env(prefix, display=None):
    """The environment of Wine programs in one of our prefixes: quiet, with no Mono or Gecko
    prompts, and on the given X display."""
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    if display:
        env.update(DISPLAY=display, LC_ALL="C.UTF-8")
        env.pop("WAYLAND_DISPLAY", None)
    return env


def url_recorder(work, log_path):
    """A script for Wine's shell to run in place of the host's browser: it writes each address
    it is handed to log_path, a line each."""
    recorder = Path(work) / "record-url"
    recorder.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{log_path}"\n')
    recorder.chmod(0o755)
    return recorder


def prefix_user(prefix):
    """The profile folder of the prefix's one user."""
    return Path(prefix) / "drive_c" / "users" / getpass.getuser()


class Xvfb:
    def __init__(self, log_path):
        read_end, write_end = os.pipe()
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8", str(path)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Driver:
    """Runs tools/driver in the session's prefix and returns its JSON answer."""

    def __init__(self, session, exe=DRIVER_EXE):
        self.session, self.exe = session, exe

    def __call__(self, *args, timeout=60):
        out = self.session.work / "driver-out.json"
        out.unlink(missing_ok=True)
        subprocess.run(["wine", str(self.exe), "--out", self.session.winpath(out), *map(str, args)],
                       env=self.session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=timeout, check=True)
        return json.loads(out.read_text(encoding="utf-8"))

    def text_file(self, text):
        """An @file argument for a text that should not pass through a command line."""
        path = self.session.work / f"text-{time.monotonic_ns()}.txt"
        path.write_text(text, encoding="utf-8")
        return "@" + self.session.winpath(path)

    def find(self, cls, title="-", timeout_ms=0):
        return self(("find"), cls, title, timeout_ms)

    def children(self, hwnd):
        """The program's own child windows: the stand-in runtime's page is the runtime's."""
        return [c for c in self("children", hwnd) if c["class"] != STANDIN_PAGE_CLASS]

    def child(self, hwnd, cls=None, text=None, id=None):
        for c in self.children(hwnd):
            if (cls is None or c["class"].lower() == cls.lower()) and \
               (text is None or c["text"] == text) and (id is None or c["id"] == id):
                return c
        raise AssertionError(f"no child {cls} {text!r} {id} of {hwnd}")

    def message_boxes(self, timeout_ms=0):
        return self("msgboxes", timeout_ms)


class App:
    """One run of the program. Its exit code comes from wine, which passes it on."""

    def __init__(self, session, proc, exit_file=None):
        self.session, self.proc, self.exit_file = session, proc, exit_file

    def main_window(self, timeout=20):
        return self._window(MAIN_CLASS, timeout)

    def login_window(self, timeout=20):
        return self._window(LOGIN_CLASS, timeout)

    def _window(self, cls, timeout):
        def seen():
            if self.proc.poll() is not None:
                raise AssertionError(f"the program ended (code {self.proc.returncode}) before {cls} showed")
            w = self.session.driver.find(cls)
            return w if w and w["visible"] else None
        return wait_for(seen, timeout, 0.2, f"window {cls}")

    def wait_exit(self, timeout=20):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout}s")
        if self.exit_file is not None:
            return int(self.exit_file.read_text())
        return self.proc.returncode

    def running(self):
        return self.proc.poll() is None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Session:
    def __init__(self, work):
        self.work = Path(work)
        self.work.mkdir(parents=True, exist_ok=True)
        self.prefix = self.work / "prefix"
        self.shell_log_path = self.work / "shell-opened.txt"
        self.xvfb = self.service = None
        self.apps = []
        self.driver = Driver(self)

    # -- start and stop ----------------------------------------------------------------
    def start(self):
        self.xvfb = Xvfb(self.work / "xvfb.log")
        self.env = wine_env(self.prefix, self.xvfb.display)
        certs = self.work / "certs"
        subprocess.run([sys.executable, str(ROOT / "tools/account_service/make_certs.py"), str(certs)],
                       check=True, stdout=subprocess.DEVNULL)
        self.certs = certs
        recorder = url_recorder(self.work, self.shell_log_path)
        if self.prefix.exists():
            shutil.rmtree(self.prefix)
        subprocess.run([str(ROOT / "tests/wine/make-prefix"), str(self.prefix), str(certs / "ca.der"),
                        str(TRUST_CA_EXE), str(recorder)], env=self.env, check=True, timeout=300)
        from control import ServiceControl, start_service
        self.control_port = free_port()
        self.service_proc = start_service(SERVICE_PORT, str(certs), self.control_port,
                                          str(self.work / "service.log"))
        self.service = ServiceControl(self.control_port)
        return self

    def stop(self):
        for app in self.apps:
            app.kill()
        if getattr(self, "env", None):
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        if getattr(self, "service_proc", None):
            self.service_proc.stop()
        if self.xvfb:
            self.xvfb.stop()

    # -- between tests ----------------------------------------------------------------
    def reset(self):
        for app in self.apps:
            app.kill()
        self.apps.clear()
        # A program started through the driver outlives the driver's kill: end whatever
        # still owns one of the program's windows.
        self.driver("terminate", MAIN_CLASS, LOGIN_CLASS, "#32770")
        self.service.reset()
        self.shell_log_path.unlink(missing_ok=True)
        self.token_path.unlink(missing_ok=True)

    # -- paths ------------------------------------------------------------------------
    def winpath(self, path):
        """The Windows name of a host path (Wine maps / to Z:)."""
        return "Z:" + str(Path(path).resolve()).replace("/", "\\")

    @property
    def appdata(self):
        return prefix_user(self.prefix) / "AppData" / "Roaming"

    @property
    def token_path(self):
        return self.appdata / "OrvaneBrowser" / "token.txt"

    # -- the program ------------------------------------------------------------------
    def write_token(self, data):
        """A token file in the clear, as a user might have written it."""
        self.token_path.parent.mkdir(parents=True, exist_ok=True)
        self.token_path.write_bytes(data if isinstance(data, bytes) else data.encode())

    def save_protected_token(self, token):
        """A token file as the program writes it: protected for this prefix's user."""
        clear = self.work / "clear-token.bin"
        clear.write_bytes(token.encode() if isinstance(token, str) else token)
        self.token_path.parent.mkdir(parents=True, exist_ok=True)
        assert self.driver("protect", self.winpath(clear), self.winpath(self.token_path)) is True
        clear.unlink()

    def read_token(self):
        """The token as the program would load it, through the data protection."""
        out = self.work / "unprotected.bin"
        out.unlink(missing_ok=True)
        if self.driver("unprotect", self.winpath(self.token_path), self.winpath(out)) is not True:
            return None
        return out.read_bytes()

    def launch(self, *args, exe=EXE, show=None, extra_env=None, cwd=None):
        env = dict(self.env, **(extra_env or {}))
        log = open(self.work / "app.log", "ab")
        exit_file = None
        if show is None:
            cmd = ["wine", str(exe), *args]
        else:
            exit_file = self.work / "exit-code.txt"
            exit_file.unlink(missing_ok=True)
            line = subprocess.list2cmdline([self.winpath(exe), *args])
            cmd = ["wine", str(DRIVER_EXE), "run", str(show), self.winpath(exit_file), line]
        proc = subprocess.Popen(cmd, env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                cwd=cwd or self.work)
        log.close()
        app = App(self, proc, exit_file)
        self.apps.append(app)
        return app

    def shell_opened(self):
        if not self.shell_log_path.exists():
            return []
        return self.shell_log_path.read_text().splitlines()

    def wait_shell_opened(self, count, timeout=15):
        return wait_for(lambda: len(self.shell_opened()) >= count and self.shell_opened(),
                        timeout, 0.2, f"{count} address(es) handed to the shell")

    def click_at(self, window, x, y, double=False):
        """A real mouse click on the Xvfb display, at client point (x, y) of a window."""
        ox, oy = self.driver("info", window["hwnd"])["origin"]
        args = ["xdotool", "mousemove", "--sync", str(ox + x), str(oy + y), "click"]
        if double:
            args += ["--repeat", "2", "--delay", "80"]
        subprocess.run(args + ["1"], env=self.env, check=True, timeout=30)

    def screenshot(self, name):
        path = self.work / f"{name}.png"
        self.xvfb.screenshot(path)
        return path

    def client_pixels(self, window, points):
        """The colours on screen at client points (x, y) of a window, as (r, g, b)."""
        ox, oy = self.driver("info", window["hwnd"])["origin"]
        path = self.work / "pixels.ppm"
        self.xvfb.screenshot(path)
        data = path.read_bytes()
        # Binary PPM of 8-bit samples: "P6", width, height, maximum, each followed by one
        # white-space byte, then the rows.
        fields, at = [], 0
        while len(fields) < 4:
            end = min(i for i in (data.find(b" ", at), data.find(b"\n", at)) if i >= 0)
            if end > at:
                fields.append(data[at:end])
            at = end + 1
        width = int(fields[1])
        def rgb(x, y):
            i = at + 3 * ((oy + y) * width + ox + x)
            return tuple(data[i:i + 3])
        return [rgb(x, y) for x, y in points]
