/*
 * Counts failed checks in one shared total and prints each to stderr with its file and line. CHECK
 * tests a condition and CHECK_EQ_BYTES compares two byte strings, showing both through
 * CheckPrintable; neither stops the test. CheckSummary comes last and turns the total into an exit
 * code.
 */
#pragma once
// The smallest test harness for Windows test programs, which run under Wine where
// GoogleTest is not built: CHECK records a failure with its place and goes on; main
// returns the count of failures.
#include <cstdio>
#include <string>

inline int g_checkFailures = 0;

#define CHECK(cond)                                                               \
    do {                                                                          \
        if (!(cond)) {                                                            \
            ++g_checkFailures;                                                    \
            std::fprintf(stderr, "%s:%d: CHECK(%s) failed\n", __FILE__, __LINE__, #cond); \
        }                                                                         \
    } while (0)

// Both values are copied first, so each expression runs once. A plain char pointer is read only up
// to its first NUL; pass a std::string for bytes that contain one.
#define CHECK_EQ_BYTES(actual, expected, label)                                   \
    do {                                                                          \
        const std::string a_ = (actual), e_ = (expected);                         \
        if (a_ != e_) {                                                           \
            ++g_checkFailures;                                                    \
            std::fprintf(stderr, "%s:%d: %s: got %zu bytes [%s], want %zu bytes [%s]\n", \
                         __FILE__, __LINE__, (label), a_.size(), CheckPrintable(a_).c_str(), \
                         e_.size(), CheckPrintable(e_).c_str());                  \
        }                                                                         \
    } while (0)

// The backslash is escaped too, so a line feed, shown as \x0A, differs from those four characters
// typed out.
inline std::string CheckPrintable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    // The limit counts escaped characters, not input bytes.
    return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}

// Gives 0 or 1, whatever the count.
inline int CheckSummary(const char* name) {
    std::fprintf(stderr, "%s: %d failure(s)\n", name, g_checkFailures);
    return g_checkFailures == 0 ? 0 : 1;
}
