// A text chunk (tEXt, zTXt or iTXt) as the facts keep it: keyword, value
// (inflated, bounded) and iTXt's language and translated keyword.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pngfilter::host {

struct StoredText {
    char chunkType[5] = {};
    std::string keyword;
    std::string value;
    std::string language;
    std::string translatedKeyword;
    bool compressed = false;
    // Why the value is not whole: it goes on beyond the bytes a value may
    // keep (or those the file's values have left), the file or the
    // compressed data ends or is damaged inside it, or it is compressed with
    // a method PNG does not define.
    enum class Cut : uint8_t { kWhole, kLimit, kDamaged, kUnknownMethod };
    Cut cut = Cut::kWhole;
};

// A value keeps at most this many bytes; all values of a file together (with
// iTXt's language tags and translated keywords) at most kMaxTextBytes, so
// that many compressed chunks cannot add up.
inline constexpr size_t kMaxValueBytes = size_t{1} << 20;
inline constexpr size_t kMaxTextBytes = size_t{16} << 20;

}  // namespace pngfilter::host
