"""The displays the Wine tests run on: Xvfb as xvfb.py and with-xvfb start it."""
import subprocess
import sys
from pathlib import Path

import pytest

TOOLS = Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))
from orvane_wine import Xvfb  # noqa: E402

# One client marks the root window and leaves, the last to; the next reads the mark. A server
# that resets when its last client leaves has dropped the mark, and drops a client that
# connects while it resets: Wine then ends that program with code 1.
MARK_AND_LEAVE = ["xprop", "-root", "-f", "_ORVANE_KEPT", "8s", "-set", "_ORVANE_KEPT", "kept"]
READ = ["xprop", "-root", "_ORVANE_KEPT"]


def python_display(tmp_path, command):
    xvfb = Xvfb(tmp_path / "xvfb.log")
    try:
        env = {"PATH": "/usr/bin:/bin", "DISPLAY": xvfb.display}
        subprocess.run(command[0], env=env, check=True, timeout=30)
        return subprocess.run(command[1], env=env, capture_output=True, text=True,
                              timeout=30).stdout
    finally:
        xvfb.stop()


def script_display(tmp_path, command):
    both = f"{subprocess.list2cmdline(command[0])} && {subprocess.list2cmdline(command[1])}"
    return subprocess.run([str(TOOLS / "orvane_wine" / "with-xvfb"), "sh", "-c", both],
                          capture_output=True, text=True, timeout=60).stdout


@pytest.mark.parametrize("start", [python_display, script_display], ids=["xvfb.py", "with-xvfb"])
def test_a_display_keeps_its_state_when_its_last_client_leaves(tmp_path, start):
    assert start(tmp_path, [MARK_AND_LEAVE, READ]).strip() == '_ORVANE_KEPT(STRING) = "kept"'
