#include "bench/json/documents.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

constexpr size_t kFeedBytes = 1000000;
constexpr size_t kSpacesPerTab = 4;  // the indentation step of citm_catalog.json
const char* const kFiles[] = {"twitter.json", "citm_catalog.json", "canada.json"};
const char* const kVariedFile = "citm_catalog.json";

std::string ReadFile(const std::string& folder, const char* name) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    if (!in) {
        fprintf(stderr, "benchmark data missing: %s/%s\n", folder.c_str(), name);
        exit(1);
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each line's leading spaces as tabs, a tab for each indentation step.
std::string IndentWithTabs(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t spaces = 0;
        while (at + spaces < text.size() && text[at + spaces] == ' ') ++spaces;
        out.append(spaces / kSpacesPerTab, '\t').append(spaces % kSpacesPerTab, ' ');
        const size_t lineEnd = text.find('\n', at + spaces);
        const size_t next = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
        out.append(text, at + spaces, next - at - spaces);
        at = next;
    }
    return out;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// An ad feed as the service sends it, PHP-style with escaped slashes, about 1 MB.
std::string MakeAdFeed() {
    static const char* const kWords[] = {
        "fast", "secure",   "private",     "browser",      "offer", "today",
        "free", "shipping", "coffee",      "travel",       "deals", "your",
        "new",  "city",     "weekend",     "premium",      "save",  "20%",
        "on",   "shoes",    "caf\xC3\xA9", "\\\"best\\\"", "hotel", "books"};
    uint32_t seed = 20240611;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::string feed = "{\"ads\":[";
    for (int id = 1; feed.size() < kFeedBytes; ++id) {
        if (id > 1) feed += ',';
        const std::string n = std::to_string(id);
        feed += "{\"id\":" + n + ",\"image_url\":\"https:\\/\\/cdn.example.com\\/ads\\/" + n + "-" +
                std::to_string(next(100000)) + ".png\",\"link_url\":\"https:\\/\\/shop" +
                std::to_string(next(500)) + ".example.com\\/landing?campaign=" + n +
                "&src=banner\",\"description\":\"";
        for (uint32_t w = 6 + next(10); w > 0; --w)
            feed += std::string(kWords[next(sizeof kWords / sizeof *kWords)]) + (w > 1 ? " " : "");
        feed += "\"}";
    }
    return feed + "],\"frequency_seconds\":90}";
}

}  // namespace

std::vector<BenchDocument> LoadBenchDocuments(const std::string& dataFolder) {
    std::vector<BenchDocument> docs;
    for (const char* name : kFiles) docs.push_back({name, ReadFile(dataFolder, name)});
    const std::string varied = ReadFile(dataFolder, kVariedFile);
    docs.push_back({"citm, tab-indented", IndentWithTabs(varied)});
    docs.push_back({"citm, CRLF", WithCrLf(varied)});
    docs.push_back({"ad feed (generated)", MakeAdFeed()});
    return docs;
}
