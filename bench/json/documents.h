#pragma once
// The documents every JSON benchmark reads: three well-known ones from bench/json/data, one of
// them indented with tabs and once more with CRLF line ends (made here, so that a fast path
// for spaces alone or for LF alone shows), and an ad feed as the account service sends it.
#include <string>
#include <vector>

struct BenchDocument {
    std::string name;
    std::string text;
};

// Exits with a message when a file of dataFolder is missing.
std::vector<BenchDocument> LoadBenchDocuments(const std::string& dataFolder);
