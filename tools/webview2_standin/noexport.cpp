// A loader library that lacks the environment entry point, as a broken or foreign
// WebView2Loader.dll would.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
