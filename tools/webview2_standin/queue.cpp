// Completions run later, from the caller's own message loop, as the runtime's do: a
// message-only window of this library, created on the calling thread, receives a posted
// message (or, with a delay, a timer) and invokes the handler from there.
#include <map>

#include "layout.h"
#include "standin.h"

HMODULE g_module;

namespace {

constexpr wchar_t kQueueClass[] = L"OrvaneStandinQueue";
// wParam carries the job's id in g_jobs.
constexpr UINT kRunJob = WM_APP + 1;

// Asked of callbacks by real runtimes too; a handler must refuse it.
const IID kIidAgileObject = {
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

// The handler's slots 0 to 3, reached by number.
template <typename Entry>
typename Entry::type HandlerSlot(void* handler) {
    // A COM object begins with a pointer to its function table. Entry supplies both the slot
    // number and the signature to call it with, and the handler itself must be passed as the first
    // argument.
    Slot* table = *static_cast<Slot**>(handler);
    return reinterpret_cast<typename Entry::type>(table[Entry::slot]);
}

// A waiting completion. It relies on the reference TakeHandler added, which RunJob gives back
// after Invoke.
struct Job {
    void* handler;
    const char* name;
    HRESULT error;
    bool controller;  // false: the environment
    HWND parent;
};

// Keyed by an id that doubles as the timer id when there is a delay.
std::map<UINT_PTR, Job> g_jobs;
UINT_PTR g_nextJob = 1;
HWND g_queue;

const char* HandlerName(bool controller) {
    return controller ? "controller-handler" : "environment-handler";
}

void HandlerRelease(void* handler, const char* name) {
    ULONG count = HandlerSlot<layout::handler::Release>(handler)(handler);
    Log("%s 2 Release count=%lu", name, count);
}

void Probe(void* handler, const char* name, const char* iidName, REFIID iid) {
    // A non-null marker shows whether the handler clears the pointer: a refusal that leaves it
    // untouched is logged as "other", not "null".
    void* out = reinterpret_cast<void*>(1);
    HRESULT result = HandlerSlot<layout::handler::QueryInterface>(handler)(handler, iid, &out);
    const char* given = out == handler ? "self" : out ? "other" : "null";
    Log("%s 0 QueryInterface iid=%s hr=0x%08lx given=%s", name, iidName, result, given);
    // A successful QueryInterface hands over a reference, which is returned here so that probing
    // leaves the count as it was.
    if (SUCCEEDED(result) && out) HandlerRelease(out, name);
}

void RunJob(UINT_PTR id) {
    auto found = g_jobs.find(id);
    if (found == g_jobs.end()) return;
    // Copied and erased before Invoke, because the handler may schedule further jobs or pump
    // messages; the same id then finds nothing to run twice.
    Job job = found->second;
    g_jobs.erase(found);

    Object* result = nullptr;
    Browser* browser = nullptr;
    // With a failing code no object is made, and the handler receives the error and null.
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
    HRESULT returned =
        HandlerSlot<layout::handler::Invoke>(job.handler)(job.handler, job.error, result);
    Log("%s 3 Invoke returned hr=0x%08lx", job.name, returned);
    HandlerRelease(job.handler, job.name);
    // Dropped only after Invoke, so the result is valid throughout the call; a handler that wants
    // to keep it must add its own reference.
    if (result) RuntimeRelease(result);
}

LRESULT CALLBACK QueueProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kRunJob:
            RunJob(wParam);
            return 0;
        case WM_TIMER:
            // Timers repeat, so this one is stopped before the handler runs and possibly pumps
            // messages.
            KillTimer(window, wParam);
            RunJob(wParam);
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Created on first use and then shared. Its messages go to the thread that made that first call,
// so that thread must run a message loop for completions to arrive.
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
    // The job is stored before its message or timer is set up. Even a zero delay goes through the
    // message queue, so the handler never runs inside the call that scheduled it.
    UINT_PTR id = g_nextJob++;
    g_jobs[id] = job;
    UINT delay = StandinDelayMs();
    if (delay == 0)
        PostMessageW(Queue(), kRunJob, id, 0);
    else
        SetTimer(Queue(), id, delay, nullptr);
}

}  // namespace

// Call this before scheduling: the Schedule functions add no reference themselves, yet RunJob
// releases one. The probes then log how the handler answers for its own interface and for ones it
// should refuse.
void TakeHandler(void* handler, bool controller) {
    const char* name = HandlerName(controller);
    ULONG count = HandlerSlot<layout::handler::AddRef>(handler)(handler);
    Log("%s 1 AddRef count=%lu", name, count);
    const IID& own =
        controller ? layout::handler::kControllerIid : layout::handler::kEnvironmentIid;
    const IID& other =
        controller ? layout::handler::kEnvironmentIid : layout::handler::kControllerIid;
    Probe(handler, name, "IUnknown", layout::kIidUnknown);
    Probe(handler, name, "own", own);
    Probe(handler, name, "other-handler", other);
    Probe(handler, name, "IAgileObject", kIidAgileObject);
}

void ScheduleEnvironmentCompletion(void* handler, HRESULT error) {
    Schedule({handler, HandlerName(false), error, false, nullptr});
}

void ScheduleControllerCompletion(void* handler, HRESULT error, HWND parent) {
    Schedule({handler, HandlerName(true), error, true, parent});
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // Window classes and windows are registered under this module rather than the host program's.
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    return TRUE;
}
