// Start-up timing from inside the platform:
//   startbench window EXE CLASS   start EXE, time until a visible top-level window of CLASS
//                                 exists, then read the process's peak working set
//   startbench requests           time the feed request and one ad report, as start-up
//                                 makes them, in a fresh process
// Prints one JSON object.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "service/messages.h"
#include "service/orvane_api.h"

namespace {

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int TimeWindow(const wchar_t* exe, const wchar_t* className) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::wstring cmd = std::wstring(L"\"") + exe + L"\"";
    double start = Now();
    if (!CreateProcessW(exe, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 1;
    HWND window = nullptr;
    while (!window && Now() - start < 60000) {
        HWND h = FindWindowW(className, nullptr);
        if (h && IsWindowVisible(h)) window = h;
        else Sleep(1);
    }
    double shown = Now() - start;
    Sleep(2000);  // let start-up finish its work (feed, first report, web view)
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(pi.hProcess, &memory, sizeof memory);
    if (window) PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    printf("{\"visible_ms\":%.1f,\"peak_working_set\":%zu,\"found\":%s}\n", shown,
           (size_t)memory.PeakWorkingSetSize, window ? "true" : "false");
    return window ? 0 : 1;
}

int TimeRequests() {
    double start = Now();
    std::string token = OrvaneTokenLoad();
    std::string feed = OrvaneApiGet(L"/api/ads_feed.php", token);
    std::string answer = OrvaneApiPost(L"/api/ad_event.php", AdEventBody(1, "impression"), token);
    printf("{\"requests_ms\":%.1f,\"feed_bytes\":%zu}\n", Now() - start, feed.size());
    return feed.empty() ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"window" && argc == 4) return TimeWindow(argv[2], argv[3]);
    if (mode == L"requests") return TimeRequests();
    fwprintf(stderr, L"usage: startbench window EXE CLASS | startbench requests\n");
    return 2;
}
