"""The ABI check catches what it is there for: each case changes one thing in a copy of the
program's declarations or of the stand-in's layout, checks the copy with
tools/webview2_abi/webview2_abi.py, and expects the problem that names the fault. Forms the
compiler reads as the original pass."""
import copy as copying
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "webview2_abi"))
import webview2_abi  # noqa: E402

CONFIG = Path(os.environ.get("ORVANE_ABI_CONFIG",
                            ROOT / "build/test/win/tests/browser/webview2_abi.json"))
PROGRAM = webview2_abi.PROGRAM
LAYOUT = webview2_abi.LAYOUT
CHECKS = {PROGRAM: webview2_abi.check_program, LAYOUT: webview2_abi.check_layout}
WHOLE = None  # an edit of the whole file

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

# A macro that declares a method, defined before the interface that uses it.
METHOD_MACRO = (
    "struct ICoreWebView2 : IUnknown {",
    "#define ORVANE_METHOD(name, ...) virtual HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) = 0\n\n"
    "struct ICoreWebView2 : IUnknown {")

# The loader export's alias as a function type rather than a pointer to one.
LOADER_ALIAS = ("HRESULT(STDAPICALLTYPE*)(\n    PCWSTR browserExecutableFolder,",
                "HRESULT STDAPICALLTYPE(\n    PCWSTR browserExecutableFolder,")
PLACEHOLDER4 = ("    virtual HRESULT STDMETHODCALLTYPE unused4() = 0;"
                "              // 4 get_Source\n")
NAVIGATE = "    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;  // 5\n"


def without_view(text):
    return re.sub(r"namespace view \{.*?\}  // namespace view\n", "", text, flags=re.S)


def wrapped(condition, text, otherwise=None):
    """`text` compiled only where `condition` holds, `otherwise` where it does not."""
    middle = f"#else\n{otherwise}" if otherwise is not None else ""
    return f"{condition}\n{text}{middle}#endif\n"


# id, file, edits (text, replacement), what the check says; {line} there is the line
# of the last edit's replacement in the changed copy.
FAULTS = [
    ("program IID", PROGRAM,
     [("0x76ECEACB, 0x0462, 0x4D94", "0x76ECEACB, 0x0462, 0x4D95")],
     "IID_ICoreWebView2 is not the SDK's"),
    ("program placeholder missing", PROGRAM,
     [("    virtual HRESULT STDMETHODCALLTYPE unused4() = 0;              // 4 get_Source\n", "")],
     "ICoreWebView2::Navigate is in slot 4, the SDK's ICoreWebView2::Navigate in slot 5"),
    ("program RECT by pointer", PROGRAM,
     [("put_Bounds(RECT bounds)", "put_Bounds(const RECT* bounds)")],
     "ICoreWebView2Controller::put_Bounds has the type long (const tagRECT *), the SDK's "
     "ICoreWebView2Controller::put_Bounds long (tagRECT)"),
    ("program out parameter of another interface", PROGRAM,
     [("get_Settings(ICoreWebView2Settings** settings)",
       "get_Settings(ICoreWebView2** settings)")],
     "ICoreWebView2::get_Settings has the type long (ICoreWebView2 **), the SDK's "
     "ICoreWebView2::get_Settings long (ICoreWebView2Settings **)"),
    # A placeholder given a name is checked from then on, without a list to update.
    ("program newly named method", PROGRAM,
     [("unused8() = 0;   // 8 put_ZoomFactor", "put_ZoomFactor(float zoomFactor) = 0;")],
     "ICoreWebView2Controller::put_ZoomFactor has the type long (float), the SDK's"),
    # The notice of a moved window takes no arguments and sits in slot 23.
    ("program move notice in the slot before", PROGRAM,
     [("    virtual HRESULT STDMETHODCALLTYPE unused22() = 0;  // 22 put_ParentWindow\n", "")],
     "ICoreWebView2Controller::NotifyParentWindowPositionChanged is in slot 22, the SDK's "
     "ICoreWebView2Controller::NotifyParentWindowPositionChanged in slot 23"),
    ("program move notice with an argument", PROGRAM,
     [("NotifyParentWindowPositionChanged() = 0;", "NotifyParentWindowPositionChanged(HWND) = 0;")],
     "ICoreWebView2Controller::NotifyParentWindowPositionChanged has the type long (HWND__ *), "
     "the SDK's ICoreWebView2Controller::NotifyParentWindowPositionChanged long ()"),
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
     "ICoreWebView2Controller::put_Bounds has the type long (const tagRECT *)"),
    ("program derived interface, zero IID", PROGRAM,
     [SETTINGS_TO_ITS_END, SETTINGS2, (SETTINGS2_IID, "{}")],
     "IID_ICoreWebView2Settings2 is not the SDK's"),
    ("program derived interface, parameter", PROGRAM,
     [SETTINGS_TO_ITS_END, SETTINGS2, ("put_UserAgent(LPCWSTR", "put_UserAgent(LPCSTR")],
     "ICoreWebView2Settings2::put_UserAgent has the type long (const char *)"),
    # The program's interfaces end after their last slot it calls: a base left so short puts
    # its derived interface's methods in the base's slots.
    ("program derived interface on a short base", PROGRAM,
     [SETTINGS2],
     "ICoreWebView2Settings2::get_UserAgent is in slot 13, the SDK's "
     "ICoreWebView2Settings2::get_UserAgent in slot 21"),
    # What the check cannot account for would otherwise go unchecked.
    ("program method that is not virtual", PROGRAM,
     [("virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;",
       "HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds);")],
     "browser/webview2.h:{line}: cannot account for this member of ICoreWebView2Controller"),
    ("program virtual base", PROGRAM,
     [("struct ICoreWebView2 : IUnknown {", "struct ICoreWebView2 : virtual IUnknown {")],
     "browser/webview2.h:{line}: ICoreWebView2 is not an interface the check can read"),
    ("program structure that is no interface", PROGRAM,
     [("struct ICoreWebView2 : IUnknown {", "struct Bounds {\n    LONG left;\n};\n\n"
       "struct ICoreWebView2 : IUnknown {")],
     "Bounds is not an interface the check can read"),
    # An overload's slot differs between compilers; an override takes no slot of its own.
    ("program method declared twice", PROGRAM,
     [("Navigate(LPCWSTR uri) = 0;  // 5",
       "Navigate(LPCWSTR uri) = 0;  // 5\n"
       "    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCSTR uri) = 0;")],
     "browser/webview2.h:{line}: ICoreWebView2::Navigate is declared twice"),
    # What the compiler sees, which a reader of the text could get wrong.
    ("program placeholder hidden by #if 0", PROGRAM,
     [("    virtual HRESULT STDMETHODCALLTYPE unused4() = 0;              // 4 get_Source\n",
       "#if 0\n    virtual HRESULT STDMETHODCALLTYPE unused4() = 0;\n#endif\n")],
     "ICoreWebView2::Navigate is in slot 4, the SDK's ICoreWebView2::Navigate in slot 5"),
    ("program parameter behind a typedef", PROGRAM,
     [("struct ICoreWebView2 : IUnknown {", "typedef LPCSTR Address;\n\n"
       "struct ICoreWebView2 : IUnknown {"),
      ("Navigate(LPCWSTR uri)", "Navigate(Address uri)")],
     "ICoreWebView2::Navigate has the type long (const char *), the SDK's "
     "ICoreWebView2::Navigate long (const wchar_t *)"),
    ("program declaration after a block comment holding //", PROGRAM,
     [("    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;",
       "    /* as in https://host/ // */ virtual HRESULT STDMETHODCALLTYPE "
       "Navigate(LPCSTR uri) = 0;")],
     "browser/webview2.h:{line}: ICoreWebView2::Navigate has the type long (const char *)"),
    ("program declaration after a line comment holding /*", PROGRAM,
     [("    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;  // 5",
       "    // 5, as typed /* or completed\n"
       "    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCSTR uri) = 0;  // */")],
     "ICoreWebView2::Navigate has the type long (const char *)"),
    ("program method declared through a macro", PROGRAM,
     [METHOD_MACRO,
      ("    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;",
       "    ORVANE_METHOD(Navigate, LPCSTR uri);")],
     "browser/webview2.h:{line}: ICoreWebView2::Navigate has the type long (const char *)"),
    ("stand-in move notice slot", LAYOUT,
     [("NotifyParentWindowPositionChanged = Method<23,",
       "NotifyParentWindowPositionChanged = Method<22,")],
     "controller::NotifyParentWindowPositionChanged is in slot 22, the SDK's "
     "ICoreWebView2Controller::NotifyParentWindowPositionChanged in slot 23"),
    ("stand-in slot", LAYOUT,
     [("using put_Bounds = Method<6,", "using put_Bounds = Method<7,")],
     "controller::put_Bounds is in slot 7, the SDK's ICoreWebView2Controller::put_Bounds in "
     "slot 6"),
    ("stand-in parameter", LAYOUT,
     [("Navigate = Method<5, Call<const wchar_t*>>", "Navigate = Method<5, Call<const char*>>")],
     "view::Navigate has the type long (const char *), the SDK's ICoreWebView2::Navigate "
     "long (const wchar_t *)"),
    ("stand-in parameter behind a using", LAYOUT,
     [("namespace view {", "using Address = const char*;\n\nnamespace view {"),
      ("Navigate = Method<5, Call<const wchar_t*>>", "Navigate = Method<5, Call<Address>>")],
     "layout.h:{line}: view::Navigate has the type long (const char *)"),
    ("stand-in IID", LAYOUT,
     [("{0x76ECEACB, 0x0462, 0x4D94,", "{0x76ECEACB, 0x0462, 0x4D95,")],
     "view::kIid is not the SDK's IID of ICoreWebView2"),
    ("stand-in table short", LAYOUT,
     [("kHighestSlot = 60;", "kHighestSlot = 59;")],
     "the view table is not as long as the SDK's ICoreWebView2"),
    ("stand-in entry outside the namespaces", LAYOUT,
     [("using AddRef = Method<1,", "using AddRef = Method<2,")],
     "layout.h:{line}: AddRef is in slot 2, the SDK's ICoreWebView2Environment::AddRef in "
     "slot 1"),
    ("stand-in loader entry", LAYOUT,
     [("(const wchar_t*, const wchar_t*, void*, void*)",
       "(const wchar_t*, const wchar_t*, void*)")],
     "LoaderEntry is not the SDK's CreateCoreWebView2EnvironmentWithOptions"),
    # An entry or a namespace added to the layout is checked without a list to update, or
    # stops the check until the list names it.
    ("stand-in new entry", LAYOUT,
     [("using Navigate = Method<5,",
       "using get_Source = Method<5, Call<wchar_t**>>;\nusing Navigate = Method<5,")],
     "view::get_Source is in slot 5, the SDK's ICoreWebView2::get_Source in slot 4"),
    ("stand-in new namespace", LAYOUT,
     [("namespace handler {",
       "namespace settings2 { constexpr IID kIid = {0xEE9A0F68, 0xF46C, 0x4E32, {0xAC, 0x23, "
       "0xEF, 0x8C, 0xAC, 0x22, 0x4D, 0x2A}}; using get_UserAgent = Method<21, Call<wchar_t**>>; }"
       "\nnamespace handler {")],
     "layout.h:{line}: settings2::kIid is for no interface the check knows: name it in "
     "STANDIN_IIDS in tools/webview2_abi/webview2_abi.py"),
    ("stand-in declaration in another form", LAYOUT,
     [("using put_Bounds = Method<6, Call<RECT>>;",
       "HRESULT STDMETHODCALLTYPE put_Bounds(Object* controller, RECT bounds);")],
     "layout.h:{line}: cannot account for this declaration of namespace controller"),
    # What GCC compiles, with the build's own definitions, which libclang alone would not.
    ("program placeholder only clang sees", PROGRAM,
     [(PLACEHOLDER4, wrapped("#ifdef __clang__", PLACEHOLDER4))],
     "ICoreWebView2::Navigate is in slot 4, the SDK's ICoreWebView2::Navigate in slot 5"),
    ("program wrong type only GCC sees", PROGRAM,
     [(NAVIGATE, wrapped("#if __GNUC__ >= 12", NAVIGATE.replace("LPCWSTR", "LPCSTR"), NAVIGATE))],
     "ICoreWebView2::Navigate has the type long (const char *)"),
    ("program wrong type behind a definition of the build", PROGRAM,
     [(NAVIGATE, wrapped("#ifdef ORVANE_VERSION", NAVIGATE.replace("LPCWSTR", "LPCSTR"),
                         NAVIGATE))],
     "ICoreWebView2::Navigate has the type long (const char *)"),
    ("program header wrapped in a definition the build lacks", PROGRAM,
     [(WHOLE, lambda text: wrapped("#ifndef ORVANE_VERSION", text))],
     "browser/webview2.h: declares no ICoreWebView2, an interface the stand-in speaks"),
    ("stand-in layout wrapped in a definition only the program's build has", LAYOUT,
     [(WHOLE, lambda text: wrapped("#ifdef ORVANE_VERSION", text))],
     "layout.h: declares no view::kIid in namespace layout, the IID of ICoreWebView2"),
    ("stand-in wrong entry behind a definition of its build", LAYOUT,
     [("using Navigate = Method<5, Call<const wchar_t*>>;\n",
       wrapped("#ifdef WebView2Loader_EXPORTS", "using Navigate = Method<5, Call<const char*>>;\n",
               "using Navigate = Method<5, Call<const wchar_t*>>;\n"))],
     "view::Navigate has the type long (const char *)"),
    ("program definition that changes the system headers after it", PROGRAM,
     [("#include <windows.h>\n", "#define CINTERFACE\n#include <windows.h>\n")],
     "ICoreWebView2 is not an interface the check can read"),
    ("program #error only GCC reaches", PROGRAM,
     [(NAVIGATE, NAVIGATE + wrapped("#ifndef __clang__", "#error not for GCC\n"))],
     "#error not for GCC"),
    # Every declaration the conventions name is there.
    ("program emptied", PROGRAM, [(WHOLE, lambda text: "")],
     "browser/webview2.h: declares no alias CreateCoreWebView2EnvironmentWithOptionsFn, the "
     "type of "
     "the loader's CreateCoreWebView2EnvironmentWithOptions"),
    ("program without the loader's type", PROGRAM,
     [("using CreateCoreWebView2EnvironmentWithOptionsFn =", "using LoaderFunction =")],
     "cannot account for LoaderFunction, a function type: name the SDK's function in EXPORTS"),
    ("program loader's type that is no function", PROGRAM,
     [("using CreateCoreWebView2EnvironmentWithOptionsFn = HRESULT(",
       "using CreateCoreWebView2EnvironmentWithOptionsFn = void*;\nusing Unused = HRESULT(")],
     "browser/webview2.h:{line}: CreateCoreWebView2EnvironmentWithOptionsFn is no function type"),
    ("program interface without its IID", PROGRAM,
     [("inline constexpr IID IID_ICoreWebView2 = {",
       "inline constexpr IID IID_ICoreWebView2_ = {")],
     "browser/webview2.h: declares no IID_ICoreWebView2, the IID of an interface it declares"),
    ("stand-in emptied", LAYOUT, [(WHOLE, lambda text: "")],
     "layout.h: declares no Method in namespace layout, the template of its entries"),
    ("stand-in namespace removed", LAYOUT, [(WHOLE, without_view)],
     "layout.h: declares no view::kIid in namespace layout, the IID of ICoreWebView2"),
    ("stand-in table without its length", LAYOUT,
     [("constexpr int kHighestSlot = 60;\n", "")],
     "layout.h: declares no view::kHighestSlot in namespace layout"),
    ("stand-in without the loader's type", LAYOUT,
     [("using LoaderEntry =", "using Entry =")],
     "layout.h: declares no LoaderEntry in namespace layout, the type of the loader's "
     "CreateCoreWebView2EnvironmentWithOptions"),
    # Entries and aliases are known by what they declare, not by how they are written.
    ("program loader function as a function type", PROGRAM,
     [LOADER_ALIAS, ("PCWSTR userDataFolder", "PCSTR userDataFolder")],
     "CreateCoreWebView2EnvironmentWithOptionsFn is not the SDK's "
     "CreateCoreWebView2EnvironmentWithOptions: long (const wchar_t *, const char *, "),
    ("program alias holding a function type in another form", PROGRAM,
     [("// The loader library's one export", "using Handlers = HRESULT (**)(void*);\n\n"
       "// The loader library's one export")],
     "browser/webview2.h:{line}: cannot account for Handlers: it holds a function type"),
    ("stand-in const entry", LAYOUT,
     [("using put_Bounds = Method<6,", "using put_Bounds = const Method<7,")],
     "controller::put_Bounds is in slot 7, the SDK's ICoreWebView2Controller::put_Bounds in "
     "slot 6"),
    ("stand-in Method renamed", LAYOUT,
     [("Method<", "Entry<", -1), ("struct Method {", "struct Entry {")],
     "layout.h: declares no Method in namespace layout, the template of its entries"),
    ("stand-in entry of another template", LAYOUT,
     [("Method<", "Entry<", -1), ("struct Method {", "struct Entry {")],
     "put_Bounds is of a template the check does not know"),
    # The stand-in reads an entry's slot and type through the template, not its arguments.
    ("stand-in Method that moves the slot", LAYOUT,
     [("static constexpr int slot = Slot;", "static constexpr int slot = Slot + 1;")],
     "Method is not the template the check reads"),
    ("stand-in Method that changes the type", LAYOUT,
     [("using type = Function;", "using type = void (*)();")],
     "Method is not the template the check reads"),
    ("stand-in Method with more members", LAYOUT,
     [("using type = Function;", "using type = Function;\n    static constexpr int offset = 8;")],
     "Method is not the template the check reads"),
    ("stand-in template besides Method", LAYOUT,
     [("// A method of one of the runtime's objects",
       "template <int Slot, typename Function> struct Entry {\n"
       "    static constexpr int slot = Slot;\n};\n\n"
       "// A method of one of the runtime's objects")],
     "layout.h:{line}: Entry is a template the check does not know"),
    ("stand-in alias of a function pointer that is no export", LAYOUT,
     [("namespace view {", "using Callback = HRESULT(STDMETHODCALLTYPE*)(void*);\n\n"
       "namespace view {")],
     "layout.h:{line}: cannot account for Callback, a function type"),
    # How a method is called counts as much as its parameters.
    ("program variadic method", PROGRAM,
     [("Navigate(LPCWSTR uri)", "Navigate(LPCWSTR uri, ...)")],
     "ICoreWebView2::Navigate has the type long (const wchar_t *, ...), the SDK's "
     "ICoreWebView2::Navigate long (const wchar_t *)"),
    ("program method of another calling convention", PROGRAM,
     [("STDMETHODCALLTYPE Navigate", "__attribute__((sysv_abi)) Navigate")],
     "ICoreWebView2::Navigate has the type long (const wchar_t *) sysv_abi"),
    ("program loader function of another calling convention", PROGRAM,
     [("HRESULT(STDAPICALLTYPE*)(", "HRESULT(__attribute__((sysv_abi))*)(")],
     "CreateCoreWebView2EnvironmentWithOptionsFn is not the SDK's "
     "CreateCoreWebView2EnvironmentWithOptions: long (const wchar_t *, const wchar_t *, "
     "ICoreWebView2EnvironmentOptions *, "
     "ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler *) sysv_abi"),
    ("stand-in variadic entry", LAYOUT,
     [("using Navigate = Method<5, Call<const wchar_t*>>",
       "using Navigate = Method<5, HRESULT(STDMETHODCALLTYPE*)(Object*, const wchar_t*, ...)>")],
     "view::Navigate has the type long (const wchar_t *, ...)"),
    ("stand-in entry of another calling convention", LAYOUT,
     [("using Navigate = Method<5, Call<const wchar_t*>>",
       "using Navigate = Method<5, "
       "HRESULT(__attribute__((sysv_abi))*)(Object*, const wchar_t*)>")],
     "view::Navigate has the type long (const wchar_t *) sysv_abi"),
    ("program result type", PROGRAM,
     [("HRESULT STDMETHODCALLTYPE Navigate", "ULONG STDMETHODCALLTYPE Navigate")],
     "ICoreWebView2::Navigate has the type unsigned long (const wchar_t *)"),
    ("program pointer parameter without const", PROGRAM,
     [("Navigate(LPCWSTR uri)", "Navigate(LPWSTR uri)")],
     "ICoreWebView2::Navigate has the type long (wchar_t *)"),
    ("program const method", PROGRAM,
     [("Navigate(LPCWSTR uri) = 0", "Navigate(LPCWSTR uri) const = 0")],
     "ICoreWebView2::Navigate has the type long (const wchar_t *) const"),
    ("program method that throws nothing", PROGRAM,
     [("Navigate(LPCWSTR uri) = 0", "Navigate(LPCWSTR uri) noexcept = 0")],
     "ICoreWebView2::Navigate has the type long (const wchar_t *) noexcept"),
    ("stand-in result type", LAYOUT,
     [("using Release = Method<2, ULONG(", "using Release = Method<2, HRESULT(")],
     "Release has the type long (), the SDK's ICoreWebView2Environment::Release unsigned long ()"),
    # An interface is its base and its methods, nothing more.
    ("program base of the same length", PROGRAM,
     [("struct ICoreWebView2 : IUnknown {", "struct ICoreWebView2 : IAgileObject {")],
     "browser/webview2.h:{line}: ICoreWebView2 derives from IAgileObject, the SDK's from "
     "IUnknown"),
    ("program field in an interface", PROGRAM,
     [(NAVIGATE, "    LONG extra;\n" + NAVIGATE)],
     "browser/webview2.h:{line}: cannot account for this member of ICoreWebView2"),
    ("program placeholder out of its slot", PROGRAM,
     [("unused4() = 0;              // 4 get_Source", "unused5() = 0;              // 4")],
     "browser/webview2.h:{line}: ICoreWebView2::unused5 is in slot 4: a placeholder keeps the "
     "slot its name says"),
]

# id, file, edits: forms of the same declarations, as the compiler reads them.
SAME = [
    ("program derived interface on a base with all its slots", PROGRAM,
     [SETTINGS_TO_ITS_END, SETTINGS2]),
    ("program method with __stdcall", PROGRAM,
     [("STDMETHODCALLTYPE put_Bounds", "__stdcall put_Bounds")]),
    ("program base with DECLSPEC_NOVTABLE", PROGRAM,
     [("struct ICoreWebView2 : IUnknown {",
       "struct DECLSPEC_NOVTABLE ICoreWebView2 : IUnknown {")]),
    ("program interface declared by MIDL_INTERFACE", PROGRAM,
     [("struct ICoreWebView2 : IUnknown {",
       'MIDL_INTERFACE("76ECEACB-0462-4D94-AC83-423A6793775E")\n'
       "ICoreWebView2 : public IUnknown {")]),
    ("program parameter behind a using of its type", PROGRAM,
     [("struct ICoreWebView2Controller : IUnknown {",
       "using Bounds = RECT;\n\nstruct ICoreWebView2Controller : IUnknown {"),
      ("put_Bounds(RECT bounds)", "put_Bounds(Bounds bounds)")]),
    ("program method declared through a macro", PROGRAM,
     [METHOD_MACRO,
      ("    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;",
       "    ORVANE_METHOD(Navigate, LPCWSTR uri);")]),
    ("stand-in entry written as a typedef", LAYOUT,
     [("using put_Bounds = Method<6, Call<RECT>>;", "typedef Method<6, Call<RECT>> put_Bounds;")]),
    ("stand-in wrong entry hidden by #if 0", LAYOUT,
     [("using Navigate = Method<5,",
       "#if 0\nusing get_Source = Method<5, Call<char*>>;\n#endif\nusing Navigate = Method<5,")]),
    ("stand-in slot and IID written as expressions", LAYOUT,
     [("using put_Bounds = Method<6,", "using put_Bounds = Method<2 * 3,"),
      ("0x0319, 0x4E92,", "0x0300 + 0x19, 0x4E92,")]),
    ("program loader function as a function type", PROGRAM, [LOADER_ALIAS]),
    ("program method with the target's own calling convention spelt out", PROGRAM,
     [("STDMETHODCALLTYPE Navigate", "__attribute__((ms_abi)) Navigate")]),
    ("program header wrapped in a definition of the build", PROGRAM,
     [(WHOLE, lambda text: wrapped("#ifdef ORVANE_VERSION", text))]),
    ("program placeholder only GCC sees", PROGRAM,
     [(PLACEHOLDER4, wrapped("#if defined(__GNUC__) && !defined(__clang__)", PLACEHOLDER4))]),
    ("stand-in const entry", LAYOUT,
     [("using put_Bounds = Method<6,", "using put_Bounds = const Method<6,")]),
    ("stand-in entry through a template alias", LAYOUT,
     [("using put_Bounds = Method<6, Call<RECT>>;",
       "template <int Slot>\nusing BoundsAt = Method<Slot, Call<RECT>>;\n"
       "using put_Bounds = BoundsAt<6>;")]),
]


@pytest.fixture(scope="module")
def build():
    return webview2_abi.Build(CONFIG)


@pytest.fixture(scope="module")
def sdk(build):
    sdk = webview2_abi.Sdk(build)
    assert not sdk.errors
    return sdk


def copy(root, name, edits=()):
    """Copies the named header under `root` with the edits made: (text, replacement) for the
    first `text`, (text, replacement, -1) for every one, (WHOLE, function of the text) for
    the file. Returns the line where the last edit's replacement starts."""
    source, replacement = (ROOT / name).read_text(), None
    for text, replacement, *count in edits:
        if text is WHOLE:
            source = replacement = replacement(source)
            continue
        assert text in source, f"{name} no longer holds {text!r}: update this case"
        source = source.replace(text, replacement, *(count or [1]))
    (root / name).parent.mkdir(parents=True, exist_ok=True)
    (root / name).write_text(source)
    return source[:source.index(replacement)].count("\n") + 1 if edits else None


def check(tmp_path, build, sdk, name, edits):
    """The problems the check finds in the edited copy of the named header, and the line
    where the last edit's replacement starts."""
    line = copy(tmp_path, name, edits)
    return "\n".join(CHECKS[name](tmp_path, build, sdk)), line


@pytest.mark.parametrize("name", CHECKS)
def test_the_unchanged_headers_pass(build, sdk, name):
    assert CHECKS[name](ROOT, build, sdk) == []


@pytest.mark.parametrize("name, edits", [c[1:] for c in SAME], ids=[c[0] for c in SAME])
def test_another_form_of_the_same_declarations_passes(tmp_path, build, sdk, name, edits):
    problems, _ = check(tmp_path, build, sdk, name, edits)
    assert problems == ""


@pytest.mark.parametrize("name, edits, message", [f[1:] for f in FAULTS],
                         ids=[f[0] for f in FAULTS])
def test_a_difference_from_the_sdk_fails_the_check(tmp_path, build, sdk, name, edits, message):
    problems, line = check(tmp_path, build, sdk, name, edits)
    assert message.replace("{line}", str(line)) in problems, problems


def test_an_interface_from_another_header_of_the_repository_fails_the_check(tmp_path, build,
                                                                           sdk):
    (tmp_path / "browser").mkdir()
    (tmp_path / "browser/more.h").write_text(
        "struct ICoreWebView2Settings2 : IUnknown {\n"
        "    virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPSTR* userAgent) = 0;\n"
        "};\n")
    problems, _ = check(tmp_path, build, sdk, PROGRAM,
                        [("#include <unknwn.h>\n", '#include <unknwn.h>\n#include "more.h"\n')])
    assert f"cannot account for this declaration in {tmp_path}/browser/more.h" in problems


def test_the_command_fails_on_a_difference(tmp_path):
    copy(tmp_path, PROGRAM)
    copy(tmp_path, LAYOUT, [("kHighestSlot = 60;", "kHighestSlot = 59;")])
    result = subprocess.run(
        ["/usr/bin/python3", ROOT / "tools/webview2_abi/webview2_abi.py", CONFIG, tmp_path],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    assert result.returncode == 1
    assert "the view table is not as long as the SDK's ICoreWebView2" in result.stdout


def test_a_header_other_than_the_pinned_one_fails_the_check(tmp_path, build):
    """A WebView2.h changed to agree with a wrong declaration is not the one to trust."""
    pinned = build.sdk_include / "WebView2.h"
    text = pinned.read_bytes()
    (tmp_path / "WebView2.h").write_bytes(
        text.replace(b"{0x76eceacb,0x0462,0x4d94,", b"{0x76eceacb,0x0462,0x4d95,", 1))
    assert (tmp_path / "WebView2.h").read_bytes() != text
    other = copying.copy(build)
    other.sdk_include = tmp_path
    errors = "\n".join(webview2_abi.Sdk(other).errors)
    assert f"{tmp_path}/WebView2.h is not the pinned WebView2.h" in errors, errors


@pytest.mark.parametrize("flag", ["-mabi=sysv", "-fshort-wchar", "-fpack-struct=1"])
def test_a_build_flag_that_changes_the_abi_fails_the_check(build, sdk, flag):
    other = copying.copy(build)
    other.commands = {header: ([*command, flag], directory)
                      for header, (command, directory) in build.commands.items()}
    for header, check in CHECKS.items():
        assert f"the build compiles {header} with {flag}, which changes" in "\n".join(
            check(ROOT, other, sdk))


def test_a_slot_gcc_lays_out_otherwise_fails_the_check(build, sdk):
    """Where GCC's table and the check's count part, GCC, which builds the program, is right."""
    def shifted(path, header, methods):
        slots, problems = build.slots(path, header, methods)
        return {method: slot + 1 for method, slot in slots.items()}, problems

    other = copying.copy(build)
    other.slots = shifted
    assert ("ICoreWebView2::Navigate is in slot 5 as the check counts, in slot 6 as GCC lays out "
            "the table") in "\n".join(webview2_abi.check_program(ROOT, other, sdk))
