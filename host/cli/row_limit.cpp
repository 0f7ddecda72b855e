#include "row_limit.h"

namespace pngfilter::cli {

std::string RowLimitProblem(const std::string &name, uint32_t width, uint64_t rowBytes,
                            const char *what, const char *command) {
    if (rowBytes <= kMaxHeldRowBytes) {
        return "";
    }
    // Rounded up, so that a row just over the limit does not read as equal.
    uint64_t mib = (rowBytes + (uint64_t{1} << 20) - 1) >> 20;
    return name + ": too wide for " + command + ": a row of its " + std::to_string(width) +
           " pixels takes " + std::to_string(mib) + " MiB " + what + ", and " + command +
           " holds rows of at most " + std::to_string(kMaxHeldRowBytes >> 20) + " MiB";
}

std::string OutOfMemoryProblem(const std::string &name) {
    return name +
           ": cannot be read: out of memory (the image needs more than this process may "
           "have; try it alone, with -j 1)";
}

}  // namespace pngfilter::cli
