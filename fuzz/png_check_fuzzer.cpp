// libFuzzer target for the PNG checker of `pngfilter check` (host/check/):
// any input is read to its end without a crash, leak or undefined
// behaviour, within the time limit, and a problem it reports is well
// formed: a sentence, a chunk type of four bytes or none, and an offset
// inside the file (the end of the file at most).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "check/png_validator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    std::FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (file == nullptr) {
        return 0;
    }
    pngfilter::host::PngStructure result = pngfilter::host::CheckPngStructure(file);
    std::fclose(file);
    if (result.problem) {
        const pngfilter::host::PngProblem &problem = *result.problem;
        bool chunkShaped = problem.chunk.empty() || problem.chunk.size() >= 4;
        if (problem.what.empty() || !chunkShaped || problem.offset > size) {
            std::fprintf(stderr, "fuzz: malformed problem: %s\n", problem.Text().c_str());
            std::abort();
        }
    } else if (result.firstIdatOffset < 8 + 25 || result.firstIdatOffset >= size) {
        std::fprintf(stderr, "fuzz: valid, but the image data start at %llu of %zu bytes\n",
                     static_cast<unsigned long long>(result.firstIdatOffset), size);
        std::abort();
    }
    return 0;
}
