// What one file may take: render and dump hold one row of the image at a
// time (rendered, or as dump's hex text) and refuse an image whose row would
// take more than kMaxHeldRowBytes, rather than letting a file 2^31 - 1 pixels
// wide take the memory of the whole batch.
#pragma once

#include <cstdint>
#include <string>

namespace pngfilter::cli {

inline constexpr uint64_t kMaxHeldRowBytes = uint64_t{256} << 20;

// The refusal of the file called name, whose rows take rowBytes as what
// (e.g. "rendered"); empty when they fit.
std::string RowLimitProblem(const std::string &name, uint32_t width, uint64_t rowBytes,
                            const char *what, const char *command);

// The plain failure of a file that ran out of memory all the same.
std::string OutOfMemoryProblem(const std::string &name);

}  // namespace pngfilter::cli
