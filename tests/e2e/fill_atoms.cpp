// Fills the global atom table and holds it full until told to let go:
//   fill_atoms READY_FILE RELEASE_FILE
// writes READY_FILE once the table is full, empties it again once RELEASE_FILE exists (or
// after two minutes), and exits with 0 if it added any atom.
//
// Wine keeps window class names in this table, so while it is full no program of the prefix
// can register a class under a new name, and a window of such a class cannot be created.
// That makes window creation fail without any help from the program under test. (Windows
// keeps class names in a table of their own, which this does not touch.)
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

static constexpr DWORD kPollMs = 50;
static constexpr DWORD kLongestHoldMs = 120000;

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fputs("usage: fill_atoms READY_FILE RELEASE_FILE\n", stderr);
        return 2;
    }
    std::vector<ATOM> atoms;
    for (unsigned n = 0;; ++n) {
        ATOM atom = GlobalAddAtomW((L"orvane-test-fill-" + std::to_wstring(n)).c_str());
        if (!atom) break;
        atoms.push_back(atom);
    }
    if (FILE* ready = _wfopen(argv[1], L"w")) {
        fprintf(ready, "%zu\n", atoms.size());
        fclose(ready);
    }
    for (DWORD held = 0; held < kLongestHoldMs; held += kPollMs) {
        if (GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(kPollMs);
    }
    for (ATOM atom : atoms) GlobalDeleteAtom(atom);
    return atoms.empty() ? 1 : 0;
}
