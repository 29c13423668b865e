"""The run command on a new user's machine: a clone of HEAD in an empty folder, with no earlier
build and a state folder of its own, where `scripts/run --headless` and `scripts/run --headless
--shipped` must each end with 0 and save the screenshots of their tour. Whatever a run would take
from another tree, a test tree or an earlier run, is not there to be taken."""
import os
import signal
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PNG = b"\x89PNG\r\n\x1a\n"
# The screenshots each tour saves.
TOURS = [
    ([], ["sign-in", "main-window", "about"]),
    (["--shipped"], ["sign-in", "runtime-message"]),
]


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="module")
def clone(tmp_path_factory):
    folder = tmp_path_factory.mktemp("fresh") / "OrvaneBrowser"
    subprocess.run(["git", "clone", "--quiet", str(ROOT), str(folder)], check=True)
    yield folder
    # A run that was cut short may have left its prefixes' processes behind.
    for prefix in (folder.parent / "state").glob("*/wineprefix"):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=str(prefix)),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@pytest.mark.parametrize("options, shots", TOURS, ids=["development", "shipped"])
def test_the_run_command_works_in_a_fresh_clone(clone, options, shots):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "ORVANE_BUILD_DIR", "WINEPREFIX")}
    env.update(ORVANE_RUN_STATE=str(clone.parent / "state"), ORVANE_RUN_PORT=str(free_port()))
    log_path = clone.parent / f"run{'-'.join([''] + options)}.log"
    with open(log_path, "wb") as log:
        run = subprocess.Popen([str(clone / "scripts/run"), "--headless", *options],
                               cwd=clone, env=env,
                               stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               start_new_session=True)
        try:
            code = run.wait(900)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGTERM)
            run.wait(60)
            code = "none: stopped after 900 s"
    output = log_path.read_text(errors="replace")
    assert code == 0, f"scripts/run {' '.join(options)} ended with {code}:\n{output[-4000:]}"
    for name in shots:
        shot = clone / "build/screenshots" / f"{name}.png"
        assert shot.exists() and shot.read_bytes().startswith(PNG), \
            f"no screenshot {shot}\n{output[-4000:]}"
        shot.unlink()
