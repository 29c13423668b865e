// The first step of the ABI check (cmake/webview2-abi.cmake): each method that
// browser/webview2.h declares by name, as a pointer to member that g++ compiles to data.
// For a virtual method that data is 1 + the method's byte offset in the table, which
// C++ gives no constant way to read, so the script reads it from this file's assembly.
#include "browser/webview2.h"
#include "webview2_abi_names.h"

#define X(Interface, Method) \
    extern "C" constexpr auto orvane_slot_##Interface##_##Method = &Interface::Method;
ORVANE_PROGRAM_METHODS(X)
