#pragma once
#include <windows.h>

// Written by the sign-in window, read by the start-up sequence: its loop runs while
// g_loginWindowOpen is set, and g_loginSucceeded then decides whether the main window follows.
extern bool g_loginWindowOpen;
extern bool g_loginSucceeded;

// False when the window could not be created.
bool CreateLoginWindow(HINSTANCE instance);
LRESULT CALLBACK LoginWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
