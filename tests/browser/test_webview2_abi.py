"""The ABI check catches what it is there for: each case changes one thing in a copy of the
program's declarations or of the stand-in's layout, runs cmake/webview2-abi.cmake on the
copy, and expects the build to stop with the message that names the fault."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CONFIG = os.environ.get("ORVANE_ABI_CONFIG", str(ROOT / "build/win/tests/browser/webview2_abi.json"))
PROGRAM = "browser/webview2.h"
LAYOUT = "tools/webview2_standin/layout.h"

# id, file, text, replacement, what the failed build says
FAULTS = [
    ("program IID", PROGRAM,
     "0x76ECEACB, 0x0462, 0x4D94", "0x76ECEACB, 0x0462, 0x4D95",
     "IID_ICoreWebView2 is not the SDK's"),
    ("program placeholder missing", PROGRAM,
     "    virtual HRESULT STDMETHODCALLTYPE unused4() = 0;              // 4 get_Source\n", "",
     "ICoreWebView2::Navigate is not in the SDK's slot"),
    ("program RECT by pointer", PROGRAM,
     "put_Bounds(RECT bounds)", "put_Bounds(const RECT* bounds)",
     "ICoreWebView2Controller::put_Bounds has other parameter types than the SDK's"),
    ("program out parameter of another interface", PROGRAM,
     "get_Settings(ICoreWebView2Settings** settings)", "get_Settings(ICoreWebView2** settings)",
     "ICoreWebView2::get_Settings has other parameter types than the SDK's"),
    # A placeholder given a name is checked from then on, without a list to update.
    ("program newly named method", PROGRAM,
     "unused8() = 0;   // 8 put_ZoomFactor", "put_ZoomFactor(float zoomFactor) = 0;",
     "ICoreWebView2Controller::put_ZoomFactor has other parameter types than the SDK's"),
    ("program loader function", PROGRAM,
     "ICoreWebView2EnvironmentOptions* environmentOptions,", "void* environmentOptions,",
     "CreateCoreWebView2EnvironmentWithOptionsFn is not the SDK's"),
    # A method the script cannot read would otherwise go unchecked.
    ("program method in another form", PROGRAM,
     "STDMETHODCALLTYPE put_Bounds", "__stdcall put_Bounds",
     "the check reads only that form"),
    ("stand-in slot", LAYOUT,
     "using put_Bounds = Method<6,", "using put_Bounds = Method<7,",
     "controller::put_Bounds is not in the SDK's slot of ICoreWebView2Controller::put_Bounds"),
    ("stand-in parameter", LAYOUT,
     "Navigate = Method<5, Call<const wchar_t*>>", "Navigate = Method<5, Call<const char*>>",
     "view::Navigate has other parameter types than ICoreWebView2::Navigate"),
    ("stand-in IID", LAYOUT,
     "{0x76ECEACB, 0x0462, 0x4D94,", "{0x76ECEACB, 0x0462, 0x4D95,",
     "view::kIid is not the SDK's IID of ICoreWebView2"),
    ("stand-in table short", LAYOUT,
     "kHighestSlot = 60;", "kHighestSlot = 59;",
     "the view table is not as long as the SDK's ICoreWebView2"),
]


def run_check(tmp_path, change=None):
    """Runs the check on copies of both headers, one of them changed; returns (code, output)."""
    root = tmp_path / "root"
    for name in (PROGRAM, LAYOUT):
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(ROOT / name, root / name)
    if change:
        name, text, replacement = change
        source = (root / name).read_text()
        assert text in source, f"{name} no longer holds {text!r}: update this case"
        (root / name).write_text(source.replace(text, replacement, 1))
    result = subprocess.run(
        ["cmake", f"-DCONFIG={CONFIG}", f"-DROOT={root}", f"-DWORK={tmp_path / 'work'}",
         "-P", str(ROOT / "cmake/webview2-abi.cmake")],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    return result.returncode, result.stdout


def test_the_unchanged_headers_pass(tmp_path):
    code, output = run_check(tmp_path)
    assert code == 0, output


@pytest.mark.parametrize("name, text, replacement, message", [f[1:] for f in FAULTS],
                         ids=[f[0] for f in FAULTS])
def test_a_difference_from_the_sdk_stops_the_build(tmp_path, name, text, replacement, message):
    code, output = run_check(tmp_path, (name, text, replacement))
    assert code != 0
    assert message in " ".join(output.split()), output
