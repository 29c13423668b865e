// The web view's rectangle when the main window can no longer say its size (a window being
// destroyed): nothing, rather than whatever the stack held.
#include <windows.h>

#include <cstddef>

#include "app/main_window.h"
#include "tests/wine/check.h"

namespace {

// Leaves the bytes below the caller's frame as a later call's uninitialised locals find them.
__declspec(noinline) void DirtyStack() {
    volatile unsigned char bytes[4096];
    for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = 0x5A;
}

__declspec(noinline) RECT ContentRectOnDirtyStack() {
    DirtyStack();
    return ContentRect();
}

}  // namespace

int wmain() {
    g_hwnd =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    CHECK(g_hwnd != nullptr);
    DestroyWindow(g_hwnd);
    RECT rect = ContentRectOnDirtyStack();
    CHECK(rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0);
    return CheckSummary("content_rect_test");
}
