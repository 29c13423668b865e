"""Where the program looks for the web view's loader library: beside the exe and in the
system folder, never in the working folder or on PATH, where anyone who can write a file
would get code of theirs run in the program. The stand-in loader plays the planted one."""
import shutil

import pytest

import standin
from orvane_e2e import EXE

STANDIN_DLL = EXE.parent / "WebView2Loader.dll"
LOADER_MESSAGE = ("WebView2Loader.dll could not be loaded \u2014 make sure it's in the same folder "
                  "as this .exe.")


@pytest.mark.parametrize("where, loaded", [
    ("working folder", False),
    ("PATH", False),
    ("system folder", True),
])
def test_the_loader_is_taken_only_from_the_programs_folder_or_the_system_folder(s, where, loaded):
    alone = s.work / "exe-alone"
    alone.mkdir(exist_ok=True)
    shutil.copy2(EXE, alone)
    elsewhere = s.work / "planted"
    elsewhere.mkdir(exist_ok=True)
    system = s.prefix / "drive_c" / "windows" / "system32"
    planted = (system if where == "system folder" else elsewhere) / STANDIN_DLL.name
    shutil.copy2(STANDIN_DLL, planted)
    log = standin.CallLog(s.work / f"standin-{where.replace(' ', '-')}.log")
    env = {"ORVANE_STANDIN_LOG": s.winpath(log.path)}
    if where == "PATH":
        env["WINEPATH"] = s.winpath(elsewhere)
    try:
        s.write_token("saved-token")
        app = s.launch(exe=alone / EXE.name, extra_env=env, cwd=elsewhere)
        main = app.main_window()
        if loaded:
            log.wait_started()
            assert log.navigations() and s.driver.message_boxes() == []
        else:
            [box] = s.driver.message_boxes(15000)
            assert (box["caption"], box["text"]) == ("OrvaneBrowser", LOADER_MESSAGE)
            assert log.calls() == []
            s.driver("close", box["hwnd"])
            assert s.driver("wait-gone", box["hwnd"], 5000) is True
        s.driver("close", main["hwnd"])
        assert app.wait_exit() == 0
    finally:
        planted.unlink()
