// The runtime's objects, each a table of slots filled from the published layout. Every
// slot up to the highest one of the interface exists; the ones the program has no
// business calling say so in the log.
#include <array>
#include <utility>

#include "standin.h"

namespace {

const IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID kIidEnvironment = {
    0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
const IID kIidController = {
    0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
const IID kIidView = {0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
const IID kIidSettings = {
    0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};

// Highest slot of each interface.
constexpr int kEnvironmentSlots = 7;
constexpr int kControllerSlots = 25;
constexpr int kViewSlots = 60;
constexpr int kSettingsSlots = 12;

unsigned long long Hex(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

// Checked on every call: a call after the last release means the caller kept a pointer
// it no longer owned.
void CheckAlive(Object* self, int slot) {
    if (self->count == 0) Log("%s %d used after its last release", self->name, slot);
}

// On x64 the caller removes the arguments, so one signature serves every slot whatever
// its real parameters are.
template <int N>
HRESULT STDMETHODCALLTYPE Unexpected(Object* self) {
    Log("%s %d slot %d called", self->name, N, N);
    return E_NOTIMPL;
}

template <size_t... N>
std::array<Slot, sizeof...(N)> UnexpectedSlots(std::index_sequence<N...>) {
    return {reinterpret_cast<Slot>(&Unexpected<static_cast<int>(N)>)...};
}

HRESULT STDMETHODCALLTYPE QueryInterface(Object* self, REFIID riid, void** ppv) {
    CheckAlive(self, 0);
    bool known = IsEqualIID(riid, kIidUnknown) || IsEqualIID(riid, *self->iid);
    if (ppv) *ppv = known ? self : nullptr;
    if (known) ++self->count;
    Log("%s 0 QueryInterface known=%d count=%lu", self->name, known, self->count.load());
    return known ? S_OK : E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE AddRef(Object* self) {
    CheckAlive(self, 1);
    ULONG count = ++self->count;
    Log("%s 1 AddRef count=%lu", self->name, count);
    return count;
}

ULONG STDMETHODCALLTYPE Release(Object* self) {
    CheckAlive(self, 2);
    ULONG count = --self->count;
    Log("%s 2 Release count=%lu", self->name, count);
    return count;
}

Mode CurrentMode() {
    static const Mode mode = StandinMode();
    return mode;
}

HRESULT STDMETHODCALLTYPE CreateController(Object* self, HWND parent, void* handler) {
    CheckAlive(self, 3);
    bool fails = CurrentMode() == Mode::ControllerCallFails;
    HRESULT result = fails ? E_FAIL : handler ? S_OK : E_POINTER;
    Log("%s 3 CreateCoreWebView2Controller parent=0x%llx handler=0x%llx hr=0x%08lx", self->name,
        Hex(parent), Hex(handler), result);
    if (FAILED(result)) return result;
    TakeHandler(handler, true);
    bool later = CurrentMode() == Mode::ControllerFails;
    ScheduleControllerCompletion(handler, later ? E_FAIL : S_OK, parent);
    return S_OK;
}

// The RECT comes by value, as the interface has it.
HRESULT STDMETHODCALLTYPE PutBounds(Object* self, RECT bounds) {
    CheckAlive(self, 6);
    Log("%s 6 put_Bounds rect=%ld,%ld,%ld,%ld", self->name, bounds.left, bounds.top, bounds.right,
        bounds.bottom);
    MovePage(self->browser, bounds);
    return S_OK;
}

// Hands out a referenced object, or the failure the mode asks for.
HRESULT GiveObject(Object* self, int slot, const char* method, Object* object, Mode fails,
                   Mode null, void** out) {
    CheckAlive(self, slot);
    HRESULT result = S_OK;
    if (!out) {
        result = E_POINTER;
    } else if (CurrentMode() == fails || CurrentMode() == null) {
        *out = nullptr;
        result = CurrentMode() == fails ? E_FAIL : S_OK;
    } else {
        *out = object;
        ++object->count;
    }
    Log("%s %d %s hr=0x%08lx given=%s %s_count=%lu", self->name, slot, method, result,
        out && *out ? object->name : "null", object->name, object->count.load());
    return result;
}

HRESULT STDMETHODCALLTYPE GetCoreWebView2(Object* self, void** view) {
    return GiveObject(self, 25, "get_CoreWebView2", &self->browser->view, Mode::WebviewFails,
                      Mode::WebviewNull, view);
}

HRESULT STDMETHODCALLTYPE GetSettings(Object* self, void** settings) {
    return GiveObject(self, 3, "get_Settings", &self->browser->settings, Mode::SettingsFails,
                      Mode::SettingsNull, settings);
}

HRESULT STDMETHODCALLTYPE Navigate(Object* self, const wchar_t* uri) {
    CheckAlive(self, 5);
    Log("%s 5 Navigate uri=%s", self->name, Utf8(uri).c_str());
    if (uri) {
        self->browser->address = uri;
        ShowAddress(self->browser);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PutAreDevToolsEnabled(Object* self, BOOL enabled) {
    CheckAlive(self, 12);
    Log("%s 12 put_AreDevToolsEnabled value=%d", self->name, enabled);
    return S_OK;
}

struct KnownSlot {
    int slot;
    Slot function;
};

template <size_t Highest>
const Slot* MakeTable(std::initializer_list<KnownSlot> known) {
    auto* table =
        new std::array<Slot, Highest + 1>(UnexpectedSlots(std::make_index_sequence<Highest + 1>()));
    (*table)[0] = reinterpret_cast<Slot>(&QueryInterface);
    (*table)[1] = reinterpret_cast<Slot>(&AddRef);
    (*table)[2] = reinterpret_cast<Slot>(&Release);
    for (const KnownSlot& k : known) (*table)[k.slot] = k.function;
    return table->data();
}

const Slot* EnvironmentTable() {
    static const Slot* table =
        MakeTable<kEnvironmentSlots>({{3, reinterpret_cast<Slot>(&CreateController)}});
    return table;
}

const Slot* ControllerTable() {
    static const Slot* table = MakeTable<kControllerSlots>(
        {{6, reinterpret_cast<Slot>(&PutBounds)}, {25, reinterpret_cast<Slot>(&GetCoreWebView2)}});
    return table;
}

const Slot* ViewTable() {
    static const Slot* table = MakeTable<kViewSlots>(
        {{3, reinterpret_cast<Slot>(&GetSettings)}, {5, reinterpret_cast<Slot>(&Navigate)}});
    return table;
}

const Slot* SettingsTable() {
    static const Slot* table =
        MakeTable<kSettingsSlots>({{12, reinterpret_cast<Slot>(&PutAreDevToolsEnabled)}});
    return table;
}

void Init(Object& object, const Slot* table, const char* name, const IID* iid, Browser* browser) {
    object.table = table;
    object.name = name;
    object.iid = iid;
    object.count = 1;
    object.browser = browser;
}

}  // namespace

Object* NewEnvironment() {
    auto* environment = new Object;
    Init(*environment, EnvironmentTable(), "environment", &kIidEnvironment, nullptr);
    return environment;
}

// The controller starts with the runtime's reference, the view with the controller's,
// the settings with the view's.
Browser* NewBrowser(HWND parent) {
    auto* browser = new Browser;
    Init(browser->controller, ControllerTable(), "controller", &kIidController, browser);
    Init(browser->view, ViewTable(), "view", &kIidView, browser);
    Init(browser->settings, SettingsTable(), "settings", &kIidSettings, browser);
    browser->parent = parent;
    CreatePage(browser);
    return browser;
}

void RuntimeRelease(Object* object) {
    ULONG count = --object->count;
    Log("%s - runtime released its reference count=%lu", object->name, count);
}

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    const wchar_t* browserFolder, const wchar_t* userDataFolder, void* options, void* handler) {
    Mode mode = CurrentMode();
    HRESULT result = mode == Mode::EnvFailsNow ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                     : handler                 ? S_OK
                                               : E_POINTER;
    Log("loader - CreateCoreWebView2EnvironmentWithOptions browserFolder=%s userDataFolder=%s "
        "options=0x%llx handler=0x%llx mode=%s delay=%u hr=0x%08lx",
        Utf8(browserFolder).c_str(), Utf8(userDataFolder).c_str(), Hex(options), Hex(handler),
        ModeName(mode), StandinDelayMs(), result);
    if (FAILED(result)) return result;
    TakeHandler(handler, false);
    ScheduleEnvironmentCompletion(
        handler, mode == Mode::EnvFailsLater ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK);
    return S_OK;
}
