// A test driver: reaches the program's windows from a second process, the way a user
// or an accessibility tool would, and prints what it finds as JSON.
//   driver [--out FILE] COMMAND ARGS...
// Window handles are printed and taken as hexadecimal numbers.
#include <windows.h>
#include <wincrypt.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The first call measures and the second converts. The length is passed explicitly, so embedded
// NULs survive and no terminator is counted; a length of 0 would be an error to the API, hence the
// early return.
std::string Utf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring Wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}

// A file that cannot be opened gives the same empty result as an empty file.
std::string ReadFileBytes(const std::wstring& path) {
    std::string bytes;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return bytes;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    fclose(f);
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return true;
}

// An argument "@PATH" stands for the UTF-8 contents of that file, so that long or
// unusual texts need not pass through a command line.
std::wstring TextArg(const std::wstring& arg) {
    if (!arg.empty() && arg[0] == L'@') return Wide(ReadFileBytes(arg.substr(1)));
    return arg;
}

std::string Json(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

std::string Json(const std::wstring& s) { return Json(Utf8(s)); }

// The quotes are part of the result, because JSON has no hexadecimal numbers. A null handle
// becomes a bare null.
std::string Hex(HWND h) {
    char buf[32];
    snprintf(buf, sizeof buf, "\"0x%llx\"", (unsigned long long)(UINT_PTR)h);
    return h ? buf : "null";
}

// Base 16 accepts the text with or without its 0x, so what Hex prints can be passed back without
// the quotes. Text that is not hexadecimal gives a null handle.
HWND ParseHwnd(const std::wstring& s) { return (HWND)(UINT_PTR)wcstoull(s.c_str(), nullptr, 16); }

// The buffer starts zeroed, so a window that has gone in the meantime yields an empty name.
std::wstring ClassOf(HWND h) {
    wchar_t buf[256] = {};
    GetClassNameW(h, buf, 256);
    return buf;
}

// Sends the messages itself because GetWindowTextW does not fetch the text of a control in another
// process. The call waits until the window's thread answers.
std::wstring TextOf(HWND h) {
    int n = (int)SendMessageW(h, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(n + 1, L'\0');
    // The length reported first may exceed the real one, so the count copied here decides the
    // final size.
    n = (int)SendMessageW(h, WM_GETTEXT, n + 1, (LPARAM)text.data());
    text.resize(n > 0 ? n : 0);
    return text;
}

// Prints left, top, width and height, not the right and bottom edges: {10, 20, 110, 70} becomes
// [10,20,100,50].
std::string Rect(const RECT& r) {
    char buf[96];
    snprintf(buf, sizeof buf, "[%ld,%ld,%ld,%ld]", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return buf;
}

std::string Describe(HWND h) {
    RECT window, client, inParent;
    GetWindowRect(h, &window);
    GetClientRect(h, &client);
    inParent = window;
    HWND parent = GetParent(h);
    // For an owned popup GetParent returns the owner, so the style is tested as well: only a true
    // child gets its rectangle in the parent's client coordinates. For other windows "rect" stays
    // equal to "window", in screen coordinates.
    if (parent && (GetWindowLongW(h, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(nullptr, parent, (POINT*)&inParent, 2);
    // The client area's top left corner, in screen coordinates.
    POINT origin = {0, 0};
    ClientToScreen(h, &origin);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    char nums[256];
    snprintf(nums, sizeof nums,
             "\"style\":%lu,\"exstyle\":%lu,\"id\":%ld,\"visible\":%s,\"iconic\":%s,"
             "\"enabled\":%s,\"pid\":%lu",
             (unsigned long)GetWindowLongW(h, GWL_STYLE),
             (unsigned long)GetWindowLongW(h, GWL_EXSTYLE), (long)GetWindowLongPtrW(h, GWLP_ID),
             IsWindowVisible(h) ? "true" : "false", IsIconic(h) ? "true" : "false",
             IsWindowEnabled(h) ? "true" : "false", (unsigned long)pid);
    return "{\"hwnd\":" + Hex(h) + ",\"parent\":" + Hex(parent) +
           ",\"owner\":" + Hex(GetWindow(h, GW_OWNER)) + ",\"class\":" + Json(ClassOf(h)) +
           ",\"text\":" + Json(TextOf(h)) + "," + nums + ",\"window\":" + Rect(window) +
           ",\"client\":" + Rect(client) + ",\"rect\":" + Rect(inParent) +
           ",\"origin\":[" + std::to_string(origin.x) + "," + std::to_string(origin.y) + "]}";
}

// The list parameter carries a pointer to the caller's vector; returning TRUE keeps the
// enumeration going.
BOOL CALLBACK CollectWindow(HWND h, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
    return TRUE;
}

// EnumChildWindows descends through all levels, so grandchildren are in the list as well.
std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> all;
    EnumChildWindows(parent, CollectWindow, (LPARAM)&all);
    return all;
}

// The class name must match exactly, including case, whereas the find command leaves the
// comparison to FindWindowW, which ignores case in class names.
std::vector<HWND> TopLevel(const std::wstring& className) {
    std::vector<HWND> all, match;
    EnumWindows(CollectWindow, (LPARAM)&all);
    for (HWND h : all)
        if (ClassOf(h) == className) match.push_back(h);
    return match;
}

std::string List(const std::vector<HWND>& windows) {
    std::string out = "[";
    for (size_t i = 0; i < windows.size(); ++i) out += (i ? "," : "") + Describe(windows[i]);
    return out + "]";
}

// A message box: its caption, the text of its static control and its buttons.
std::string DescribeMessageBox(HWND box) {
    std::string text = "null", buttons = "[";
    for (HWND c : Children(box)) {
        std::wstring cls = ClassOf(c);
        // The message text is the static control with id 0xFFFF; a static with another id, such as
        // the icon, is passed over. If none matches, the text stays a JSON null.
        if (cls == L"Static" && GetDlgCtrlID(c) == 0xFFFF) text = Json(TextOf(c));
        if (cls == L"Button") buttons += (buttons.size() > 1 ? "," : "") + Json(TextOf(c));
    }
    return "{\"hwnd\":" + Hex(box) + ",\"owner\":" + Hex(GetWindow(box, GW_OWNER)) +
           ",\"caption\":" + Json(TextOf(box)) + ",\"text\":" + text +
           ",\"buttons\":" + buttons + "]}";
}

// Returns the JSON word that the command prints, and sets *out only on success. The flag that
// forbids UI makes the call fail where it would otherwise have to prompt. The system allocates the
// result, so it is released with LocalFree after copying.
std::string Dpapi(bool protect, const std::string& in, std::string* out) {
    DATA_BLOB src = {(DWORD)in.size(), (BYTE*)in.data()}, dst = {};
    BOOL ok = protect ? CryptProtectData(&src, L"test", nullptr, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &dst)
                      : CryptUnprotectData(&src, nullptr, nullptr, nullptr, nullptr,
                                           CRYPTPROTECT_UI_FORBIDDEN, &dst);
    if (!ok) return "false";
    out->assign((char*)dst.pbData, dst.cbData);
    LocalFree(dst.pbData);
    return "true";
}

// The prefix's processes but this one, as [{"pid": ID, "exe": NAME}].
std::string Processes() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return "null";
    std::string out = "[";
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) continue;
        if (out.size() > 1) out += ",";
        out += "{\"pid\":" + std::to_string(entry.th32ProcessID) +
               ",\"exe\":" + Json(std::wstring(entry.szExeFile)) + "}";
    }
    CloseHandle(snapshot);
    return out + "]";
}

// The face GDI gives a font asked for by name: another face where the prefix lacks that one.
std::string FaceFor(const std::wstring& name) {
    LOGFONTW wanted = {};
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(wanted.lfFaceName, name.c_str(), LF_FACESIZE);
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontIndirectW(&wanted);
    HGDIOBJ previous = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    int length = GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, previous);
    DeleteObject(font);
    DeleteDC(dc);
    return length > 0 ? Json(std::wstring(face)) : "null";
}

// Starts a program with a chosen show command in its STARTUPINFO and waits for it.
std::string Run(int show, const std::wstring& exitFile, const std::wstring& commandLine) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    // A negative value leaves the flag unset, so the child is given no show command at all.
    if (show >= 0) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = (WORD)show;
    }
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it gets a copy of its own. With no
    // application name passed, the program is the first word of that line, and a path with spaces
    // needs quotes.
    std::wstring cmd = commandLine;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return "{\"started\":false}";
    // There is no time limit: the driver stays here until the child exits.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    WriteFileBytes(exitFile, std::to_string(code));
    return "{\"started\":true,\"exit\":" + std::to_string(code) + "}";
}

std::string Dispatch(const std::vector<std::wstring>& a) {
    const std::wstring& cmd = a[0];
    auto arg = [&](size_t i) { return i < a.size() ? a[i] : std::wstring(); };
    auto num = [&](size_t i) { return (long long)wcstoll(arg(i).c_str(), nullptr, 0); };
    if (cmd == L"find") {  // find CLASS [TITLE|-] [TIMEOUT_MS]
        DWORD deadline = GetTickCount() + (DWORD)(a.size() > 3 ? num(3) : 0);
        const wchar_t* title = a.size() > 2 && arg(2) != L"-" ? a[2].c_str() : nullptr;
        for (;;) {
            HWND h = FindWindowW(a[1].c_str(), title);
            if (h) return Describe(h);
            if ((LONG)(deadline - GetTickCount()) <= 0) return "null";
            Sleep(50);
        }
    }
    if (cmd == L"windows") return List(TopLevel(arg(1)));
    if (cmd == L"info") return Describe(ParseHwnd(arg(1)));
    if (cmd == L"children") return List(Children(ParseHwnd(arg(1))));
    if (cmd == L"settext") {
        LRESULT r = SendMessageW(ParseHwnd(arg(1)), WM_SETTEXT, 0, (LPARAM)TextArg(arg(2)).c_str());
        return r ? "true" : "false";
    }
    if (cmd == L"gettext") return Json(TextOf(ParseHwnd(arg(1))));
    if (cmd == L"shortpath") {  // shortpath PATH: its 8.3 spelling, null when it has none
        wchar_t out[MAX_PATH];
        DWORD n = GetShortPathNameW(arg(1).c_str(), out, MAX_PATH);
        return n && n < MAX_PATH ? Json(std::wstring(out, n)) : "null";
    }
    if (cmd == L"face") return FaceFor(arg(1));  // face NAME
    if (cmd == L"click") return PostMessageW(ParseHwnd(arg(1)), BM_CLICK, 0, 0) ? "true" : "false";
    if (cmd == L"command")  // command HWND ID [NOTIFICATION]
        return PostMessageW(ParseHwnd(arg(1)), WM_COMMAND, MAKEWPARAM(num(2), num(3)), 0) ? "true"
                                                                                         : "false";
    if (cmd == L"post")
        return PostMessageW(ParseHwnd(arg(1)), (UINT)num(2), (WPARAM)num(3), (LPARAM)num(4))
                   ? "true"
                   : "false";
    if (cmd == L"send")
        return std::to_string(
            SendMessageW(ParseHwnd(arg(1)), (UINT)num(2), (WPARAM)num(3), (LPARAM)num(4)));
    if (cmd == L"close") return PostMessageW(ParseHwnd(arg(1)), WM_CLOSE, 0, 0) ? "true" : "false";
    if (cmd == L"resize-client") {  // resize-client HWND WIDTH HEIGHT
        HWND h = ParseHwnd(arg(1));
        RECT r = {0, 0, (LONG)num(2), (LONG)num(3)};
        AdjustWindowRectEx(&r, GetWindowLongW(h, GWL_STYLE), FALSE, GetWindowLongW(h, GWL_EXSTYLE));
        SetWindowPos(h, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return Describe(h);
    }
    if (cmd == L"show") {  // show HWND SW_VALUE
        ShowWindow(ParseHwnd(arg(1)), (int)num(2));
        return Describe(ParseHwnd(arg(1)));
    }
    // A box is shown once its dialog procedure has set it up: until then it may still hold
    // buttons it is about to remove.
    if (cmd == L"msgboxes") {  // msgboxes [TIMEOUT_MS]: wait for at least one, shown
        DWORD deadline = GetTickCount() + (DWORD)num(1);
        for (;;) {
            std::vector<HWND> boxes = TopLevel(L"#32770");
            bool shown = !boxes.empty() && std::all_of(boxes.begin(), boxes.end(), IsWindowVisible);
            if (shown || (LONG)(deadline - GetTickCount()) <= 0) {
                std::string out = "[";
                for (size_t i = 0; i < boxes.size(); ++i)
                    out += (i ? "," : "") + DescribeMessageBox(boxes[i]);
                return out + "]";
            }
            Sleep(50);
        }
    }
    if (cmd == L"wait-gone") {  // wait-gone HWND TIMEOUT_MS
        DWORD deadline = GetTickCount() + (DWORD)num(2);
        while (IsWindow(ParseHwnd(arg(1)))) {
            if ((LONG)(deadline - GetTickCount()) <= 0) return "false";
            Sleep(50);
        }
        return "true";
    }
    if (cmd == L"protect" || cmd == L"unprotect") {  // protect IN_FILE OUT_FILE
        std::string out;
        std::string ok = Dpapi(cmd == L"protect", ReadFileBytes(arg(1)), &out);
        if (ok == "true") WriteFileBytes(arg(2), out);
        return ok;
    }
    if (cmd == L"terminate") {  // terminate CLASS...: end the processes that own such windows
        int ended = 0;
        for (size_t i = 1; i < a.size(); ++i) {
            for (HWND h : TopLevel(a[i])) {
                DWORD pid = 0;
                GetWindowThreadProcessId(h, &pid);
                HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
                if (!process) continue;
                if (TerminateProcess(process, 1)) ++ended;
                WaitForSingleObject(process, 5000);
                CloseHandle(process);
            }
        }
        return std::to_string(ended);
    }
    if (cmd == L"processes") return Processes();
    if (cmd == L"idle") {  // idle PID_FILE: write this process's id there, then wait forever
        if (!WriteFileBytes(arg(1), std::to_string(GetCurrentProcessId()))) return "false";
        Sleep(INFINITE);
    }
    if (cmd == L"run") {  // run SHOW EXIT_FILE COMMAND_LINE
        return Run((int)num(1), arg(2), arg(3));
    }
    return "";
}

}  // namespace

// The exit code tells whether the driver did its job, not what it found: a result of "false" or
// "null" still exits with 0. It is 2 for a missing or unknown command and 1 when the output file
// could not be opened.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    std::wstring outPath;
    // The option is recognised only ahead of the command; anywhere later it is an ordinary
    // argument.
    if (args.size() >= 2 && args[0] == L"--out") {
        outPath = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return 2;
    std::string result = Dispatch(args);
    if (result.empty()) {
        fwprintf(stderr, L"driver: unknown command %ls\n", args[0].c_str());
        return 2;
    }
    result += "\n";
    if (!outPath.empty()) {
        if (WriteFileBytes(outPath, result)) return 0;
        fwprintf(stderr, L"driver: could not write %ls (error %lu, errno %d)\n", outPath.c_str(),
                 GetLastError(), errno);
        return 1;
    }
    fwrite(result.data(), 1, result.size(), stdout);
    return 0;
}
