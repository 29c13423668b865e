// Parse plus free of the benchmark documents as the exe does them: this program's reader and
// RapidJSON, both built with the Windows tree's compiler and flags, run on Windows or under
// Wine. No Google Benchmark here, so the rounds are timed by hand; the CPU time is the process's
// user and kernel time together, since the kernel's share is what a heap that gives memory
// back to the system costs.
#include <windows.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/json/documents.h"
#include "json/orvane_json.h"

// The reader built with OJSON_PORTABLE, under names of its own.
ojson_value* ojson_parse_portable(const char* text);
void ojson_free_portable(ojson_value* node);

namespace {

constexpr int kRounds = 5;
constexpr double kSecondsPerRound = 0.3;
constexpr double kHundredNanoseconds = 1e-7;

enum Reader { kOrvane, kPortable, kRapid, kReaders };
const char* const kReaderNames[kReaders] = {"orvane", "portable", "rapidjson"};

bool ParseAndFree(Reader reader, const std::string& text) {
    switch (reader) {
        case kOrvane: {
            ojson_value* root = ojson_parse(text.c_str());
            ojson_free(root);
            return root != nullptr;
        }
        case kPortable: {
            ojson_value* root = ojson_parse_portable(text.c_str());
            ojson_free_portable(root);
            return root != nullptr;
        }
        case kRapid: {
            rapidjson::Document tree;
            tree.Parse(text.c_str());
            return !tree.HasParseError();
        }
        default:
            return false;
    }
}

double Seconds(const FILETIME& t) {
    return double(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) * kHundredNanoseconds;
}

// User plus kernel time of the process so far.
double CpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return Seconds(kernel) + Seconds(user);
}

double KernelSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return Seconds(kernel);
}

struct Timing {
    double perParse = 0;  // CPU seconds, the best round's
    double kernelShare = 0;
};

// One round: as many parses as fill kSecondsPerRound, found by growing the count.
Timing TimeRound(Reader reader, const std::string& text) {
    for (long count = 1;;) {
        const double kernel = KernelSeconds();
        const double start = CpuSeconds();
        for (long i = 0; i < count; ++i) ParseAndFree(reader, text);
        const double spent = CpuSeconds() - start;
        if (spent >= kSecondsPerRound)
            return {spent / double(count), (KernelSeconds() - kernel) / spent};
        const double perParse = spent > 0 ? spent / double(count) : 0;
        const long enough = perParse > 0 ? long(kSecondsPerRound * 1.2 / perParse) + 1 : 0;
        count = enough > 2 * count ? enough : 2 * count;
    }
}

}  // namespace

int main() {
    const std::vector<BenchDocument> docs = LoadBenchDocuments(ORVANE_JSON_BENCH_DATA);
    for (const BenchDocument& doc : docs)
        for (int r = 0; r < kReaders; ++r)
            if (!ParseAndFree(Reader(r), doc.text)) {
                fprintf(stderr, "%s rejects %s\n", kReaderNames[r], doc.name.c_str());
                return 1;
            }
    std::vector<Timing> best(docs.size() * kReaders);
    for (int round = 0; round < kRounds; ++round)
        for (size_t d = 0; d < docs.size(); ++d)
            for (int r = 0; r < kReaders; ++r) {
                const Timing t = TimeRound(Reader(r), docs[d].text);
                Timing& kept = best[d * kReaders + r];
                if (kept.perParse == 0 || t.perParse < kept.perParse) kept = t;
            }

    printf(
        "JSON readers as the exe builds them (MinGW-w64 GCC, Release), parse + free: MB/s "
        "(10^6 bytes per CPU second, user and kernel), best of %d interleaved rounds of at "
        "least %.1f s each\n",
        kRounds, kSecondsPerRound);
    printf("%-19s %7s %6s %8s %9s %7s %8s %8s %8s\n", "document", "size KB", "orvane", "portable",
           "rapidjson", "/rapid", "port/orv", "kernel", "kernel R");
    for (size_t d = 0; d < docs.size(); ++d) {
        const Timing* t = &best[d * kReaders];
        double rate[kReaders];
        for (int r = 0; r < kReaders; ++r)
            rate[r] = double(docs[d].text.size()) / t[r].perParse / 1e6;
        printf("%-19s %7.0f %6.0f %8.0f %9.0f %6.2fx %7.2fx %7.0f%% %7.0f%%\n",
               docs[d].name.c_str(), docs[d].text.size() / 1000.0, rate[kOrvane], rate[kPortable],
               rate[kRapid], rate[kOrvane] / rate[kRapid], rate[kPortable] / rate[kOrvane],
               100 * t[kOrvane].kernelShare, 100 * t[kRapid].kernelShare);
    }
    printf("kernel: the kernel's share of orvane's time; kernel R: of rapidjson's\n");
    return 0;
}
