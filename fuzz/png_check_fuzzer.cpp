// libFuzzer target for the host's readers of a whole file: the PNG checker
// of `pngfilter check` (host/check/) and the file's facts (host/facts/).
// Any input is read to its end without a crash, leak or undefined
// behaviour, within the time limit. A problem the checker reports is well
// formed: a sentence, a chunk type of four bytes or none, and an offset
// inside the file (the end of the file at most). The facts keep to their
// bounds: chunks inside the file, values within their limits and ended by
// a NUL, a sentence with every failure.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check/png_validator.h"
#include "facts/file_facts.h"

namespace {

void Fail(const char *what) {
    std::fprintf(stderr, "fuzz: facts: %s\n", what);
    std::abort();
}

void CheckFacts(const uint8_t *data, size_t size) {
    using pngfilter::host::FileFacts;
    FileFacts facts;
    std::string message;
    const int code = facts.Read(
        [&](uint64_t offset, uint8_t *out, size_t count) -> int64_t {
            if (offset >= size) return 0;
            const size_t n = std::min<uint64_t>(count, size - offset);
            std::memcpy(out, data + offset, n);
            return static_cast<int64_t>(n);
        },
        size, message);
    if (code > 0 || code < PNGFILTER_ERROR_STATE) Fail("a code outside the set");
    if ((code != 0) != !message.empty()) Fail("a failure without a sentence, or one with success");
    const pngfilter_facts &f = facts.Record();
    if (f.chunk_count > FileFacts::kMaxChunks) Fail("too many chunks kept");
    for (size_t i = 0; i < f.chunk_count; ++i) {
        if (f.chunks[i].offset + 8 > size || std::strlen(f.chunks[i].type) != 4) {
            Fail("a chunk outside the file");
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < f.text_count; ++i) {
        const pngfilter_text &t = f.text[i];
        if (t.value_length > pngfilter::host::kMaxValueBytes || t.value[t.value_length] != 0) {
            Fail("a value beyond its limit or without its NUL");
        }
        kept += t.value_length;
    }
    if (kept > pngfilter::host::kMaxTextBytes) Fail("the values beyond the file's limit");
    if (facts.Palette().size() > FileFacts::kMaxTableBytes ||
        facts.Transparency().size() > FileFacts::kMaxTableBytes) {
        Fail("a table beyond its limit");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CheckFacts(data, size);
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
