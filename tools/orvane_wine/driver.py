"""The client of tools/driver: a second Windows process in the same prefix that finds, reads
and works the program's windows as a user would, and answers in JSON."""
import json
import subprocess
import time
from pathlib import Path

MAIN_CLASS = "OrvaneBrowserWindow"
LOGIN_CLASS = "OrvaneBrowserLoginWindow"
STANDIN_PAGE_CLASS = "OrvaneStandinPage"
# The driver's commands that only read what is on the screen or in the prefix.
READING = {"find", "windows", "children", "gettext", "info", "msgboxes", "wait-gone",
           "shortpath", "processes"}
# Those that post a message to a window and answer true.
POSTING = {"click", "command", "close", "post"}


def wait_for(predicate, timeout=10.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class Driver:
    """Runs driver.exe in the prefix of `owner`, which has .work (a host folder for its
    answers), .env and .winpath()."""

    def __init__(self, owner, exe):
        self.owner, self.exe = owner, exe

    def __call__(self, *args, timeout=60):
        out = self.owner.work / "driver-out.json"
        command = ["wine", str(self.exe), "--out", self.owner.winpath(out), *map(str, args)]

        def run(log):
            out.unlink(missing_ok=True)
            return subprocess.run(command, env=self.owner.env, stdout=subprocess.DEVNULL,
                                  stderr=log, stdin=subprocess.DEVNULL,
                                  timeout=timeout).returncode
        # What the driver and Wine say goes to a file beside the session's other logs.
        with open(self.owner.work / "driver.log", "ab") as log:
            code = run(log)
            # A driver that ends with 1 without an answer or a word of why is one that Wine
            # ended because a thread of it could not open the display. A display of xvfb.py
            # no longer drops a client as it resets, the cause seen; should another appear,
            # a question that changes nothing is asked again, a message to a window that is
            # gone since has been delivered, and anything else would be done twice, and fails.
            if code != 0 and not out.exists():
                if args[0] in POSTING and self.gone(args[1]):
                    log.write(f"driver: ended with {code}; its window is gone\n".encode())
                    return True
                if args[0] in READING:
                    log.write(f"driver: ended with {code} without an answer; asking again\n"
                              .encode())
                    log.flush()
                    code = run(log)
        if code != 0:
            raise subprocess.CalledProcessError(code, command)
        return json.loads(out.read_text(encoding="utf-8"))

    def gone(self, hwnd, timeout_ms=2000):
        """Whether the window is gone within timeout_ms."""
        return self("wait-gone", hwnd, timeout_ms) is True

    def text_file(self, text):
        """An @file argument for a text that should not pass through a command line."""
        path = self.owner.work / f"text-{time.monotonic_ns()}.txt"
        path.write_text(text, encoding="utf-8")
        return "@" + self.owner.winpath(path)

    def save_protected(self, data, path):
        """Saves data (text or bytes) at the host path as the program saves its token,
        protected for the prefix's user; True on success."""
        clear = self.owner.work / "clear-token.bin"
        clear.write_bytes(data.encode() if isinstance(data, str) else data)
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        try:
            return self("protect", self.owner.winpath(clear), self.owner.winpath(path))
        finally:
            clear.unlink()

    def find(self, cls, title="-", timeout_ms=0):
        return self("find", cls, title, timeout_ms)

    def visible(self, cls):
        """The window of that class if it is there and visible, else None."""
        w = self.find(cls)
        return w if w and w["visible"] else None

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

    def window_rect(self, hwnd):
        """(x, y, width, height) of a window on the screen, its frame included."""
        return self("info", hwnd)["window"]
