"""The stand-in WebView2 runtime as the tests see it: which loader library a run gets (the
stand-in beside the exe, the one without the entry point, or none) and the stand-in's call
log, one line per call: "<object> <slot or -> <method> [key=value ...]", where a free text
such as an address is the last value and runs to the end of the line."""
import itertools
import re
import shutil

from orvane_e2e import EXE, WIN_BUILD
from orvane_wine import wait_for

NOEXPORT_DLL = WIN_BUILD / "tools" / "webview2_standin" / "noexport" / "WebView2Loader.dll"
HANDLERS = ("environment-handler", "controller-handler")
RUNTIME_OBJECTS = ("environment", "controller", "view", "settings")

_runs = itertools.count()


class Call:
    def __init__(self, line):
        self.line = line
        parts = line.split(" ", 3)
        self.object, self.slot, self.method = parts[0], parts[1], parts[2]
        self.rest = parts[3] if len(parts) > 3 else ""

    def arg(self, key):
        """The value of key=...; an address runs to the end of the line."""
        value = ".*" if key == "uri" else r"\S*"
        match = re.search(rf"(?:^| ){key}=({value})", self.rest)
        if not match:
            raise KeyError(f"{key} in {self.line!r}")
        return match.group(1)

    def __repr__(self):
        return repr(self.line)


class CallLog:
    def __init__(self, path):
        self.path = path

    def calls(self):
        if not self.path.exists():
            return []
        return [Call(line) for line in self.path.read_text(encoding="utf-8").splitlines()]

    def program_calls(self):
        """What the program called on the runtime's objects, in order."""
        return [c for c in self.calls() if c.object in RUNTIME_OBJECTS and c.slot != "-"]

    def navigations(self):
        return [c.arg("uri") for c in self.calls()
                if (c.object, c.slot, c.method) == ("view", "5", "Navigate")]

    def bounds(self):
        return [c.arg("rect") for c in self.calls()
                if (c.object, c.slot, c.method) == ("controller", "6", "put_Bounds")]

    def has(self, object, slot, method):
        return any((c.object, c.slot, c.method) == (object, slot, method) for c in self.calls())

    def wait_for(self, object, slot, method, timeout=20):
        wait_for(lambda: self.has(object, slot, method), timeout, 0.1, f"{object} {slot} {method}")

    def wait_started(self, timeout=20):
        """Until the controller callback has returned: the view is ready, or failed."""
        self.wait_for("controller-handler", "3", "Invoke", timeout)
        wait_for(lambda: any(c.object == "controller-handler" and "returned" in c.rest
                             for c in self.calls()), timeout, 0.1, "the controller callback")

    def faults(self):
        """Lines that no correct program causes: a slot it has no business calling, a call
        on an object after its last release, a navigation the runtime refuses."""
        return [c for c in self.calls() if c.method == "slot" or "used after" in c.line
                or (c.method == "Navigate" and c.arg("hr") != "0x00000000")]

    def handler_counts(self):
        """For each handler the runtime took, the count its last Release returned."""
        counts = {}
        for c in self.calls():
            if c.object in HANDLERS and c.method == "Release":
                counts[c.object] = int(c.arg("count"))
        return counts

    def handlers_taken(self):
        return {c.object for c in self.calls() if c.object in HANDLERS and c.method == "AddRef"}


def launch(s, loader="standin", mode=None, delay_ms=None, show=None):
    """Starts the program signed in, with the chosen loader library and stand-in mode (and
    with that show command, given one)."""
    run = next(_runs)
    log = CallLog(s.work / f"standin-{run}.log")
    env = {"ORVANE_STANDIN_LOG": s.winpath(log.path)}
    if mode:
        env["ORVANE_STANDIN_MODE"] = mode
    if delay_ms:
        env["ORVANE_STANDIN_DELAY_MS"] = str(delay_ms)
    exe = EXE
    if loader != "standin":
        # The exe needs nothing beside it; a folder of its own holds the loader or not.
        folder = s.work / f"exe-{run}-{loader}"
        folder.mkdir()
        shutil.copy2(EXE, folder)
        if loader == "noexport":
            shutil.copy2(NOEXPORT_DLL, folder)
        exe = folder / EXE.name
    s.write_token("saved-token")
    return s.launch(exe=exe, extra_env=env, show=show), log
