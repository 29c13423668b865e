// Sends one request to the account service through the program's own client and writes
// the answer's bytes to a file, so that a test can compare them with what was served.
//   service_probe get PATH OUT [TOKEN_FILE]
//   service_probe post PATH OUT BODY_FILE [TOKEN_FILE]
#include <cstdio>
#include <cwchar>
#include <string>

#include "service/orvane_api.h"

static bool ReadFileBytes(const wchar_t* name, std::string* bytes) {
    FILE* file = _wfopen(name, L"rb");
    if (!file) return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, n);
    fclose(file);
    return true;
}

static bool WriteFileBytes(const wchar_t* name, const std::string& bytes) {
    FILE* file = _wfopen(name, L"wb");
    if (!file) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

int wmain(int argc, wchar_t** argv) {
    bool isPost = argc >= 5 && wcscmp(argv[1], L"post") == 0;
    bool isGet = argc >= 4 && wcscmp(argv[1], L"get") == 0;
    if (!isPost && !isGet) {
        fputs("usage: service_probe get PATH OUT [TOKEN_FILE] | post PATH OUT BODY_FILE [TOKEN_FILE]\n",
              stderr);
        return 2;
    }
    int tokenArg = isPost ? 5 : 4;
    std::string body, token;
    if (isPost && !ReadFileBytes(argv[4], &body)) return 2;
    if (argc > tokenArg && !ReadFileBytes(argv[tokenArg], &token)) return 2;
    std::string answer = isPost ? OrvaneApiPost(argv[2], body, token) : OrvaneApiGet(argv[2], token);
    return WriteFileBytes(argv[3], answer) ? 0 : 1;
}
