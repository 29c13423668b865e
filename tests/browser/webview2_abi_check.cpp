// The ABI check (cmake/webview2-abi.cmake): compiling this file holds the program's
// WebView2 declarations (browser/webview2.h) and the stand-in runtime's layout
// (tools/webview2_standin/layout.h) against Microsoft's WebView2.h. For every interface
// the program defines, its IID; for every method it declares by name, its slot and its
// parameter types; for the stand-in, the same for each entry, and the length of each table.
//
// The SDK's interfaces are read in their C form, where a table is a plain struct: offsetof
// gives a method's slot, the member's type its parameters. The generated headers hold the
// SDK's IIDs, the slots g++ gave the program's methods, and the lists of what each header
// declares, so that nothing added to either is left out.

// COM's own headers as C++ first, so that only the SDK's interfaces take their C form.
#include <windows.h>
#include <ole2.h>
#include <objidl.h>
#include <oaidl.h>
#include <eventtoken.h>
#define CINTERFACE
#include <WebView2.h>
#undef CINTERFACE

#include <cstddef>
#include <type_traits>
#include <utility>

namespace program {
#include "browser/webview2.h"
}
#include "tools/webview2_standin/layout.h"
#include "webview2_abi_names.h"
#include "webview2_abi_program_slots.h"

namespace {

constexpr bool SameIid(const IID& a, const IID& b) {
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;
}

constexpr size_t SlotAt(size_t offset) {
    return offset / sizeof(void*);
}

// A table entry, or a pointer to member, as the function type of its parameters after
// the object itself.
template <typename Entry>
struct Signature;
template <typename R, typename Self, typename... P>
struct Signature<R(STDMETHODCALLTYPE*)(Self*, P...)> {
    using type = R(P...);
};
template <typename R, typename Class, typename... P>
struct Signature<R (STDMETHODCALLTYPE Class::*)(P...)> {
    using type = R(P...);
};
template <typename Entry>
using SignatureOf = typename Signature<Entry>::type;

// An SDK type as the program declares it: each SDK interface is the program's one of the
// same name.
template <typename T>
struct AsProgram {
    using type = T;
};
template <typename T>
using AsProgramT = typename AsProgram<T>::type;
template <typename T>
struct AsProgram<T*> {
    using type = AsProgramT<T>*;
};
template <typename T>
struct AsProgram<const T> {
    using type = const AsProgramT<T>;
};
template <typename R, typename... P>
struct AsProgram<R(P...)> {
    using type = AsProgramT<R>(AsProgramT<P>...);
};
#define X(Interface)                     \
    template <>                          \
    struct AsProgram<::Interface> {      \
        using type = program::Interface; \
    };
ORVANE_PROGRAM_NAMED_INTERFACES(X)
#undef X

// An SDK type as the stand-in declares it: a pointer to any interface is void*.
template <typename T, typename = void>
struct IsSdkInterface : std::false_type {};
template <typename T>
struct IsSdkInterface<T, std::void_t<decltype(std::declval<T&>().lpVtbl)>> : std::true_type {};
template <typename T>
struct AsStandin {
    using type = T;
};
template <typename T>
using AsStandinT = typename AsStandin<T>::type;
template <typename T>
struct AsStandin<T*> {
    using type = std::conditional_t<IsSdkInterface<T>::value, void*, AsStandinT<T>*>;
};
template <typename R, typename... P>
struct AsStandin<R(P...)> {
    using type = AsStandinT<R>(AsStandinT<P>...);
};

}  // namespace

// ---- browser/webview2.h ----------------------------------------------------------------

#define X(Interface)                                                      \
    static_assert(SameIid(program::IID_##Interface, kSdkIid_##Interface), \
                  "browser/webview2.h: IID_" #Interface " is not the SDK's");
ORVANE_PROGRAM_INTERFACES(X)
#undef X

#define X(Interface, Method)                                                                    \
    static_assert(                                                                              \
        kProgramSlot_##Interface##_##Method == SlotAt(offsetof(::Interface##Vtbl, Method)),     \
        "browser/webview2.h: " #Interface "::" #Method " is not in the SDK's slot");            \
    static_assert(std::is_same_v<SignatureOf<decltype(&program::Interface::Method)>,            \
                                 AsProgramT<SignatureOf<decltype(::Interface##Vtbl::Method)>>>, \
                  "browser/webview2.h: " #Interface "::" #Method                                \
                  " has other parameter types than the SDK's");
ORVANE_PROGRAM_METHODS(X)
#undef X

static_assert(std::is_same_v<program::CreateCoreWebView2EnvironmentWithOptionsFn,
                             AsProgramT<decltype(&::CreateCoreWebView2EnvironmentWithOptions)>>,
              "browser/webview2.h: CreateCoreWebView2EnvironmentWithOptionsFn is not the SDK's "
              "CreateCoreWebView2EnvironmentWithOptions");

// ---- tools/webview2_standin/layout.h ---------------------------------------------------

#define X(Iid, Interface)                                    \
    static_assert(SameIid(layout::Iid, kSdkIid_##Interface), \
                  "tools/webview2_standin/layout.h: " #Iid   \
                  " is not the SDK's IID of " #Interface);
ORVANE_STANDIN_IIDS(X)
#undef X

// The stand-in fills every slot up to the last one of each interface.
#define X(Object, Interface)                                                             \
    static_assert(layout::Object::kHighestSlot + 1 == SlotAt(sizeof(::Interface##Vtbl)), \
                  "tools/webview2_standin/layout.h: the " #Object                        \
                  " table is not as long as the SDK's " #Interface);
ORVANE_STANDIN_TABLES(X)
#undef X

#define X(Entry, Interface, Method)                                                             \
    static_assert(layout::Entry::slot == SlotAt(offsetof(::Interface##Vtbl, Method)),           \
                  "tools/webview2_standin/layout.h: " #Entry                                    \
                  " is not in the SDK's slot of " #Interface "::" #Method);                     \
    static_assert(std::is_same_v<SignatureOf<layout::Entry::type>,                              \
                                 AsStandinT<SignatureOf<decltype(::Interface##Vtbl::Method)>>>, \
                  "tools/webview2_standin/layout.h: " #Entry                                    \
                  " has other parameter types than " #Interface "::" #Method);
ORVANE_STANDIN_METHODS(X)
#undef X

static_assert(std::is_same_v<layout::LoaderEntry,
                             AsStandinT<decltype(&::CreateCoreWebView2EnvironmentWithOptions)>>,
              "tools/webview2_standin/layout.h: LoaderEntry is not the SDK's "
              "CreateCoreWebView2EnvironmentWithOptions");
