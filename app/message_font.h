#pragma once
#include <windows.h>

// The font of the system's own message boxes and dialogs, made at the first call and kept
// until the process ends, as the windows that use it are. Null when the system gives none.
HFONT MessageFont();

// Gives a control the message font before it is first drawn. Without a font a control draws
// with the system font, which Windows 10 and 11 draw larger than the fixed rectangles allow.
void UseMessageFont(HWND control);
