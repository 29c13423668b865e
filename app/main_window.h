#pragma once
#include <windows.h>

// Command ids of the main window's controls.
inline constexpr int kCmdGo = 1;
inline constexpr int kCmdAccount = 10;
inline constexpr int kCmdLogOut = 11;
inline constexpr int kCmdAdBanner = 12;
inline constexpr int kCmdAbout = 13;

// Set once while the main window is built, never cleared.
extern HWND g_hwnd;
extern HWND g_addressBar;
extern HWND g_goButton;
extern HWND g_adBanner;
extern HWND g_adDescLabel;

// False when the window could not be created; no control is created then.
bool CreateMainWindow(HINSTANCE instance, int showCommand);
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The part of the client area that the web view occupies.
RECT ContentRect();
