"""The run command on a new user's machine: a clone of HEAD in an empty folder, with no earlier
build and a state folder of its own, where `scripts/run --headless` and `scripts/run --headless
--shipped` must each end with 0 and save the screenshots of their tour. Whatever a run would take
from another tree, a test tree or an earlier run, is not there to be taken. Then `--setup`, once
as a first install, once more as the upgrade it is in the same prefix, and once as a new Windows
user, whose setup is a first install again. Each kind of run keeps its screenshots in a folder of
its own, which holds only those of its last run."""
import os
import re
import signal
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PNG = b"\x89PNG\r\n\x1a\n"
# Each run in turn: its options, the folder of its screenshots, those it must save (for the
# setup, whether its folder page is among them: a first install's is, an upgrade's is not).
RUNS = [
    ("development", [], "dev", ["sign-in", "main-window", "about"]),
    ("shipped", ["--shipped"], "shipped", ["sign-in", "runtime-message"]),
    ("setup", ["--setup"], "setup", True),
    ("setup again", ["--setup"], "setup", False),
    ("setup as a new user", ["--setup", "--new-user"], "setup", True),
]
SHOT = re.compile(r"(/\S+/build/screenshots/\S+\.png)$", re.M)
# The screenshots each kind of run printed last.
LAST_SHOTS = {}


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
    state = folder.parent / "state"
    for prefix in [*state.glob("*/wineprefix"), *state.glob("*/setup/prefix")]:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=str(prefix)),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@pytest.mark.parametrize("options, kind, shots", [r[1:] for r in RUNS], ids=[r[0] for r in RUNS])
def test_the_run_command_works_in_a_fresh_clone(clone, options, kind, shots):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "ORVANE_BUILD_DIR", "WINEPREFIX")}
    env.update(ORVANE_RUN_STATE=str(clone.parent / "state"), ORVANE_RUN_PORT=str(free_port()))
    log_path = clone.parent / f"run{'-'.join([''] + options)}.log"
    with open(log_path, "ab") as log:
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
    output = log_path.read_text(errors="replace").rsplit("screenshots:", 1)[-1]
    assert code == 0, f"scripts/run {' '.join(options)} ended with {code}:\n{output[-4000:]}"
    printed = {Path(p) for p in SHOT.findall(output)}
    folder = clone / "build/screenshots" / kind
    if isinstance(shots, list):
        assert printed == {folder / f"{name}.png" for name in shots}, output[-4000:]
    else:
        assert any("install-location" in p.name for p in printed) == shots, output[-4000:]
    for path in printed:
        assert path.read_bytes().startswith(PNG), f"{path} is no PNG"
    LAST_SHOTS[kind] = printed
    # Every kind's folder holds the screenshots of its last run, and nothing else.
    for each, last in LAST_SHOTS.items():
        assert set((clone / "build/screenshots" / each).glob("*.png")) == last, each
