"""scripts/run --setup: the Windows setup under Wine, as a user would run it. With a display
it shows the setup there; without one it clicks through each page under Xvfb, answers the
WebView2 Runtime notice with No, and saves a screenshot of each page and message box."""
import os
import re
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from orvane_wine import WindowsBuild, remove_prefix  # noqa: E402
from orvane_wine.setup_wizard import IDNO, SetupSession  # noqa: E402


def package(build):
    """The package of the exe the script built, without building every target as `package`
    would."""
    build = Path(build).resolve()
    out = build / "setup-run"
    subprocess.run(["cpack", "-G", "ZIP", "-B", str(out), "--config",
                    str(build / "CPackConfig.cmake")], cwd=build, check=True,
                   stdout=subprocess.DEVNULL)
    return out / WindowsBuild(build).package_names()[0]


def snap(session, hwnd, path):
    session.xvfb.screenshot(path, session.driver.window_rect(hwnd))
    print(f"  {path}", flush=True)


def run(build, state, screenshots, headless, display_works, new_user):
    """With new_user, in a new prefix, where the setup is a first install; otherwise in the
    prefix of the last run, where it is an upgrade."""
    setup = package(build)
    session = SetupSession(Path(state) / "setup", WindowsBuild(build).driver)
    if new_user:
        remove_prefix(session.prefix)
        print("A new Windows user: the Wine prefix is made anew.", flush=True)
    try:
        session.start()
        if display_works and not headless:
            session.env["DISPLAY"] = os.environ["DISPLAY"]
            print("Starting", setup, flush=True)
            print("The setup ended with exit code", session.wine(setup, timeout=None))
            return
        shots = Path(screenshots)
        print(f"No display: running the setup under Xvfb {session.xvfb.display}; screenshots:",
              flush=True)
        count = [0]

        def name(title):
            count[0] += 1
            slug = re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-") or "page"
            return shots / f"setup-{count[0]}-{slug}.png"

        def on_page(wizard):
            snap(session, wizard["window"]["hwnd"], name(wizard["title"]))

        def on_box(box):
            time.sleep(0.3)
            snap(session, box["hwnd"], name("message"))
            return IDNO
        code, _ = session.click_through(session.start_wine(setup), on_box, on_page)
        print("The setup ended with exit code", code)
    finally:
        session.stop()
