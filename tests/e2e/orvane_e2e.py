"""What the end-to-end suite knows of the tree under test: where its Windows build is and which
service and search hosts that build was configured for (CTest passes them on), and the window
messages the tests send. The harness itself is tools/orvane_wine."""
import os
from pathlib import Path

WIN_BUILD = Path(os.environ.get("ORVANE_WIN_BUILD",
                               Path(__file__).resolve().parents[2] / "build" / "test" / "win"))
SERVICE_HOST = os.environ.get("ORVANE_SERVICE_HOST", "localhost")
SERVICE_PORT = int(os.environ.get("ORVANE_SERVICE_PORT", "47443"))
SEARCH_HOST = os.environ.get("ORVANE_SEARCH_HOST", "www.google.com")
EXE = WIN_BUILD / "app" / "OrvaneBrowser.exe"

# Window messages and show commands used by the tests.
WM_TIMER, WM_COMMAND, WM_SYSCOMMAND = 0x0113, 0x0111, 0x0112
SC_CLOSE = 0xF060
SW_SHOWMINNOACTIVE = 7


def service_url(path):
    port = "" if SERVICE_PORT == 443 else f":{SERVICE_PORT}"
    return f"https://{SERVICE_HOST}{port}{path}"
