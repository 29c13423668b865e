"""Runs release_check, as `python3 -I .../release_check/run.py ARGUMENTS`. In isolated mode
neither the working folder, nor this file's, nor any PYTHON* setting reaches the import path:
a folder being checked, or the one a user runs the check from, may hold modules of any name.
The package is taken from beside this file."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from release_check.__main__ import main  # noqa: E402

sys.exit(main(sys.argv[1:]))
