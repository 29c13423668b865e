"""The Windows package: the exe and a note for Windows users, never the stand-in loader."""
import os
import subprocess
import zipfile
from pathlib import Path


def test_the_package_holds_the_exe_and_the_note_only(tmp_path):
    build = Path(os.environ["ORVANE_WIN_BUILD"])
    subprocess.run(["cpack", "-G", "ZIP", "-B", str(tmp_path), "--config",
                    str(build / "CPackConfig.cmake")], cwd=build, check=True,
                   stdout=subprocess.DEVNULL)
    with zipfile.ZipFile(tmp_path / "OrvaneBrowser-2.0.0-win64.zip") as z:
        names = sorted(z.namelist())
        note = z.read("OrvaneBrowser-2.0.0-win64/README.txt").decode()
    assert names == ["OrvaneBrowser-2.0.0-win64/OrvaneBrowser.exe",
                     "OrvaneBrowser-2.0.0-win64/README.txt"]
    assert "WebView2Loader.dll" in note and "WebView2 Runtime" in note
