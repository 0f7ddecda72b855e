// Where PNG lets each chunk stand and how often: IHDR first and once, PLTE
// before the image data (and where the colour type wants it), the IDAT
// chunks one after another, IEND last, the known ancillary chunks before or
// after PLTE and IDAT as PNG places them, and no unknown critical chunk.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace pngfilter::host {

class ChunkOrder {
public:
    // The next chunk of the file (its type letters already checked), in an
    // image of the given colour type (any value before IHDR). Returns what is
    // wrong with a chunk of this type standing here, or an empty string.
    std::string Next(const std::string &type, uint8_t colorType);

    bool InImageData() const { return lastWasIdat_; }

private:
    std::map<std::string, uint32_t> counts_;
    bool lastWasIdat_ = false;
};

}  // namespace pngfilter::host
