#include "service/orvane_api.h"

#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <new>

#include "service/orvane_config.h"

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

// Appends chunk after chunk until the body ends or a step fails; what came before a
// failure stays. A body too large to hold in memory is cut where the memory ran out.
static void ReadBody(HINTERNET request, std::string* result) {
    try {
        for (;;) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request, &available) || available == 0) return;
            std::string chunk(available, '\0');
            DWORD read = 0;
            if (!WinHttpReadData(request, chunk.data(), available, &read)) return;
            chunk.resize(read);
            result->append(chunk);
        }
    } catch (const std::bad_alloc&) {
    }
}

static std::string Exchange(HINTERNET request, const std::string& body, const std::string& token,
                            bool isPost) {
    std::string result;
    std::wstring headers = HeaderBlock(token);
    WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(-1),
                             WINHTTP_ADDREQ_FLAG_ADD);
    void* data = WINHTTP_NO_REQUEST_DATA;
    DWORD length = 0;
    if (isPost && !body.empty()) {
        data = const_cast<char*>(body.data());
        length = static_cast<DWORD>(body.size());
    }
    if (WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length, 0) &&
        WinHttpReceiveResponse(request, nullptr))
        ReadBody(request, &result);
    return result;
}

// Certificates are checked as the platform does by default: no security flags are set,
// so a certificate it rejects fails the send and the result is empty.
static std::string DoRequest(const wchar_t* path, const std::string& body, const std::string& token,
                             bool isPost) {
    std::string result;
    HINTERNET root = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!root) return result;
    HINTERNET connection = WinHttpConnect(root, kServiceHost, kServicePort, 0);
    if (connection) {
        HINTERNET request = WinHttpOpenRequest(connection, isPost ? L"POST" : L"GET", path, nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                               WINHTTP_FLAG_SECURE);
        if (request) {
            result = Exchange(request, body, token, isPost);
            WinHttpCloseHandle(request);
        }
        WinHttpCloseHandle(connection);
    }
    WinHttpCloseHandle(root);
    return result;
}

std::string OrvaneApiPost(const wchar_t* path, const std::string& body, const std::string& token) {
    return DoRequest(path, body, token, true);
}

std::string OrvaneApiGet(const wchar_t* path, const std::string& token) {
    return DoRequest(path, std::string(), token, false);
}

// ---- Text conversions -----------------------------------------------------------------

// Flags 0 on both sides: ill-formed input is not rejected, the platform puts U+FFFD in
// place of each bad sequence or lone surrogate.
std::string WideToUtf8(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring Utf8ToWide(const std::string& bytes) {
    if (bytes.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

// ---- Token store ----------------------------------------------------------------------

static std::wstring TokenFilePath() {
    wchar_t appData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)))
        return L"token.txt";
    std::wstring folder = std::wstring(appData) + L"\\OrvaneBrowser";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\token.txt";
}

static std::string ReadWholeFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string bytes;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    // A size that cannot be told, or one of 4 GiB and more, is no token file of ours.
    if (size != INVALID_FILE_SIZE && high == 0 && size > 0) {
        bytes.resize(size);
        DWORD read = 0;
        if (!ReadFile(file, bytes.data(), size, &read, nullptr)) read = 0;
        bytes.resize(read);
    }
    CloseHandle(file);
    return bytes;
}

// DPAPI bound to the current user; CRYPTPROTECT_UI_FORBIDDEN keeps it from ever asking.
static bool Unprotect(const std::string& in, std::string* out) {
    DATA_BLOB blob = {static_cast<DWORD>(in.size()), (BYTE*)in.data()};
    DATA_BLOB clear = {};
    if (!CryptUnprotectData(&blob, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &clear))
        return false;
    out->assign(reinterpret_cast<const char*>(clear.pbData), clear.cbData);
    SecureZeroMemory(clear.pbData, clear.cbData);
    LocalFree(clear.pbData);
    return true;
}

std::string OrvaneTokenLoad() {
    std::string bytes = ReadWholeFile(TokenFilePath());
    std::string token;
    // A file that the protection did not make is a token written in the clear.
    if (bytes.empty() || !Unprotect(bytes, &token)) token = bytes;
    while (!token.empty() && (token.back() == '\r' || token.back() == '\n')) token.pop_back();
    return token;
}

void OrvaneTokenSave(const std::string& token) {
    std::wstring path = TokenFilePath();
    DATA_BLOB clear = {static_cast<DWORD>(token.size()), (BYTE*)token.data()};
    DATA_BLOB sealed = {};
    if (!CryptProtectData(&clear, L"OrvaneBrowser", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &sealed))
        return;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, sealed.pbData, sealed.cbData, &written, nullptr);
        CloseHandle(file);
    }
    LocalFree(sealed.pbData);
}

void OrvaneTokenClear() { DeleteFileW(TokenFilePath().c_str()); }
