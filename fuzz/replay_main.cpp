// Runs the fuzz target on files, without libFuzzer: for reproducing a finding
// under a debugger or valgrind, and for builds with another compiler.
//
//     png_fuzzer_replay FILE-OR-DIRECTORY...    (and each other <target>_replay)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void RunFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char **argv) {
    unsigned files = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto &entry : std::filesystem::directory_iterator(path)) {
                if (!entry.is_regular_file()) continue;
                RunFile(entry.path());
                ++files;
            }
        } else {
            RunFile(path);
            ++files;
        }
    }
    std::printf("%u inputs ran without a finding\n", files);
    return 0;
}
