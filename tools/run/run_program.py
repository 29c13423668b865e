"""Starts OrvaneBrowser under Wine with the local account service, for a person to use.

With a display it shows the program there and waits for it to end. Without one it starts
Xvfb, takes the program through a short tour (sign-in, main window, About box), and saves a
screenshot of each window as it appears. Everything it started is stopped at the end, and
on Ctrl-C.

The shipped configuration runs with Microsoft's WebView2Loader.dll beside the exe, as the
Windows package has it. There is no WebView2 Runtime here, so a signed-in start shows the
program's runtime message; the tour shows it with a saved sign-in of its own.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
sys.path.insert(0, str(ROOT / "tools" / "account_service"))

from orvane_wine import (LOGIN_CLASS, MAIN_CLASS, Desktop, WindowsBuild, make_certs,  # noqa: E402
                         make_prefix, remove_prefix, wait_for, wine_env)
from control import DEMO_EMAIL, DEMO_PASSWORD, start_service  # noqa: E402


class Run(Desktop):
    """The prefix and the service's database live on in the state folder between runs."""

    def __init__(self, args):
        self.args = args
        # The programs of the tree this run built, never those of the test tree.
        self.build = WindowsBuild(args.build)
        self.exe = self.build.exe
        self.state = Path(args.state)
        super().__init__(self.state / "run", self.build.driver, self.state / "wineprefix")
        self.service = self.app = None
        self.env = wine_env(self.prefix)

    def prepare(self):
        certs = self.state / "certs"
        make_certs(certs)
        if self.args.new_user:
            remove_prefix(self.prefix)
            print("A new Windows user: the Wine prefix is made anew.", flush=True)
        if not (self.prefix / "system.reg").exists():
            print("Making the Wine prefix (once):", self.prefix, flush=True)
            make_prefix(self.prefix, self.env, certs / "ca.der", self.build.trust_ca)
        if self.args.reset:
            self.token_path.unlink(missing_ok=True)
            print("Signed out: the saved token is deleted.")
        if self.args.shipped:
            loader = json.loads((self.build.path / "webview2-sdk.json").read_text())["loader"]
            shutil.copyfile(loader, self.exe.parent / "WebView2Loader.dll")
            print(f"Microsoft's WebView2Loader.dll is beside the exe ({loader}); with no "
                  "WebView2 Runtime here, a signed-in start shows the runtime message.", flush=True)
        if not self.args.shipped:
            self.service = start_service(self.args.port, str(certs), db=str(self.state / "service.db"),
                                         log_path=str(self.work / "service.log"))
            print(f"Local account service: https://localhost:{self.args.port} "
                  f"(log {self.work / 'service.log'})")
            print(f"Demo account: {DEMO_EMAIL} / {DEMO_PASSWORD}", flush=True)

    def display_works(self):
        display = os.environ.get("DISPLAY")
        return bool(display) and subprocess.run(
            ["xdpyinfo"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    def launch(self):
        self.app = self.start_wine(self.exe, log_name="program.log")

    def stop(self):
        if self.app and self.app.poll() is None:
            self.app.terminate()
        super().stop()
        if self.service:
            self.service.stop()

    # -- without a display: a tour with screenshots ------------------------------------
    def snap(self, window, name):
        path = self.xvfb.screenshot(self.shots / f"{name}.png", self.driver.window_rect(window["hwnd"]))
        print(f"  {name}: {path}", flush=True)

    def wait_window(self, cls, timeout=30):
        def seen():
            if self.app.poll() is not None:
                raise SystemExit(f"The program ended early (exit code {self.app.returncode}).")
            return self.driver.visible(cls)
        return wait_for(seen, timeout, 0.2, cls)

    def tour(self):
        self.start_display()
        self.shots = Path(self.args.screenshots)
        print(f"No display: running under Xvfb {self.xvfb.display}; screenshots:", flush=True)
        signed_in = self.token_path.exists()
        self.launch()
        if self.args.shipped:
            self.shipped_tour(signed_in)
            return
        if not signed_in or self.driver("find", MAIN_CLASS, "-", 3000) is None:
            login = self.wait_window(LOGIN_CLASS)
            edits = [c for c in self.driver("children", login["hwnd"]) if c["class"] == "Edit"]
            self.driver("settext", edits[0]["hwnd"], DEMO_EMAIL)
            self.driver("settext", edits[1]["hwnd"], DEMO_PASSWORD)
            time.sleep(0.5)
            self.snap(login, "sign-in")
            self.driver("command", login["hwnd"], 100)
        main = self.wait_window(MAIN_CLASS)
        time.sleep(2)  # the feed, the first ad and the page area
        self.snap(main, "main-window")
        self.driver("command", main["hwnd"], 13)
        box = wait_for(lambda: self.driver("msgboxes", 0), 10, 0.2, "the About box")[0]
        time.sleep(0.5)
        self.snap(box, "about")
        self.driver("close", box["hwnd"])
        self.driver("close", main["hwnd"])
        self.app.wait(30)

    def shipped_tour(self, signed_in):
        """The sign-in window, which cannot reach the real service from here; then, signed in
        with a token of the tour's own that no service ever sees, the main window and the
        runtime message that Microsoft's loader leads to where there is no runtime."""
        own_token = not signed_in
        if own_token:
            login = self.wait_window(LOGIN_CLASS)
            time.sleep(0.5)
            self.snap(login, "sign-in")
            self.driver("close", login["hwnd"])
            self.app.wait(30)
            self.driver.save_protected("tour-token", self.token_path)
            self.launch()
        try:
            main = self.wait_window(MAIN_CLASS, timeout=120)
            box = wait_for(lambda: self.driver("msgboxes", 0), 120, 0.2,
                                      "the runtime message")[0]
            print(f"  the program says: {box['text']}", flush=True)
            time.sleep(0.5)
            self.snap(box, "runtime-message")
            self.driver("close", box["hwnd"])
            self.driver("close", main["hwnd"])
            self.app.wait(30)
        finally:
            if own_token:
                self.token_path.unlink(missing_ok=True)

    def interactive(self):
        print("Starting OrvaneBrowser on", os.environ["DISPLAY"], flush=True)
        self.launch()
        code = self.app.wait()
        print("OrvaneBrowser ended with exit code", code)


def fresh_screenshots(folder):
    """The folder for this run's screenshots, holding none of an earlier run's."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for shot in folder.glob("*.png"):
        shot.unlink()
    return folder


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", required=True, help="the Windows build tree")
    p.add_argument("--state", required=True, help="where the prefix, certificates and database live")
    p.add_argument("--port", type=int, default=8443)
    p.add_argument("--screenshots", help="where this run's screenshots go; default "
                   "build/screenshots/ and dev, shipped or setup")
    p.add_argument("--reset", action="store_true", help="sign out first: delete the saved token")
    p.add_argument("--new-user", action="store_true",
                   help="start as a new Windows user: a new Wine prefix, with no saved sign-in "
                        "and, for --setup, nothing installed")
    p.add_argument("--shipped", action="store_true", help="the shipped build, with no local service")
    p.add_argument("--headless", action="store_true", help="use Xvfb even when a display is there")
    p.add_argument("--setup", action="store_true", help="run the Windows setup instead of the program")
    args = p.parse_args()
    # Each kind of run has its screenshots apart, so that one never overwrites another's.
    kind = "setup" if args.setup else "shipped" if args.shipped else "dev"
    args.screenshots = args.screenshots or str(ROOT / "build" / "screenshots" / kind)
    run = Run(args)
    display_works = run.display_works()
    if args.headless or not display_works:
        fresh_screenshots(args.screenshots)
    if args.setup:
        import setup_tour
        setup_tour.run(args.build, args.state, args.screenshots, args.headless, display_works,
                       args.new_user)
        return
    # Ctrl-C ends the run even when the shell that started it ignored SIGINT; a closed
    # terminal or a kill ends it the same way, and everything started is stopped.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    for stop_signal in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop_signal, lambda *_: sys.exit(130))
    try:
        run.prepare()
        if args.headless or not display_works:
            run.tour()
        else:
            run.interactive()
    except KeyboardInterrupt:
        print("\nStopping.")
    finally:
        run.stop()


if __name__ == "__main__":
    main()
