// The token store under Wine, with the platform's real per-user data protection.
#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <algorithm>
#include <string>
#include <vector>

#include "service/orvane_api.h"
#include "service/text_conversions.h"
#include "tests/wine/check.h"

namespace {

std::wstring Folder() {
    wchar_t appData[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData);
    return std::wstring(appData) + L"\\OrvaneBrowser";
}

std::wstring FilePath() { return Folder() + L"\\token.txt"; }
// Where a save writes the new file before it takes token.txt's place.
std::wstring NewFilePath() { return FilePath() + L".new"; }

constexpr size_t kMaxFileBytes = 64 * 1024;

bool FolderExists() {
    DWORD a = GetFileAttributesW(Folder().c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

constexpr DWORD kStubbornAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

std::vector<std::wstring> Names(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// Whatever the tree holds, whatever its attributes.
void RemoveTree(const std::wstring& path) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(path.c_str())) return;
    for (const std::wstring& name : Names(path)) RemoveTree(path + L"\\" + name);
    RemoveDirectoryW(path.c_str());
}

void RemoveAll() { RemoveTree(Folder()); }

std::string FolderListing() {
    std::string listing;
    for (const std::wstring& name : Names(Folder()))
        listing += (listing.empty() ? "" : " ") + WideToUtf8(name);
    return listing;
}

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

void WriteRaw(const std::string& bytes, const std::wstring& path = FilePath()) {
    CreateDirectoryW(Folder().c_str(), nullptr);
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
    CloseHandle(f);
}

std::string ReadRaw(const std::wstring& path = FilePath()) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes(GetFileSize(f, nullptr), '\0');
    DWORD n = 0;
    ReadFile(f, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
    CloseHandle(f);
    return bytes.substr(0, n);
}

std::string Protected(const std::string& token) {
    DATA_BLOB in = {(DWORD)token.size(), (BYTE*)token.data()}, out = {};
    CHECK(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                           &out));
    std::string blob((char*)out.pbData, out.cbData);
    LocalFree(out.pbData);
    return blob;
}

std::string Unprotected(const std::string& raw) {
    DATA_BLOB in = {(DWORD)raw.size(), (BYTE*)raw.data()}, out = {};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return "<not protected>";
    std::string clear((char*)out.pbData, out.cbData);
    LocalFree(out.pbData);
    return clear;
}

void SavedTokensComeBackAndAreNeverInTheClear() {
    const struct {
        std::string token, loaded;
    } cases[] = {
        {"tok-123", "tok-123"},
        {"a token with spaces ", "a token with spaces "},
        {"\ttabbed\t", "\ttabbed\t"},
        {"\xC3\xA9t\xC3\xA9-\xF0\x9F\x94\x91", "\xC3\xA9t\xC3\xA9-\xF0\x9F\x94\x91"},
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
        {std::string(20000, 'k'), std::string(20000, 'k')},
        {"ends-in-crlf\r\n", "ends-in-crlf"},
        {"", ""},
    };
    for (const auto& c : cases) {
        RemoveAll();
        OrvaneTokenSave(c.token);
        CHECK_EQ_BYTES(OrvaneTokenLoad(), c.loaded, "load after save");
        std::string raw = ReadRaw();
        CHECK(raw != "<missing>");
        if (c.token.size() >= 4) CHECK(raw.find(c.token.substr(0, 4)) == std::string::npos);
        // The file is the protected bytes and nothing else, as it always was.
        CHECK_EQ_BYTES(Unprotected(raw), c.token, "the file unprotected");
        CHECK(ReadRaw(NewFilePath()) == "<missing>");
    }
}

void ClearTextFilesLoadWithoutTrailingLineEnds() {
    const struct {
        std::string file, token;
    } cases[] = {
        {"abc\r\n", "abc"},
        {"abc\n", "abc"},
        {"abc\r\n\r\n\n\r", "abc"},
        {"abc ", "abc "},
        {"abc\t", "abc\t"},
        {"\r\nabc", "\r\nabc"},
        {"\xEF\xBB\xBF" "abc\r\n", "\xEF\xBB\xBF" "abc"},
        {"\r\n\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        WriteRaw(c.file);
        CHECK_EQ_BYTES(OrvaneTokenLoad(), c.token, "clear-text file");
    }
}

// Protected with an entropy value of someone else's: it cannot be unprotected here, just
// as a file protected for another user account cannot, so its raw bytes are the token.
void ForeignProtectedFileIsReadAsItsRawBytes() {
    std::string secret = "foreign";
    DATA_BLOB in = {(DWORD)secret.size(), (BYTE*)secret.data()}, out = {};
    char other[] = "another user's key";
    DATA_BLOB entropy = {sizeof other, (BYTE*)other};
    CHECK(CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    std::string blob((char*)out.pbData, out.cbData);
    LocalFree(out.pbData);
    WriteRaw(blob);
    std::string expected = blob;
    while (!expected.empty() && (expected.back() == '\r' || expected.back() == '\n')) expected.pop_back();
    CHECK_EQ_BYTES(OrvaneTokenLoad(), expected, "foreign protected file");
}

void MissingFileAndClearGiveNoToken() {
    RemoveAll();
    CHECK_EQ_BYTES(OrvaneTokenLoad(), "", "no file");
    OrvaneTokenClear();
    CHECK_EQ_BYTES(OrvaneTokenLoad(), "", "clear with no file");
    OrvaneTokenSave("to-be-cleared");
    OrvaneTokenClear();
    CHECK(ReadRaw() == "<missing>");
    CHECK_EQ_BYTES(OrvaneTokenLoad(), "", "after clear");
}

void ShortTokenReplacesLongerOne() {
    OrvaneTokenSave(std::string(5000, 'L'));
    size_t longSize = ReadRaw().size();
    OrvaneTokenSave("s");
    CHECK(ReadRaw().size() < longSize);
    CHECK_EQ_BYTES(OrvaneTokenLoad(), "s", "short over long");
}

void EveryOperationCreatesTheFolder() {
    void (*const ops[])() = {
        [] { OrvaneTokenLoad(); },
        [] { OrvaneTokenSave("x"); },
        [] { OrvaneTokenClear(); },
    };
    for (auto op : ops) {
        RemoveAll();
        CHECK(!FolderExists());
        op();
        CHECK(FolderExists());
    }
}

// While another handle writes the file, loading gives no token; while another handle reads
// it, saving stores nothing.
void SharingModesHoldBetweenHandles() {
    OrvaneTokenSave("kept");
    HANDLE writer = CreateFileW(FilePath().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(writer != INVALID_HANDLE_VALUE);
    CHECK_EQ_BYTES(OrvaneTokenLoad(), "", "file held for writing");
    CloseHandle(writer);

    HANDLE reader = CreateFileW(FilePath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    CHECK(reader != INVALID_HANDLE_VALUE);
    OrvaneTokenSave("replaced");
    CHECK_EQ_BYTES(OrvaneTokenLoad(), "kept", "save while the file is being read");
    CloseHandle(reader);
}

// A save that cannot finish leaves the old file byte for byte and no new file behind.
// Wine refuses the rename as Windows does, over a file that another handle holds open
// without FILE_SHARE_DELETE.
void SaveThatFailsHalfWayKeepsTheOldFile() {
    const struct {
        const char* name;
        DWORD targetHeldWithShare;
    } cases[] = {
        {"rename refused, target held for reading", FILE_SHARE_READ},
        {"rename refused, target held for reading and writing",
         FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    for (const auto& c : cases) {
        RemoveAll();
        OrvaneTokenSave("old-token");
        const std::string before = ReadRaw();
        HANDLE held = CreateFileW(FilePath().c_str(), GENERIC_READ, c.targetHeldWithShare, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        CHECK(held != INVALID_HANDLE_VALUE);
        OrvaneTokenSave("new-token");
        CloseHandle(held);
        CHECK_EQ_BYTES(ReadRaw(), before, c.name);
        CHECK_EQ_BYTES(OrvaneTokenLoad(), "old-token", c.name);
        CHECK_EQ_BYTES(FolderListing(), "token.txt", c.name);
    }
    OrvaneTokenSave("new-token");
    CHECK_EQ_BYTES(OrvaneTokenLoad(), "new-token", "save once the obstacle is gone");
}

// Something odd in the new file's place, from a crash or another program, neither stops a
// save nor is read, and what the save leaves is a plain token.txt that a log out deletes.
// Windows refuses to write or delete a read-only file and to overwrite a hidden or system
// one; Wine, run as root, writes the read-only one but refuses to delete it.
void LeftoverInTheNewFilesPlaceNeitherBlocksASaveNorALogOut() {
    const struct {
        const char* name;
        bool directory;
        DWORD attributes;
    } cases[] = {
        {"directory", true, 0},
        {"read-only directory", true, FILE_ATTRIBUTE_READONLY},
        {"read-only file", false, FILE_ATTRIBUTE_READONLY},
        {"hidden file", false, FILE_ATTRIBUTE_HIDDEN},
        {"system file", false, FILE_ATTRIBUTE_SYSTEM},
        {"read-only, hidden and system file", false, kStubbornAttributes},
    };
    const std::string stale = Protected("stale-token");
    auto putLeftover = [&](const auto& c) {
        if (c.directory) {
            CHECK(CreateDirectoryW(NewFilePath().c_str(), nullptr));
            WriteRaw(stale, NewFilePath() + L"\\inside");
        } else {
            WriteRaw(stale, NewFilePath());
        }
        if (c.attributes) CHECK(SetFileAttributesW(NewFilePath().c_str(), c.attributes));
    };
    for (const auto& c : cases) {
        RemoveAll();
        CreateDirectoryW(Folder().c_str(), nullptr);
        putLeftover(c);
        CHECK_EQ_BYTES(OrvaneTokenLoad(), "", c.name);
        OrvaneTokenSave("good-token");
        CHECK_EQ_BYTES(OrvaneTokenLoad(), "good-token", c.name);
        CHECK_EQ_BYTES(Unprotected(ReadRaw()), "good-token", c.name);
        CHECK((Attributes(FilePath()) & kStubbornAttributes) == 0);
        // A file is cleared away; a directory, which may hold anything, stays as it was.
        CHECK_EQ_BYTES(FolderListing(), c.directory ? "token.txt token.txt.new" : "token.txt",
                       c.name);
        OrvaneTokenClear();
        CHECK_EQ_BYTES(ReadRaw(), "<missing>", c.name);
        CHECK_EQ_BYTES(OrvaneTokenLoad(), "", c.name);

        // A log out with the leftover beside token.txt deletes both, unless it is a directory.
        RemoveAll();
        OrvaneTokenSave("good-token");
        putLeftover(c);
        OrvaneTokenClear();
        CHECK_EQ_BYTES(FolderListing(), c.directory ? "token.txt.new" : "", c.name);
    }
}

// A token.txt that is read-only, hidden or system, as the same leftover used to make it,
// is replaced by the next save and deleted by a log out.
void StubbornTokenFileIsReplacedByASaveAndDeletedByALogOut() {
    const DWORD cases[] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                           kStubbornAttributes};
    for (DWORD attributes : cases) {
        RemoveAll();
        OrvaneTokenSave("old-token");
        CHECK(SetFileAttributesW(FilePath().c_str(), attributes));
        OrvaneTokenSave("new-token");
        CHECK_EQ_BYTES(OrvaneTokenLoad(), "new-token", "save over a stubborn token.txt");
        CHECK((Attributes(FilePath()) & kStubbornAttributes) == 0);
        CHECK(SetFileAttributesW(FilePath().c_str(), attributes));
        OrvaneTokenClear();
        CHECK_EQ_BYTES(FolderListing(), "", "log out with a stubborn token.txt");
    }
}

// What a save cut short left behind is never read, whatever it holds; the next save clears
// it, and so does a log out, which leaves no token of any kind behind.
void LeftoverNewFileIsNeverReadAndTheNextSaveOrALogOutClearsIt() {
    const std::string stale = Protected("stale-token");
    const std::string leftovers[] = {stale, stale.substr(0, stale.size() / 2), "stale-token\r\n"};
    for (const std::string& leftover : leftovers) {
        RemoveAll();
        OrvaneTokenSave("good-token");
        WriteRaw(leftover, NewFilePath());
        CHECK_EQ_BYTES(OrvaneTokenLoad(), "good-token", "beside a leftover");
        DeleteFileW(FilePath().c_str());
        CHECK_EQ_BYTES(OrvaneTokenLoad(), "", "a leftover alone");
        OrvaneTokenSave("next-token");
        CHECK_EQ_BYTES(ReadRaw(NewFilePath()), "<missing>", "after the next save");
        CHECK_EQ_BYTES(OrvaneTokenLoad(), "next-token", "after the next save");
        WriteRaw(leftover, NewFilePath());
        OrvaneTokenClear();
        CHECK_EQ_BYTES(ReadRaw(), "<missing>", "token.txt after a log out");
        CHECK_EQ_BYTES(ReadRaw(NewFilePath()), "<missing>", "the leftover after a log out");
    }
}

// A save that had to give its new file a name of its own (GetTempFileNameW, "tok") and was
// cut short leaves that file behind. A log out deletes such files, whatever their
// attributes, and nothing else, however alike its name.
void LogOutDeletesTheStoresOwnNamedLeftoversAndNothingElse() {
    const struct {
        const wchar_t* name;
        bool directory;
        DWORD attributes;
        bool deleted;
    } cases[] = {
        {L"tok1.tmp", false, 0, true},
        {L"tokA3F2.tmp", false, 0, true},
        {L"TOKbe0.TMP", false, 0, true},
        {L"tokC0DE.tmp", false, kStubbornAttributes, true},
        {L"tok.tmp", false, 0, false},
        {L"tok12345.tmp", false, 0, false},
        {L"tokG1.tmp", false, 0, false},
        {L"tok1.tmp.txt", false, 0, false},
        {L"tok1.tmpx", false, 0, false},
        {L"mytok1.tmp", false, 0, false},
        {L"notes.txt", false, 0, false},
        {L"tok2.tmp", true, 0, false},
    };
    RemoveAll();
    OrvaneTokenSave("good-token");
    wchar_t made[MAX_PATH] = {};
    CHECK(GetTempFileNameW(Folder().c_str(), L"tok", 0, made));
    std::vector<std::wstring> kept;
    for (const auto& c : cases) {
        const std::wstring path = Folder() + L"\\" + c.name;
        if (c.directory)
            CHECK(CreateDirectoryW(path.c_str(), nullptr));
        else
            WriteRaw("stale", path);
        if (c.attributes) CHECK(SetFileAttributesW(path.c_str(), c.attributes));
        if (!c.deleted) kept.push_back(c.name);
    }
    OrvaneTokenClear();
    std::sort(kept.begin(), kept.end());
    std::string expected;
    for (const std::wstring& name : kept)
        expected += (expected.empty() ? "" : " ") + WideToUtf8(name);
    CHECK_EQ_BYTES(FolderListing(), expected, "a log out among look-alikes");
    CHECK(Attributes(made) == INVALID_FILE_ATTRIBUTES);
}

// Up to 64 KiB a file is read as before; anything larger is no token and stays on disk
// until a save replaces it.
void FilesOver64KiBLoadAsNoTokenAndStay() {
    const struct {
        size_t size;
        bool loads;
    } cases[] = {{kMaxFileBytes - 1, true}, {kMaxFileBytes, true}, {kMaxFileBytes + 1, false},
                 {4 * kMaxFileBytes, false}};
    for (const auto& c : cases) {
        const std::string file(c.size, 't');
        WriteRaw(file);
        CHECK_EQ_BYTES(OrvaneTokenLoad(), c.loads ? file : "", "clear-text file by size");
        CHECK(ReadRaw() == file);
    }
    OrvaneTokenSave("replaces-it");
    CHECK_EQ_BYTES(OrvaneTokenLoad(), "replaces-it", "save over an oversized file");
}

}  // namespace

int main() {
    SavedTokensComeBackAndAreNeverInTheClear();
    ClearTextFilesLoadWithoutTrailingLineEnds();
    ForeignProtectedFileIsReadAsItsRawBytes();
    MissingFileAndClearGiveNoToken();
    ShortTokenReplacesLongerOne();
    EveryOperationCreatesTheFolder();
    SharingModesHoldBetweenHandles();
    SaveThatFailsHalfWayKeepsTheOldFile();
    LeftoverNewFileIsNeverReadAndTheNextSaveOrALogOutClearsIt();
    LeftoverInTheNewFilesPlaceNeitherBlocksASaveNorALogOut();
    StubbornTokenFileIsReplacedByASaveAndDeletedByALogOut();
    FilesOver64KiBLoadAsNoTokenAndStay();
    LogOutDeletesTheStoresOwnNamedLeftoversAndNothingElse();
    RemoveAll();
    return CheckSummary("token_store_test");
}
