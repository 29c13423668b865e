import sys
from pathlib import Path

# The Wine tooling (orvane_wine) is the run command's as well as the tests'.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
