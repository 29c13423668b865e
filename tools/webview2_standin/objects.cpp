// The runtime's objects, each a table of slots filled from the published layout. Every
// slot up to the highest one of the interface exists; the ones the program has no
// business calling say so in the log.
#include <array>
#include <type_traits>
#include <utility>

#include <objbase.h>

#include "layout.h"
#include "standin.h"

namespace {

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
    bool known = IsEqualIID(riid, layout::kIidUnknown) || IsEqualIID(riid, *self->iid);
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

// The page is a child of the program's window and moves with it: only the call is logged.
HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged(Object* self) {
    CheckAlive(self, 23);
    Log("%s 23 NotifyParentWindowPositionChanged", self->name);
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

// An absolute URI starts with a scheme (RFC 3986: a letter, then letters, digits, '+', '-'
// or '.') and a colon; the runtime refuses anything else, as a relative reference.
bool IsAbsoluteUri(const wchar_t* uri) {
    auto letter = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
    if (!uri || !letter(uri[0])) return false;
    const wchar_t* c = uri + 1;
    while (letter(*c) || (*c >= L'0' && *c <= L'9') || *c == L'+' || *c == L'-' || *c == L'.') ++c;
    return *c == L':';
}

HRESULT STDMETHODCALLTYPE Navigate(Object* self, const wchar_t* uri) {
    CheckAlive(self, 5);
    HRESULT result = IsAbsoluteUri(uri) ? S_OK : E_INVALIDARG;
    Log("%s 5 Navigate hr=0x%08lx uri=%s", self->name, result, Utf8(uri).c_str());
    if (FAILED(result)) return result;
    self->browser->address = uri;
    ShowAddress(self->browser);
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

// The function must have exactly the entry's type, so the layout's types are the real ones.
template <typename Entry>
KnownSlot Fill(typename Entry::type function) {
    return {Entry::slot, reinterpret_cast<Slot>(function)};
}

template <size_t Highest>
const Slot* MakeTable(std::initializer_list<KnownSlot> known) {
    auto* table =
        new std::array<Slot, Highest + 1>(UnexpectedSlots(std::make_index_sequence<Highest + 1>()));
    for (const KnownSlot& k : {Fill<layout::QueryInterface>(&QueryInterface),
                               Fill<layout::AddRef>(&AddRef), Fill<layout::Release>(&Release)})
        (*table)[k.slot] = k.function;
    for (const KnownSlot& k : known) (*table)[k.slot] = k.function;
    return table->data();
}

const Slot* EnvironmentTable() {
    namespace entry = layout::environment;
    static const Slot* table = MakeTable<entry::kHighestSlot>(
        {Fill<entry::CreateCoreWebView2Controller>(&CreateController)});
    return table;
}

const Slot* ControllerTable() {
    namespace entry = layout::controller;
    static const Slot* table = MakeTable<entry::kHighestSlot>(
        {Fill<entry::put_Bounds>(&PutBounds),
         Fill<entry::NotifyParentWindowPositionChanged>(&NotifyParentWindowPositionChanged),
         Fill<entry::get_CoreWebView2>(&GetCoreWebView2)});
    return table;
}

const Slot* ViewTable() {
    namespace entry = layout::view;
    static const Slot* table = MakeTable<entry::kHighestSlot>(
        {Fill<entry::get_Settings>(&GetSettings), Fill<entry::Navigate>(&Navigate)});
    return table;
}

const Slot* SettingsTable() {
    namespace entry = layout::settings;
    static const Slot* table = MakeTable<entry::kHighestSlot>(
        {Fill<entry::put_AreDevToolsEnabled>(&PutAreDevToolsEnabled)});
    return table;
}

void Init(Object& object, const Slot* table, const char* name, const IID* iid, Browser* browser) {
    object.table = table;
    object.name = name;
    object.iid = iid;
    object.count = 1;
    object.browser = browser;
}

// The runtime's documented rule: COM initialised on the calling thread, as a single-threaded
// apartment. A thread that only shares the process's implicit multithreaded apartment has not
// initialised COM itself.
HRESULT ApartmentError() {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (FAILED(CoGetApartmentType(&type, &qualifier))) return CO_E_NOTINITIALIZED;
    if (type == APTTYPE_STA || type == APTTYPE_MAINSTA) return S_OK;
    if (qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA) return CO_E_NOTINITIALIZED;
    return RPC_E_CHANGED_MODE;
}

}  // namespace

Object* NewEnvironment() {
    auto* environment = new Object;
    Init(*environment, EnvironmentTable(), "environment", &layout::environment::kIid, nullptr);
    return environment;
}

// The controller starts with the runtime's reference, the view with the controller's,
// the settings with the view's.
Browser* NewBrowser(HWND parent) {
    auto* browser = new Browser;
    Init(browser->controller, ControllerTable(), "controller", &layout::controller::kIid, browser);
    Init(browser->view, ViewTable(), "view", &layout::view::kIid, browser);
    Init(browser->settings, SettingsTable(), "settings", &layout::settings::kIid, browser);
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
    HRESULT apartment = ApartmentError();
    HRESULT result = mode == Mode::EnvFailsNow ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                     : FAILED(apartment)       ? apartment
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

static_assert(
    std::is_same_v<decltype(&CreateCoreWebView2EnvironmentWithOptions), layout::LoaderEntry>);
