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

# The program's settings interface filled to the SDK's last slot, and one derived from it,
# in the SDK's usual form: its first method's slot counts on from the base's.
SETTINGS_TO_ITS_END = (
    "put_AreDevToolsEnabled(BOOL enabled) = 0;  // 12\n",
    "put_AreDevToolsEnabled(BOOL enabled) = 0;  // 12\n"
    + "".join(f"    virtual HRESULT STDMETHODCALLTYPE unused{n}() = 0;\n" for n in range(13, 21)))
SETTINGS2_IID = ("{\n    0xEE9A0F68, 0xF46C, 0x4E32, "
                 "{0xAC, 0x23, 0xEF, 0x8C, 0xAC, 0x22, 0x4D, 0x2A}}")
SETTINGS2 = (
    "// The loader library's one export",
    f"inline constexpr IID IID_ICoreWebView2Settings2 = {SETTINGS2_IID};\n\n"
    "struct ICoreWebView2Settings2 : ICoreWebView2Settings {\n"
    "    virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* userAgent) = 0;  // 21\n"
    "    virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR userAgent) = 0;  // 22\n"
    "};\n\n"
    "// The loader library's one export")

# id, file, edits (text, replacement), what the failed build says; {line} there is the line
# of the last edit's replacement in the changed copy.
FAULTS = [
    ("program IID", PROGRAM,
     [("0x76ECEACB, 0x0462, 0x4D94", "0x76ECEACB, 0x0462, 0x4D95")],
     "IID_ICoreWebView2 is not the SDK's"),
    ("program placeholder missing", PROGRAM,
     [("    virtual HRESULT STDMETHODCALLTYPE unused4() = 0;              // 4 get_Source\n", "")],
     "ICoreWebView2::Navigate is not in the SDK's slot"),
    ("program RECT by pointer", PROGRAM,
     [("put_Bounds(RECT bounds)", "put_Bounds(const RECT* bounds)")],
     "ICoreWebView2Controller::put_Bounds has other parameter types than the SDK's"),
    ("program out parameter of another interface", PROGRAM,
     [("get_Settings(ICoreWebView2Settings** settings)", "get_Settings(ICoreWebView2** settings)")],
     "ICoreWebView2::get_Settings has other parameter types than the SDK's"),
    # A placeholder given a name is checked from then on, without a list to update.
    ("program newly named method", PROGRAM,
     [("unused8() = 0;   // 8 put_ZoomFactor", "put_ZoomFactor(float zoomFactor) = 0;")],
     "ICoreWebView2Controller::put_ZoomFactor has other parameter types than the SDK's"),
    ("program loader function", PROGRAM,
     [("ICoreWebView2EnvironmentOptions* environmentOptions,", "void* environmentOptions,")],
     "CreateCoreWebView2EnvironmentWithOptionsFn is not the SDK's"),
    # Whatever the base is written as, the interface is checked.
    ("program public base, IID", PROGRAM,
     [("struct ICoreWebView2 : IUnknown {", "struct ICoreWebView2 : public IUnknown {"),
      ("0x76ECEACB, 0x0462, 0x4D94", "0x76ECEACB, 0x0462, 0x4D95")],
     "IID_ICoreWebView2 is not the SDK's"),
    ("program public base, parameter", PROGRAM,
     [("struct ICoreWebView2Controller : IUnknown {",
       "struct ICoreWebView2Controller : public IUnknown {"),
      ("put_Bounds(RECT bounds)", "put_Bounds(const RECT* bounds)")],
     "ICoreWebView2Controller::put_Bounds has other parameter types than the SDK's"),
    ("program derived interface, zero IID", PROGRAM,
     [SETTINGS_TO_ITS_END, SETTINGS2, (SETTINGS2_IID, "{}")],
     "IID_ICoreWebView2Settings2 is not the SDK's"),
    ("program derived interface, parameter", PROGRAM,
     [SETTINGS_TO_ITS_END, SETTINGS2, ("put_UserAgent(LPCWSTR", "put_UserAgent(LPCSTR")],
     "ICoreWebView2Settings2::put_UserAgent has other parameter types than the SDK's"),
    # The program's interfaces end after their last slot it calls: a base left so short puts
    # its derived interface's methods in the base's slots.
    ("program derived interface on a short base", PROGRAM,
     [SETTINGS2],
     "ICoreWebView2Settings2::get_UserAgent is not in the SDK's slot"),
    # What the script cannot read would otherwise go unchecked.
    ("program method in another form", PROGRAM,
     [("STDMETHODCALLTYPE put_Bounds", "__stdcall put_Bounds")],
     "browser/webview2.h:{line}: cannot read this method of ICoreWebView2Controller: the check "
     "reads only that form, `virtual HRESULT STDMETHODCALLTYPE Name(parameters) = 0;`"),
    ("program base in another form", PROGRAM,
     [("struct ICoreWebView2 : IUnknown {", "struct DECLSPEC_NOVTABLE ICoreWebView2 : IUnknown {")],
     "browser/webview2.h:{line}: cannot read "
     "`struct DECLSPEC_NOVTABLE ICoreWebView2 : IUnknown {`"),
    ("program interface declared by a macro", PROGRAM,
     [("struct ICoreWebView2 : IUnknown {",
       'MIDL_INTERFACE("76ECEACB-0462-4D94-AC83-423A6793775E") ICoreWebView2 : public IUnknown {')],
     "browser/webview2.h:{line}: cannot read this block"),
    ("stand-in slot", LAYOUT,
     [("using put_Bounds = Method<6,", "using put_Bounds = Method<7,")],
     "controller::put_Bounds is not in the SDK's slot of ICoreWebView2Controller::put_Bounds"),
    ("stand-in parameter", LAYOUT,
     [("Navigate = Method<5, Call<const wchar_t*>>", "Navigate = Method<5, Call<const char*>>")],
     "view::Navigate has other parameter types than ICoreWebView2::Navigate"),
    ("stand-in IID", LAYOUT,
     [("{0x76ECEACB, 0x0462, 0x4D94,", "{0x76ECEACB, 0x0462, 0x4D95,")],
     "view::kIid is not the SDK's IID of ICoreWebView2"),
    ("stand-in table short", LAYOUT,
     [("kHighestSlot = 60;", "kHighestSlot = 59;")],
     "the view table is not as long as the SDK's ICoreWebView2"),
    # An entry or a namespace added to the layout is checked without a list to update, or
    # stops the check until the list names it.
    ("stand-in new entry", LAYOUT,
     [("using Navigate = Method<5,",
       "using get_Source = Method<5, Call<wchar_t**>>;\nusing Navigate = Method<5,")],
     "view::get_Source is not in the SDK's slot of ICoreWebView2::get_Source"),
    ("stand-in new namespace", LAYOUT,
     [("namespace handler {",
       "namespace settings2 { constexpr IID kIid = {0xEE9A0F68, 0xF46C, 0x4E32, {0xAC, 0x23, "
       "0xEF, 0x8C, 0xAC, 0x22, 0x4D, 0x2A}}; using get_UserAgent = Method<21, Call<wchar_t**>>; }"
       "\nnamespace handler {")],
     "layout.h:{line}: settings2::kIid is for no interface the check knows: name it in "
     "standin_iids in cmake/webview2-abi.cmake"),
    ("stand-in declaration in another form", LAYOUT,
     [("using put_Bounds = Method<6, Call<RECT>>;", "typedef Method<6, Call<RECT>> put_Bounds;")],
     "layout.h:{line}: cannot read this declaration of namespace controller"),
]


def run_check(tmp_path, name=None, edits=()):
    """Runs the check on copies of both headers, the named one edited; returns (code, output,
    the line where the last edit's replacement starts)."""
    root = tmp_path / "root"
    for header in (PROGRAM, LAYOUT):
        (root / header).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(ROOT / header, root / header)
    line = None
    if edits:
        source = (root / name).read_text()
        for text, replacement in edits:
            assert text in source, f"{name} no longer holds {text!r}: update this case"
            source = source.replace(text, replacement, 1)
        line = source[:source.index(replacement)].count("\n") + 1
        (root / name).write_text(source)
    result = subprocess.run(
        ["cmake", f"-DCONFIG={CONFIG}", f"-DROOT={root}", f"-DWORK={tmp_path / 'work'}",
         "-P", str(ROOT / "cmake/webview2-abi.cmake")],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    return result.returncode, result.stdout, line


def test_the_unchanged_headers_pass(tmp_path):
    code, output, _ = run_check(tmp_path)
    assert code == 0, output


def test_a_derived_interface_whose_base_has_all_its_slots_passes(tmp_path):
    code, output, _ = run_check(tmp_path, PROGRAM, [SETTINGS_TO_ITS_END, SETTINGS2])
    assert code == 0, output


@pytest.mark.parametrize("name, edits, message", [f[1:] for f in FAULTS],
                         ids=[f[0] for f in FAULTS])
def test_a_difference_from_the_sdk_stops_the_build(tmp_path, name, edits, message):
    code, output, line = run_check(tmp_path, name, edits)
    assert code != 0
    assert message.replace("{line}", str(line)) in " ".join(output.split()), output
