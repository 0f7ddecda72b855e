#include "facts/text_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace pngfilter::host {
namespace {

constexpr size_t kMaxKeyword = 79;
// iTXt's language tag and translated keyword have no limit in PNG; these
// are far beyond any real one.
constexpr size_t kMaxItxtField = 64 * 1024;

// The rest of the data as it is, at most limit bytes.
void TakePlain(ChunkData &data, size_t limit, StoredText &text) {
    for (;;) {
        auto [p, n] = data.Next(limit - text.value.size());
        if (n == 0) break;
        text.value.append(reinterpret_cast<const char *>(p), n);
    }
    text.cut = data.Failed()      ? StoredText::Cut::kDamaged
               : data.Left() != 0 ? StoredText::Cut::kLimit
                                  : StoredText::Cut::kWhole;
}

// Inflates the rest of the data, keeping at most limit bytes; anything short
// of a complete zlib stream within the limit marks the value as cut.
void TakeInflated(ChunkData &data, size_t limit, StoredText &text) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        text.cut = StoredText::Cut::kDamaged;
        return;
    }
    constexpr size_t kStep = 64 * 1024;
    int rc = Z_OK;
    uint8_t probe = 0;
    bool beyondLimit = false;
    while (rc == Z_OK) {
        if (zs.avail_in == 0) {
            auto [p, n] = data.Next(kStep);
            if (n == 0) break;  // the stream stops early
            zs.next_in = const_cast<Bytef *>(p);
            zs.avail_in = static_cast<uInt>(n);
        }
        const size_t have = text.value.size();
        if (have < limit) {
            const size_t room = std::min(kStep, limit - have);
            text.value.resize(have + room);
            zs.next_out = reinterpret_cast<Bytef *>(text.value.data() + have);
            zs.avail_out = static_cast<uInt>(room);
            rc = inflate(&zs, Z_NO_FLUSH);
            text.value.resize(have + room - zs.avail_out);
        } else {
            // At the limit: one more byte says whether the value goes on.
            zs.next_out = &probe;
            zs.avail_out = 1;
            rc = inflate(&zs, Z_NO_FLUSH);
            beyondLimit = zs.avail_out == 0;
            if (beyondLimit) break;
        }
        if (rc == Z_BUF_ERROR) rc = Z_OK;  // no progress this round: more input
    }
    text.cut = rc == Z_STREAM_END ? StoredText::Cut::kWhole
               : beyondLimit      ? StoredText::Cut::kLimit
                                  : StoredText::Cut::kDamaged;
    inflateEnd(&zs);
}

}  // namespace

bool IsTextChunk(const std::string &type) {
    return type == "tEXt" || type == "zTXt" || type == "iTXt";
}

bool ReadTextChunk(const std::string &type, ChunkData &data, size_t &budget, StoredText &text) {
    text = StoredText{};
    std::memcpy(text.chunkType, type.data(), 4);
    const bool terminated = data.ReadTerminated(kMaxKeyword, text.keyword);
    // A tEXt chunk that ends inside its keyword is taken as a keyword with
    // no value, as libpng does.
    const bool keywordOnly = type == "tEXt" && data.Left() == 0 && !data.Failed();
    if ((!terminated && !keywordOnly) || text.keyword.empty()) return false;
    bool compressed = type == "zTXt";
    uint8_t method = 0;
    if (type != "tEXt") {
        auto [flags, n] = data.Next(type == "iTXt" ? 2 : 1);
        if (n != (type == "iTXt" ? 2u : 1u)) return false;
        if (type == "iTXt") {
            compressed = flags[0] != 0;
            method = flags[1];
            if (!data.ReadTerminated(kMaxItxtField, text.language) ||
                !data.ReadTerminated(kMaxItxtField, text.translatedKeyword)) {
                return false;
            }
        } else {
            method = flags[0];
        }
    }
    text.compressed = compressed;
    // iTXt's fields count against the budget too, so that many chunks of
    // long ones cannot add up either; past it, nothing but the keyword stays.
    const size_t fields = text.language.size() + text.translatedKeyword.size();
    if (fields > budget) {
        text.language.clear();
        text.translatedKeyword.clear();
        text.cut = StoredText::Cut::kLimit;
        budget = 0;
        return true;
    }
    budget -= fields;
    const size_t limit = std::min(kMaxValueBytes, budget);
    if (!compressed) {
        TakePlain(data, limit, text);
    } else if (method == 0) {
        TakeInflated(data, limit, text);
    } else {
        text.cut = StoredText::Cut::kUnknownMethod;
    }
    budget -= text.value.size();
    return true;
}

}  // namespace pngfilter::host
