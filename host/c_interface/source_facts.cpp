/*
 * Reads a file's facts from a byte source and reduces them to what a decode uses. ReadSourceFacts
 * wraps the source in a read function for FileFacts::Read: a direct source is read as it is,
 * others go through a WindowReader that serves small reads from one buffer. DecodeFactsOf then
 * works on the filled FileFacts and applies the rules of position and length, so that a gAMA after
 * the image data or a tRNS of the wrong size has no effect.
 */
#include "c_interface/source_facts.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "check/png_bytes.h"

namespace pngfilter::host {
namespace {

int64_t ReadDirectly(ByteSource &source, uint64_t offset, uint8_t *out, size_t count) {
    // An offset too large for ReadAt's signed type is answered as past the end: zero bytes, no
    // error.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
    return source.ReadAt(static_cast<int64_t>(offset), out, count);
}

// Reads of a source that is not in memory through a window, so that the
// walk's chunk headers cost one read of the source per window.
class WindowReader {
public:
    static constexpr size_t kWindow = 16 * 1024;

    explicit WindowReader(ByteSource &source) : source_(source) {}

    int64_t operator()(uint64_t offset, uint8_t *out, size_t count) {
        // After this test count is below 16384 and offset at most INT64_MAX, so offset + count
        // below cannot wrap. A larger read would not fit the window anyway.
        if (offset > static_cast<uint64_t>(INT64_MAX) || count >= kWindow) {
            return ReadDirectly(source_, offset, out, count);
        }
        bool inside = filled_ && offset >= start_ && offset + count <= start_ + length_;
        // A window shorter than asked for ends where the source ends.
        bool atEnd = filled_ && length_ < kWindow && offset >= start_;
        // Example with a source of 20000 bytes: the window at 0 holds 16384. Eight bytes at 16380
        // would end at 16388, so a new window starts at 16380 and gets 3620 bytes. Being short, it
        // also answers what follows: eight bytes at 19996 give 4. An offset before start_ always
        // refills, so the subtraction below cannot go negative.
        if (!inside && !atEnd) {
            int64_t n = source_.ReadAt(static_cast<int64_t>(offset), window_, kWindow);
            if (n < 0) return n;
            filled_ = true;
            start_ = offset;
            length_ = static_cast<size_t>(n);
        }
        size_t at = static_cast<size_t>(offset - start_);
        size_t n = at < length_ ? std::min(count, length_ - at) : 0;
        std::memcpy(out, window_ + at, n);
        return static_cast<int64_t>(n);
    }

private:
    ByteSource &source_;
    bool filled_ = false;
    uint64_t start_ = 0;
    size_t length_ = 0;
    uint8_t window_[kWindow];
};

}  // namespace

int ReadSourceFacts(ByteSource &source, bool toImageData, FileFacts &facts, std::string &message) {
    int64_t size = source.Size();
    uint64_t fileSize = size == ByteSource::kSizeUnknown ? UINT64_MAX : static_cast<uint64_t>(size);
    if (source.Direct()) {
        // Memory: no window to fill (nor its 16 KiB to allocate per decode).
        return facts.Read(
            [&source](uint64_t offset, uint8_t *out, size_t count) {
                return ReadDirectly(source, offset, out, count);
            },
            fileSize, message, toImageData);
    }
    // Copies of the lambda share one reader, and with it one window, instead of copying 16 KiB
    // each.
    auto reader = std::make_shared<WindowReader>(source);
    return facts.Read([reader](uint64_t offset, uint8_t *out,
                               size_t count) { return (*reader)(offset, out, count); },
                      fileSize, message, toImageData);
}

DecodeFacts DecodeFactsOf(const FileFacts &facts) {
    const pngfilter_facts &record = facts.Record();
    DecodeFacts decode;
    decode.bitDepth = record.bit_depth;
    decode.colorType = record.color_type;
    decode.interlace = record.interlace_method;
    decode.transparency.bitDepth = record.bit_depth;

    // Only what comes before the image data counts, as for libpng's reading
    // of the header chunks.
    uint64_t data = UINT64_MAX;
    if (auto idat = facts.ChunkOf("IDAT")) data = idat->first;
    auto before = [&](const char *type) {
        auto chunk = facts.ChunkOf(type);
        return chunk && chunk->first < data ? chunk : std::nullopt;
    };
    bool srgb = false, gammaFound = false;
    for (size_t i = 0; i < record.chunk_count && record.chunks[i].offset < data; ++i) {
        const pngfilter_chunk &chunk = record.chunks[i];
        if (std::memcmp(chunk.type, "gAMA", 4) == 0) {
            decode.gammaChunks.push_back(static_cast<int64_t>(chunk.offset));
            gammaFound = true;
        }
        if (std::memcmp(chunk.type, "sRGB", 4) == 0) srgb = true;
    }
    // sRGB wins over gAMA. The has_ fields alone do not tell where a chunk stood, so the flags
    // from the loop above must also say that one came before the image data.
    if (srgb && record.has_srgb) {
        decode.gamma = 45455;
    } else if (gammaFound && record.has_gamma) {
        decode.gamma = record.gamma;
    }

    auto trns = before("tRNS");
    if (!trns) return decode;
    const std::vector<uint8_t> &t = facts.Transparency();
    switch (record.color_type) {
        case 3: {
            auto plte = before("PLTE");
            // Example: a PLTE of 12 bytes holds 4 colours, so a tRNS of 1 to 4 bytes is taken and
            // one of 5 is ignored whole.
            if (plte && plte->first < trns->first && !t.empty() &&
                t.size() <= facts.Palette().size() / 3) {
                decode.transparency.paletteAlphas = t;
            }
            break;
        }
        case 0:
            if (t.size() == 2)
                decode.transparency.colour = std::array<uint16_t, 3>{Be16(t.data()), 0, 0};
            break;
        case 2:
            if (t.size() == 6)
                decode.transparency.colour =
                    std::array<uint16_t, 3>{Be16(t.data()), Be16(t.data() + 2), Be16(t.data() + 4)};
            break;
        default: break;
    }
    return decode;
}

}  // namespace pngfilter::host
