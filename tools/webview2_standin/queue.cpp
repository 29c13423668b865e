// Completions run later, from the caller's own message loop, as the runtime's do: a
// message-only window of this library, created on the calling thread, receives a posted
// message (or, with a delay, a timer) and invokes the handler from there.
#include <map>

#include "standin.h"

HMODULE g_module;

namespace {

constexpr wchar_t kQueueClass[] = L"OrvaneStandinQueue";
constexpr UINT kRunJob = WM_APP + 1;

const IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID kIidEnvironmentHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
const IID kIidControllerHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
// Asked of callbacks by real runtimes too; a handler must refuse it.
const IID kIidAgileObject = {
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

// The handler's slots 0 to 3, reached by number.
using QueryInterfaceSlot = HRESULT(STDMETHODCALLTYPE*)(void*, REFIID, void**);
using CountSlot = ULONG(STDMETHODCALLTYPE*)(void*);
using InvokeSlot = HRESULT(STDMETHODCALLTYPE*)(void*, HRESULT, void*);

template <typename Function>
Function HandlerSlot(void* handler, int slot) {
    Slot* table = *static_cast<Slot**>(handler);
    return reinterpret_cast<Function>(table[slot]);
}

struct Job {
    void* handler;
    const char* name;
    HRESULT error;
    bool controller;  // false: the environment
    HWND parent;
};

std::map<UINT_PTR, Job> g_jobs;
UINT_PTR g_nextJob = 1;
HWND g_queue;

const char* HandlerName(bool controller) {
    return controller ? "controller-handler" : "environment-handler";
}

void HandlerRelease(void* handler, const char* name) {
    ULONG count = HandlerSlot<CountSlot>(handler, 2)(handler);
    Log("%s 2 Release count=%lu", name, count);
}

void Probe(void* handler, const char* name, const char* iidName, REFIID iid) {
    void* out = reinterpret_cast<void*>(1);
    HRESULT result = HandlerSlot<QueryInterfaceSlot>(handler, 0)(handler, iid, &out);
    const char* given = out == handler ? "self" : out ? "other" : "null";
    Log("%s 0 QueryInterface iid=%s hr=0x%08lx given=%s", name, iidName, result, given);
    if (SUCCEEDED(result) && out) HandlerRelease(out, name);
}

void RunJob(UINT_PTR id) {
    auto found = g_jobs.find(id);
    if (found == g_jobs.end()) return;
    Job job = found->second;
    g_jobs.erase(found);

    Object* result = nullptr;
    Browser* browser = nullptr;
    if (SUCCEEDED(job.error)) {
        if (job.controller) {
            browser = NewBrowser(job.parent);
            result = &browser->controller;
        } else {
            result = NewEnvironment();
        }
    }
    Log("%s 3 Invoke errorCode=0x%08lx result=%s", job.name, job.error,
        result ? result->name : "null");
    HRESULT returned = HandlerSlot<InvokeSlot>(job.handler, 3)(job.handler, job.error, result);
    Log("%s 3 Invoke returned hr=0x%08lx", job.name, returned);
    HandlerRelease(job.handler, job.name);
    if (result) RuntimeRelease(result);
}

LRESULT CALLBACK QueueProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kRunJob:
            RunJob(wParam);
            return 0;
        case WM_TIMER:
            KillTimer(window, wParam);
            RunJob(wParam);
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND Queue() {
    if (g_queue) return g_queue;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = QueueProc;
    wc.hInstance = g_module;
    wc.lpszClassName = kQueueClass;
    RegisterClassW(&wc);
    g_queue = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module,
                              nullptr);
    return g_queue;
}

void Schedule(const Job& job) {
    UINT_PTR id = g_nextJob++;
    g_jobs[id] = job;
    UINT delay = StandinDelayMs();
    if (delay == 0)
        PostMessageW(Queue(), kRunJob, id, 0);
    else
        SetTimer(Queue(), id, delay, nullptr);
}

}  // namespace

void TakeHandler(void* handler, bool controller) {
    const char* name = HandlerName(controller);
    ULONG count = HandlerSlot<CountSlot>(handler, 1)(handler);
    Log("%s 1 AddRef count=%lu", name, count);
    Probe(handler, name, "IUnknown", kIidUnknown);
    Probe(handler, name, "own", controller ? kIidControllerHandler : kIidEnvironmentHandler);
    Probe(handler, name, "other-handler",
          controller ? kIidEnvironmentHandler : kIidControllerHandler);
    Probe(handler, name, "IAgileObject", kIidAgileObject);
}

void ScheduleEnvironmentCompletion(void* handler, HRESULT error) {
    Schedule({handler, HandlerName(false), error, false, nullptr});
}

void ScheduleControllerCompletion(void* handler, HRESULT error, HWND parent) {
    Schedule({handler, HandlerName(true), error, true, parent});
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    return TRUE;
}
