// PNG files built in code with the test support's PNG builder: every colour
// type and bit depth at many sizes, interlaced and not, every row filter,
// gAMA values across the gamma rows, IDAT data cut in many ways, the
// ancillary chunks the filter takes, and the cases where the filter accepts
// more than libpng (filter types above 4, interlace method 2, a second PLTE,
// images without a pixel).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pngconformance {

struct GeneratedCase {
    std::string name;  // a valid test name: letters, digits and '_'
    std::function<std::vector<uint8_t>()> build;
};

const std::vector<GeneratedCase> &GeneratedCases();

}  // namespace pngconformance
