"""Windows setups under Wine as a user would run them: a prefix of their own, Xvfb, and the
driver reading and clicking the setup's pages and message boxes from a second process."""
import re
import subprocess
import time

from .prefix import make_prefix, url_recorder
from .session import Desktop

IDOK, IDYES, IDNO, IDRETRY, IDCANCEL = 1, 6, 7, 4, 2
MUI_HEADER_TITLE, MUI_WELCOME_TITLE = 1037, 1201
REG_NOT_FOUND = b"reg: Unable to find the specified registry key"


class RegistryUnreadable(RuntimeError):
    """reg could not say whether a key is there."""


class SetupSession(Desktop):
    """A desktop whose prefix, made once, has no test CA."""

    def start(self):
        self.start_display()
        recorder = url_recorder(self.work, self.shell_log_path)
        if not (self.prefix / "system.reg").exists():
            make_prefix(self.prefix, self.env, recorder=recorder)
        self.keep_warm()
        return self

    def reg(self, *args):
        return self.wine("reg", *args)

    def reg_values(self, key):
        """A key's values as {name: data}, REG_DWORD as int; None when reg found no such key.
        Raises RegistryUnreadable when reg could not read the key at all, as in a prefix that
        is not there: a check that an entry is gone must not pass on a registry never read."""
        # Wine would make a prefix that is missing anew, and find nothing in it.
        if not (self.prefix / "system.reg").exists():
            raise RegistryUnreadable(f"reg query {key}: there is no prefix at {self.prefix}")
        out, err = self.work / "reg-query.txt", self.work / "reg-query-error.txt"
        # reg's messages are matched below, in English whatever the host's language.
        env = dict(self.env, LC_ALL="C.UTF-8")
        # Started as the previous program's wineserver ends, reg can fail without an answer.
        for _ in range(3):
            with open(out, "wb") as f, open(err, "wb") as e:
                code = subprocess.run(["wine", "reg", "query", key], env=env, stdout=f,
                                      stderr=e, stdin=subprocess.DEVNULL).returncode
            # reg says so on standard output, and ends with 1 for any other failure too.
            if code == 1 and out.read_bytes().strip() == REG_NOT_FOUND:
                return None
            if code == 0:
                break
            time.sleep(1)
        else:
            said = (out.read_bytes() + err.read_bytes()).decode(errors="replace").strip()
            raise RegistryUnreadable(f"reg query {key} ended with {code}: {said or 'nothing'}")
        values = {}
        for line in out.read_text(errors="replace").splitlines():
            m = re.match(r"^    (.+?)    (REG_\w+)    ?(.*)$", line)
            if m:
                name, kind, data = m.groups()
                values[name] = int(data, 16) if kind == "REG_DWORD" else data
        return values

    def set_windows_version(self, version):
        self.reg("add", r"HKCU\Software\Wine", "/v", "Version", "/d", version, "/f")

    # -- places -------------------------------------------------------------------------
    @property
    def default_dir(self):
        return self.user / "AppData/Local/Programs/OrvaneBrowser"

    @property
    def start_menu_link(self):
        return self.user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/OrvaneBrowser.lnk"

    @property
    def desktop_link(self):
        return self.user / "Desktop/OrvaneBrowser.lnk"

    # -- the setup's windows --------------------------------------------------------------
    def message_boxes(self):
        return [b for b in self.driver("msgboxes", 0) if b["text"] is not None]

    def wizard(self):
        """The setup's main window, with its current page and its default button."""
        for w in self.driver("windows", "#32770"):
            if not w["visible"]:
                continue
            kids = self.driver("children", w["hwnd"])
            pages = [k for k in kids if k["class"] == "#32770" and k["visible"]]
            button = [k for k in kids if k["id"] == IDOK and k["class"] == "Button"]
            if pages and button:
                title = [k["text"] for k in kids if k["id"] in (MUI_HEADER_TITLE, MUI_WELCOME_TITLE)
                         and k["visible"] and k["text"]]
                return {"window": w, "page": pages[0]["hwnd"], "button": button[0],
                        "title": title[0] if title else "", "texts": [k["text"] for k in kids]}
        return None

    def click_through(self, proc, on_box, on_page=lambda wizard: None, timeout=120, settle=True):
        """Clicks each page's default button (Next, Install, Finish, Uninstall, Close) until the
        setup ends. on_box(box) answers each message box with the id of a button to click.
        An uninstaller hands over to a copy of itself, which shows them; started without _?=,
        it ends at once: its windows count, not its end.
        With settle, it waits for the prefix's other programs too; without, for the setup's
        own windows only (where a test keeps a program of its own running meanwhile)."""
        clicked, boxes_seen, seen = set(), [], False
        deadline = time.monotonic() + timeout
        while True:
            if time.monotonic() > deadline:
                raise AssertionError("the setup did not end")
            boxes = self.message_boxes()
            if boxes:
                seen = True
                boxes_seen.append(boxes[0])
                self.driver("command", boxes[0]["hwnd"], on_box(boxes[0]))
                self.driver("wait-gone", boxes[0]["hwnd"], 10000)
                continue
            w = self.wizard()
            seen = seen or w is not None
            if w is None and seen and proc.poll() is not None:
                break
            if w and w["button"]["enabled"] and (w["page"], w["button"]["text"]) not in clicked:
                time.sleep(0.3)
                on_page(w)
                clicked.add((w["page"], w["button"]["text"]))
                self.driver("click", w["button"]["hwnd"])
            time.sleep(0.2)
        if settle:
            self.settle(timeout)
        return proc.returncode, boxes_seen

