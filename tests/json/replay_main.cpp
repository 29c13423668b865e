// Runs the fuzz target's entry over files and directories, without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this line from being read as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::filesystem::exists(argv[i])) {
            fprintf(stderr, "missing: %s\n", argv[i]);
            // Stops at the first missing path; inputs from earlier arguments have been replayed by
            // then, but no count is printed.
            return 1;
        }
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i]))
                if (entry.is_regular_file()) Replay(entry.path()), ++count;
        } else {
            Replay(argv[i]);
            ++count;
        }
    }
    printf("replayed %d inputs\n", count);
    // No arguments, or only directories without regular files, exit with 1, so a run that replayed
    // nothing does not pass.
    return count > 0 ? 0 : 1;
}
