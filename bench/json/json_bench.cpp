// Parse plus free of the benchmark documents by this program's reader, built as the target allows
// and with OJSON_PORTABLE, and by three others, in one run, interleaved so that a noisy neighbour
// hurts every reader alike. Prints MB/s, the ratios that the reader's goals are set in, and the
// heap each reader holds for its tree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <simdjson.h>
#include <string>
#include <vector>

#include "bench/json/documents.h"
#include "bench/json/heap_count.h"
#include "json/orvane_json.h"

// Frees the chunks the reader keeps for the next parse.
void ojson_release_kept();

// The reader built with OJSON_PORTABLE, under names of its own.
ojson_value* ojson_parse_portable(const char* text);
void ojson_free_portable(ojson_value* node);
void ojson_release_kept_portable();

namespace {

constexpr int kRounds = 5;
constexpr double kSecondsPerRound = 0.3;

// Holds the same bytes twice: text ends in a null for the readers that take a C string, and padded
// has the spare bytes that simdjson may read past the end. Both are made before timing or heap
// counting starts.
struct Document {
    std::string name;
    std::string text;
    simdjson::padded_string padded;
};

// kReaders is the number of readers, used as loop bound and array size. The names here and the
// column widths in main follow this order.
enum Reader { kOrvane, kPortable, kRapid, kNlohmann, kSimd, kReaders };
const char* const kReaderNames[kReaders] = {"orvane", "portable", "rapidjson", "nlohmann",
                                            "simdjson"};

// Reads one document and releases it; false when the reader rejected it.
bool ParseAndFree(Reader reader, const Document& doc, simdjson::dom::parser& simd) {
    switch (reader) {
        case kOrvane: {
            ojson_value* root = ojson_parse(doc.text.c_str());
            bool ok = root != nullptr;
            ojson_free(root);
            return ok;
        }
        case kPortable: {
            ojson_value* root = ojson_parse_portable(doc.text.c_str());
            bool ok = root != nullptr;
            ojson_free_portable(root);
            return ok;
        }
        case kRapid: {
            // The tree is destroyed on return, after the result is computed, so its release falls
            // inside the timed call.
            rapidjson::Document tree;
            tree.Parse(doc.text.c_str());
            return !tree.HasParseError();
        }
        case kNlohmann: {
            // The false turns exceptions off: bad input gives a discarded value instead of a
            // throw.
            nlohmann::json tree = nlohmann::json::parse(doc.text, nullptr, false);
            return !tree.is_discarded();
        }
        case kSimd: {
            simdjson::dom::element tree;
            // The element only points into the parser's own buffers, so there is no tree to free
            // here and the next parse reuses them.
            return simd.parse(doc.padded).get(tree) == simdjson::SUCCESS;
        }
        default:
            return false;
    }
}

// Heap held at the peak between the start of a parse and the release of its tree. This
// program's reader keeps the chunks of its last tree for the next parse: it starts with none
// and parses twice, so that its peak counts both a parse that asks for every chunk and one
// that builds in those kept; *kept gets what it holds once the second tree is freed.
size_t PeakHeap(Reader reader, const Document& doc, size_t* kept) {
    simdjson::dom::parser unused;
    ojson_release_kept();
    ojson_release_kept_portable();
    HeapCountStart();
    if (reader == kSimd) {
        simdjson::dom::parser fresh;
        ParseAndFree(reader, doc, fresh);
    } else {
        ParseAndFree(reader, doc, unused);
        if (reader == kOrvane || reader == kPortable) ParseAndFree(reader, doc, unused);
    }
    *kept = HeapCountLive();
    return HeapCountStop();
}

std::vector<Document> LoadDocuments() {
    std::vector<Document> docs;
    for (BenchDocument& doc : LoadBenchDocuments(ORVANE_JSON_BENCH_DATA))
        docs.push_back({doc.name, doc.text, simdjson::padded_string(doc.text)});
    return docs;
}

// Keeps the fastest round of each reader and document.
class BestOfRounds : public benchmark::BenchmarkReporter {
public:
    std::map<std::string, double> seconds;
    // Returning true lets the runs go ahead; nothing is printed here.
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Without iterations there is no time per parse to divide out.
            if (run.error_occurred || run.iterations == 0) continue;
            // Cuts the round off, so "round3/orvane canada.json" becomes "orvane canada.json" and
            // all rounds compete for one entry. The result has to equal what Key returns, as main
            // looks the times up by it.
            const std::string key =
                run.run_name.function_name.substr(run.run_name.function_name.find('/') + 1);
            // The accumulated time covers all iterations of the run.
            const double perParse = run.cpu_accumulated_time / double(run.iterations);
            auto found = seconds.find(key);
            if (found == seconds.end() || perParse < found->second) seconds[key] = perParse;
        }
    }
};

std::string Key(Reader reader, const Document& doc) {
    return std::string(kReaderNames[reader]) + " " + doc.name;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    static std::vector<Document> docs = LoadDocuments();
    static simdjson::dom::parser simd;
    for (const Document& doc : docs)
        for (int reader = 0; reader < kReaders; ++reader)
            if (!ParseAndFree(Reader(reader), doc, simd)) {
                fprintf(stderr, "%s rejects %s\n", kReaderNames[reader], doc.name.c_str());
                return 1;
            }
    for (int round = 0; round < kRounds; ++round)
        for (const Document& doc : docs)
            for (int r = 0; r < kReaders; ++r) {
                const Reader reader = Reader(r);
                const Document* d = &doc;
                benchmark::RegisterBenchmark(
                    ("round" + std::to_string(round) + "/" + Key(reader, doc)).c_str(),
                    [reader, d](benchmark::State& state) {
                        for (auto _ : state)
                            benchmark::DoNotOptimize(ParseAndFree(reader, *d, simd));
                    })
                    ->MinTime(kSecondsPerRound);
            }
    BestOfRounds best;
    benchmark::RunSpecifiedBenchmarks(&best);

    printf(
        "JSON readers, parse + free: MB/s (10^6 bytes per CPU second), best of %d interleaved "
        "rounds of at least %.1f s each\n"
        "orvane: the reader as built here; portable: the same with OJSON_PORTABLE, every fast "
        "path off\n",
        kRounds, kSecondsPerRound);
    printf("%-19s %7s %6s %8s %9s %8s %8s %7s %6s %8s\n", "document", "size KB", "orvane",
           "portable", "rapidjson", "nlohmann", "simdjson", "/rapid", "/simd", "port/orv");
    for (const Document& doc : docs) {
        double rate[kReaders];
        for (int r = 0; r < kReaders; ++r)
            rate[r] = double(doc.text.size()) / best.seconds[Key(Reader(r), doc)] / 1e6;
        printf("%-19s %7.0f %6.0f %8.0f %9.0f %8.0f %8.0f %6.2fx %5.2fx %7.2fx\n", doc.name.c_str(),
               doc.text.size() / 1000.0, rate[kOrvane], rate[kPortable], rate[kRapid],
               rate[kNlohmann], rate[kSimd], rate[kOrvane] / rate[kRapid],
               rate[kOrvane] / rate[kSimd], rate[kPortable] / rate[kOrvane]);
    }
    printf(
        "\nPeak heap of each reader from the start of its parse to the release of its tree, KB\n"
        "(malloc, calloc, realloc and free replaced for the whole program; usable block sizes "
        "summed;\n orvane and portable: two parses from nothing kept, and kept: what orvane "
        "then holds for the next;\n simdjson: a fresh parser, which holds its tree)\n");
    printf("%-19s %7s %6s %8s %9s %8s %8s %6s\n", "document", "size KB", "orvane", "portable",
           "rapidjson", "nlohmann", "simdjson", "kept");
    for (const Document& doc : docs) {
        printf("%-19s %7.0f", doc.name.c_str(), doc.text.size() / 1000.0);
        static const int kWidths[kReaders] = {6, 8, 9, 8, 8};
        size_t kept[kReaders];
        for (int r = 0; r < kReaders; ++r)
            printf(" %*.0f", kWidths[r], PeakHeap(Reader(r), doc, &kept[r]) / 1000.0);
        printf(" %6.0f\n", kept[kOrvane] / 1000.0);
    }
    printf("\nThe timed loops reuse one simdjson parser, as simdjson is meant to be used.\n");
    return 0;
}
