#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "standin.h"

namespace {

std::wstring Environment(const wchar_t* name) {
    wchar_t value[MAX_PATH * 2];
    DWORD length = GetEnvironmentVariableW(name, value, ARRAYSIZE(value));
    // An unset, empty or overlong value gives an empty string; for an overlong one the call
    // returns the size needed, which is at least the array's.
    if (length == 0 || length >= ARRAYSIZE(value)) return {};
    return std::wstring(value, length);
}

struct ModeEntry {
    const char* name;
    Mode mode;
};

const ModeEntry kModes[] = {
    {"normal", Mode::Normal},
    {"env-fails-now", Mode::EnvFailsNow},
    {"env-fails-later", Mode::EnvFailsLater},
    {"controller-call-fails", Mode::ControllerCallFails},
    {"controller-fails", Mode::ControllerFails},
    {"webview-fails", Mode::WebviewFails},
    {"webview-null", Mode::WebviewNull},
    {"settings-fails", Mode::SettingsFails},
    {"settings-null", Mode::SettingsNull},
};

}  // namespace

void Log(const char* format, ...) {
    static const std::wstring path = Environment(L"ORVANE_STANDIN_LOG");
    if (path.empty()) return;
    va_list args, again;
    va_start(args, format);
    // The measuring pass uses up the first list, so the writing pass needs its own copy.
    va_copy(again, args);
    int size = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line(size > 0 ? size : 0, '\0');
    vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    // Opened and closed per line, so a test reads every line even of a process it killed.
    FILE* file = _wfopen(path.c_str(), L"ab");
    if (!file) return;
    fputs(line.c_str(), file);
    fputc('\n', file);
    fclose(file);
}

// Line breaks and backslashes are escaped so that every call stays on one line.
std::string Utf8(const wchar_t* text) {
    if (!text) return "null";
    // The size includes the terminator: "ab" gives 3, and the string gets 2 characters.
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    std::string escaped;
    for (char c : utf8) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    return escaped;
}

Mode StandinMode() {
    std::wstring wide = Environment(L"ORVANE_STANDIN_MODE");
    // Narrowing character by character is enough to match the table's ASCII names.
    std::string name(wide.begin(), wide.end());
    for (const ModeEntry& entry : kModes)
        if (name == entry.name) return entry.mode;
    if (!name.empty()) Log("loader - unknown mode %s, running normal", name.c_str());
    return Mode::Normal;
}

const char* ModeName(Mode mode) {
    for (const ModeEntry& entry : kModes)
        if (entry.mode == mode) return entry.name;
    return "?";
}

// Text that is not a number gives 0, not the default.
UINT StandinDelayMs() {
    std::wstring value = Environment(L"ORVANE_STANDIN_DELAY_MS");
    return value.empty() ? kDefaultDelayMs : static_cast<UINT>(wcstoul(value.c_str(), nullptr, 10));
}
