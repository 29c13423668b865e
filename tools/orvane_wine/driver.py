"""The client of tools/driver: a second Windows process in the same prefix that finds, reads
and works the program's windows as a user would, and answers in JSON."""
import json
import subprocess
import time
from pathlib import Path

MAIN_CLASS = "OrvaneBrowserWindow"
LOGIN_CLASS = "OrvaneBrowserLoginWindow"
STANDIN_PAGE_CLASS = "OrvaneStandinPage"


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
        # Wine's errors are on for the driver, so that one that ends without an answer may say
        # why; they go to a file beside the session's other logs, with what the driver says.
        env = dict(self.owner.env, WINEDEBUG="-all,err+all")
        log_path = self.owner.work / "driver.log"
        out.unlink(missing_ok=True)
        with open(log_path, "ab") as log:
            start = log.tell()
            code = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=log,
                                  stdin=subprocess.DEVNULL, timeout=timeout).returncode
        if code != 0:
            said = log_path.read_bytes()[start:].decode(errors="replace")
            raise AssertionError(f"{subprocess.list2cmdline(command)} ended with {code}; what "
                                 f"the driver and Wine said:\n{said[-3000:]}")
        return json.loads(out.read_text(encoding="utf-8"))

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
