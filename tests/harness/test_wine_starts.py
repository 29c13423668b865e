"""How the harness starts Wine's programs."""
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import orvane_wine  # noqa: E402,F401
from orvane_wine.prefix import ADDR_NO_RANDOMIZE  # noqa: E402


def test_the_programs_it_starts_and_theirs_have_fixed_addresses():
    # A shell that starts a second program: the flag must reach both, as it reaches a Windows
    # program that Wine starts from another.
    out = subprocess.run(["sh", "-c", "cat /proc/$$/personality; cat /proc/self/personality"],
                         capture_output=True, text=True, check=True).stdout.split()
    assert [int(p, 16) & ADDR_NO_RANDOMIZE for p in out] == [ADDR_NO_RANDOMIZE] * 2
