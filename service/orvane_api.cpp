#include "service/orvane_api.h"

#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <exception>
#include <new>

#include "service/orvane_config.h"
#include "service/text_conversions.h"
#include "service/user_proxy.h"

// ---- HTTPS requests -------------------------------------------------------------------

static constexpr wchar_t kContentTypeLine[] = L"Content-Type: application/json\r\n";
static constexpr wchar_t kBearerPrefix[] = L"Authorization: Bearer ";

// A control byte (a CR or LF above all) would end the header line early and let the rest
// of the token write headers of its own; such a token is not sent at all.
static bool FitsInHeaderLine(const std::string& token) {
    for (unsigned char c : token)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

static std::wstring HeaderBlock(const std::string& token) {
    std::wstring headers = kContentTypeLine;
    if (!token.empty() && FitsInHeaderLine(token))
        headers += kBearerPrefix + Utf8ToWide(token) + L"\r\n";
    return headers;
}

// Every request ends within this time in total, whatever the service does. WinHTTP's own
// limits bound each wait for one packet, not the exchange, and Wine applies none of
// Windows' defaults; so each blocking step is given what is left of the total.
static constexpr ULONGLONG kRequestLimitMs = 30 * 1000;
static constexpr DWORD kWaitOptions[] = {
    WINHTTP_OPTION_RESOLVE_TIMEOUT, WINHTTP_OPTION_CONNECT_TIMEOUT, WINHTTP_OPTION_SEND_TIMEOUT,
    WINHTTP_OPTION_RECEIVE_TIMEOUT, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT};

static DWORD RemainingMs(ULONGLONG deadline) {
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// Set on the request handle: Wine ignores the limits of the session handle. False once the
// time is up (a limit of 0 would mean none at all) or where a limit cannot be set.
static bool LimitWaits(HINTERNET request, ULONGLONG deadline) {
    DWORD remaining = RemainingMs(deadline);
    if (remaining == 0) return false;
    for (DWORD option : kWaitOptions)
        if (!WinHttpSetOption(request, option, &remaining, static_cast<DWORD>(sizeof remaining)))
            return false;
    return true;
}

// A redirect is never followed: WinHTTP would send the headers added here, the bearer
// token among them, and for a 307 or 308 the body with the password, to wherever the
// service's answer points. The redirect answer itself is the answer.
static bool StayAtService(HINTERNET request) {
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    return WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never,
                            static_cast<DWORD>(sizeof never));
}

enum class Reading { kComplete, kCut, kOutOfTime };

// Appends chunk after chunk until the body ends or a step fails; what came before a
// failure stays. A body too large to hold in memory is cut where the memory ran out.
static Reading ReadBody(HINTERNET request, ULONGLONG deadline, std::string* result) {
    try {
        for (;;) {
            if (!LimitWaits(request, deadline)) return Reading::kOutOfTime;
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request, &available)) break;
            if (available == 0) return Reading::kComplete;
            std::string chunk(available, '\0');
            DWORD read = 0;
            if (!WinHttpReadData(request, chunk.data(), available, &read)) break;
            chunk.resize(read);
            result->append(chunk);
        }
    } catch (const std::bad_alloc&) {
        return Reading::kCut;
    }
    // Each wait's limit is what was left, so a wait that ran out leaves no time. Windows says
    // ERROR_WINHTTP_TIMEOUT; Wine passes on the socket's WSAETIMEDOUT.
    const bool outOfTime = GetLastError() == ERROR_WINHTTP_TIMEOUT || RemainingMs(deadline) == 0;
    return outOfTime ? Reading::kOutOfTime : Reading::kCut;
}

static std::string Exchange(HINTERNET request, const std::string& body, const std::string& token,
                            bool isPost, ULONGLONG deadline) {
    std::string result;
    std::wstring headers;
    try {
        headers = HeaderBlock(token);
    } catch (const std::exception&) {
        // Out of memory: not sent, an empty answer. Sent without its header block, the
        // request would reach the service as one without a sign-in.
        return result;
    }
    WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(-1),
                             WINHTTP_ADDREQ_FLAG_ADD);
    void* data = WINHTTP_NO_REQUEST_DATA;
    DWORD length = 0;
    if (isPost && !body.empty()) {
        data = const_cast<char*>(body.data());
        length = static_cast<DWORD>(body.size());
    }
    if (LimitWaits(request, deadline) &&
        WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length, 0) &&
        LimitWaits(request, deadline) && WinHttpReceiveResponse(request, nullptr) &&
        ReadBody(request, deadline, &result) == Reading::kOutOfTime)
        result.clear();  // out of time counts as failed, however much had come
    return result;
}

// Requests go through the proxy the user's settings give for the service's address.
// Certificates are checked as the platform does by default: no security flags are set,
// so a certificate it rejects fails the send and the result is empty.
static std::string DoRequest(const wchar_t* path, const std::string& body, const std::string& token,
                             bool isPost) noexcept {
    const ULONGLONG deadline = GetTickCount64() + kRequestLimitMs;
    std::string result;
    ProxyChoice proxy = {WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, {}, {}};
    try {
        proxy = UserProxyFor(ServicePageUrl(path).c_str(), RemainingMs(deadline));
    } catch (const std::exception&) {
        return result;  // out of memory: not sent
    }
    const bool named = proxy.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    HINTERNET root = WinHttpOpen(
        kUserAgent, proxy.accessType, named ? proxy.proxy.c_str() : WINHTTP_NO_PROXY_NAME,
        named && !proxy.bypass.empty() ? proxy.bypass.c_str() : WINHTTP_NO_PROXY_BYPASS, 0);
    if (!root) return result;
    HINTERNET connection = WinHttpConnect(root, kServiceHost, kServicePort, 0);
    if (connection) {
        HINTERNET request = WinHttpOpenRequest(connection, isPost ? L"POST" : L"GET", path, nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                               WINHTTP_FLAG_SECURE);
        if (request) {
            if (StayAtService(request)) result = Exchange(request, body, token, isPost, deadline);
            WinHttpCloseHandle(request);
        }
        WinHttpCloseHandle(connection);
    }
    WinHttpCloseHandle(root);
    return result;
}

std::string OrvaneApiPost(const wchar_t* path, const std::string& body,
                          const std::string& token) noexcept {
    return DoRequest(path, body, token, true);
}

std::string OrvaneApiGet(const wchar_t* path, const std::string& token) noexcept {
    return DoRequest(path, std::string(), token, false);
}

// ---- Token store ----------------------------------------------------------------------

// A file larger than this is no token of ours: it loads as none and is left on disk.
static constexpr DWORD kTokenFileMaxBytes = 64 * 1024;
// A save writes the new file under this name beside token.txt, then renames it over
// token.txt in one step. The name differs from "token.txt" by more than letter case or
// trailing dots and spaces, which the file system would ignore, so it can never open
// token.txt itself; the loader never opens it, and the next save or a log out clears a
// leftover file, whatever its attributes.
static constexpr wchar_t kNewFileSuffix[] = L".new";
static constexpr DWORD kReplaceFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

static std::wstring TokenFilePath() {
    wchar_t appData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)))
        return L"token.txt";
    std::wstring folder = std::wstring(appData) + L"\\OrvaneBrowser";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\token.txt";
}

// A token is read on every ad report, so only the file's own size is taken; out of memory
// for it goes on up once the handle is closed.
static std::string ReadTokenFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string bytes;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    if (size != INVALID_FILE_SIZE && high == 0 && size <= kTokenFileMaxBytes) {
        try {
            bytes.resize(size);
        } catch (...) {
            CloseHandle(file);
            throw;
        }
        DWORD read = 0;
        if (!ReadFile(file, bytes.data(), size, &read, nullptr)) read = 0;
        bytes.resize(read);
    }
    CloseHandle(file);
    return bytes;
}

static void WipeAndFree(DATA_BLOB* blob) {
    SecureZeroMemory(blob->pbData, blob->cbData);
    LocalFree(blob->pbData);
}

// DPAPI bound to the current user; CRYPTPROTECT_UI_FORBIDDEN keeps it from ever asking.
// Out of memory for the copy goes on up as an exception: a false here would make the
// caller take the protected bytes for a token in the clear.
static bool Unprotect(const std::string& in, std::string* out) {
    DATA_BLOB blob = {static_cast<DWORD>(in.size()), (BYTE*)in.data()};
    DATA_BLOB clear = {};
    if (!CryptUnprotectData(&blob, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &clear))
        return false;
    try {
        out->assign(reinterpret_cast<const char*>(clear.pbData), clear.cbData);
    } catch (...) {
        WipeAndFree(&clear);
        throw;
    }
    WipeAndFree(&clear);
    return true;
}

std::string OrvaneTokenLoad() noexcept {
    try {
        std::string bytes = ReadTokenFile(TokenFilePath());
        std::string token;
        // A file that the protection did not make is a token written in the clear.
        if (bytes.empty() || !Unprotect(bytes, &token)) token = std::move(bytes);
        while (!token.empty() && (token.back() == '\r' || token.back() == '\n')) token.pop_back();
        return token;
    } catch (const std::exception&) {
        // Out of memory: no token, as when the file cannot be opened.
        return std::string();
    }
}

// Attributes a leftover may carry, from a crash or another program, that make Windows
// refuse to overwrite, replace or delete the file.
static constexpr DWORD kBlockingAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
static constexpr wchar_t kOwnNamePrefix[] = L"tok";

// A file only: a directory of that name may hold anything, so it is left alone.
static void ClearBlockingAttributes(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (attributes & kBlockingAttributes))
        SetFileAttributesW(path.c_str(), attributes & ~kBlockingAttributes);
}

static void DeleteStubbornFile(const std::wstring& path) {
    ClearBlockingAttributes(path);
    DeleteFileW(path.c_str());
}

// Made by this save and by nothing else, so that what the rename puts in token.txt's place
// is a plain file: a leftover is deleted first, and where one cannot be (a directory, or a
// file another program holds open) the file gets a name of its own in the same folder.
// `created` has room for either name, so that naming the file cannot run out of memory.
static HANDLE CreateNewFile(const std::wstring& path, const std::wstring& folder,
                            std::wstring* created) {
    DeleteStubbornFile(path);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        *created = path;
        return file;
    }
    wchar_t ownName[MAX_PATH] = {};
    if (!GetTempFileNameW(folder.c_str(), kOwnNamePrefix, 0, ownName)) return file;
    file = CreateFileW(ownName, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileW(ownName);
        return file;
    }
    *created = ownName;
    return file;
}

// Written whole and flushed, so that the rename that follows can only ever put a complete
// file in token.txt's place. On failure the new file is removed again; on success `created`
// names it.
static bool WriteNewFile(const std::wstring& path, const std::wstring& folder,
                         const DATA_BLOB& bytes, std::wstring* created) {
    HANDLE file = CreateNewFile(path, folder, created);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool complete = WriteFile(file, bytes.pbData, bytes.cbData, &written, nullptr) &&
                    written == bytes.cbData && FlushFileBuffers(file);
    CloseHandle(file);
    if (!complete) DeleteFileW(created->c_str());
    return complete;
}

// token.txt is replaced in one step or not at all: whatever fails, the old file stays as
// it was, but for its read-only, hidden or system attribute, without which no log out
// could delete it.
void OrvaneTokenSave(const std::string& token) noexcept {
    std::wstring path, newPath, folder, created;
    try {
        path = TokenFilePath();
        newPath = path + kNewFileSuffix;
        const size_t slash = path.find_last_of(L'\\');
        folder = slash == std::wstring::npos ? L"." : path.substr(0, slash);
        created.reserve(newPath.size() > MAX_PATH ? newPath.size() : MAX_PATH);
    } catch (const std::exception&) {
        return;  // out of memory: nothing stored, as when the file cannot be opened
    }
    DATA_BLOB clear = {static_cast<DWORD>(token.size()), (BYTE*)token.data()};
    DATA_BLOB sealed = {};
    if (!CryptProtectData(&clear, L"OrvaneBrowser", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &sealed))
        return;
    if (WriteNewFile(newPath, folder, sealed, &created)) {
        ClearBlockingAttributes(path);
        if (!MoveFileExW(created.c_str(), path.c_str(), kReplaceFlags))
            DeleteFileW(created.c_str());
    }
    LocalFree(sealed.pbData);
}

// GetTempFileNameW's names for this store: the prefix, one to four hex digits and ".tmp".
// Windows writes the digits in upper case and Wine in lower; the file system ignores case.
static bool IsOwnNameLeftover(const wchar_t* name) {
    constexpr size_t kPrefixLength = sizeof kOwnNamePrefix / sizeof *kOwnNamePrefix - 1;
    constexpr size_t kMaxDigits = 4;
    if (_wcsnicmp(name, kOwnNamePrefix, kPrefixLength) != 0) return false;
    const wchar_t* digits = name + kPrefixLength;
    size_t count = 0;
    while (count <= kMaxDigits && ((digits[count] >= L'0' && digits[count] <= L'9') ||
                                   (digits[count] >= L'a' && digits[count] <= L'f') ||
                                   (digits[count] >= L'A' && digits[count] <= L'F')))
        ++count;
    return count >= 1 && count <= kMaxDigits && _wcsicmp(digits + count, L".tmp") == 0;
}

// The search pattern also matches short 8.3 names, so each long name is checked again.
// The path has room for any name first, so that nothing can throw while the search is open.
static void DeleteOwnNameLeftovers(const std::wstring& folder) {
    std::wstring path = folder + L"\\";
    const size_t nameStart = path.size();
    path.reserve(nameStart + MAX_PATH);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + kOwnNamePrefix + L"*.tmp").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const bool directory = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        if (directory || !IsOwnNameLeftover(entry.cFileName)) continue;
        path.resize(nameStart);
        path += entry.cFileName;
        DeleteStubbornFile(path);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

// A leftover of a save cut short may hold a good token too, so it goes as well, under
// either name a save gives it; nothing else in the folder is touched.
void OrvaneTokenClear() noexcept {
    try {
        const std::wstring path = TokenFilePath();
        DeleteStubbornFile(path);
        DeleteStubbornFile(path + kNewFileSuffix);
        const size_t slash = path.find_last_of(L'\\');
        if (slash != std::wstring::npos) DeleteOwnNameLeftovers(path.substr(0, slash));
    } catch (const std::exception&) {
        // Out of memory for the path: nothing deleted, as when the file cannot be.
    }
}
