/*
 * Works out the rows a file should deliver by having libpng decode it and passing the result
 * through the reference decoder's delivery rules. ExpectRows tries the file as it is first; if
 * libpng refuses, it decodes the copy made by LibpngCompatibleCopy, provided that something was
 * changed in it. To make that copy, the file is split into chunks, its image data is inflated and
 * the chunks are written out again with the needed replacements. Images without a pixel never
 * reach libpng.
 */
#include "conformance/expected_rows.h"

#include <zlib.h>

#include <algorithm>

#include "support/big_endian_read.h"
#include "support/png_builder.h"

namespace pngconformance {
namespace ref = pngtest::reference;
namespace {

using Bytes = std::vector<uint8_t>;

// Chunk types as ReadBe32 reads them: the four ASCII letters, first letter in the highest byte.
constexpr uint32_t kIDAT = 0x49444154;
constexpr uint32_t kIEND = 0x49454E44;
constexpr uint32_t kPLTE = 0x504C5445;

struct Chunk {
    size_t at;  // of the length field
    uint32_t length;
    uint32_t type;
    // 12 is the length field, the type and the CRC, 4 bytes each. A chunk at 8 with 13 bytes of
    // data ends at 33.
    size_t end() const { return at + 12 + length; }
};

// The chunks from offset 8 up to IEND or the last whole chunk.
std::vector<Chunk> Chunks(std::span<const uint8_t> file) {
    std::vector<Chunk> chunks;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        Chunk chunk{at, pngtest::ReadBe32(&file[at]), pngtest::ReadBe32(&file[at + 4])};
        // A chunk cut off by the end of the file is left out, so later code can slice the chunks
        // listed here without checking bounds.
        if (chunk.end() > file.size()) break;
        chunks.push_back(chunk);
        if (chunk.type == kIEND) break;
        at = chunk.end();
    }
    return chunks;
}

// The data of the IDAT chunks that follow one another from the first one:
// what the filter's IDAT stream yields.
Bytes ImageDataOf(std::span<const uint8_t> file, const std::vector<Chunk> &chunks) {
    Bytes data;
    bool started = false;
    for (const Chunk &chunk : chunks) {
        if (chunk.type != kIDAT) {
            // An IDAT chunk after a gap no longer belongs to the image data.
            if (started) break;
            continue;
        }
        started = true;
        data.insert(data.end(), file.begin() + chunk.at + 8,
                    file.begin() + chunk.at + 8 + chunk.length);
    }
    return data;
}

// Inflates as far as the data goes.
Bytes Inflate(const Bytes &compressed) {
    z_stream z{};
    Bytes out;
    if (inflateInit(&z) != Z_OK) return out;
    z.next_in = const_cast<uint8_t *>(compressed.data());
    z.avail_in = uInt(compressed.size());
    uint8_t buffer[65536];
    for (;;) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        int rc = inflate(&z, Z_NO_FLUSH);
        // Output is kept before the return code is looked at, so a damaged or short stream still
        // gives the bytes inflated up to that point. The loop ends on anything but Z_OK: the end
        // of the stream, an error, or no progress because the input is used up.
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        if (rc != Z_OK) break;
    }
    inflateEnd(&z);
    return out;
}

// Sets every filter type byte above 4 to 0; returns how many it changed.
size_t ClearUnknownFilterTypes(Bytes &decoded, const ChunkWalk &walk) {
    ref::Format format{walk.width, walk.height, walk.bitDepth, walk.colorType, walk.interlace != 0};
    uint32_t bpp = ref::BitsPerPixel(format);
    size_t changed = 0;
    auto clearRows = [&](uint64_t start, uint32_t rows, uint64_t rowBytes) {
        for (uint32_t r = 0; r < rows; ++r) {
            // Each row is preceded by its filter type byte. With 30 bytes to a row these bytes lie
            // at 0, 31, 62 and so on.
            uint64_t at = start + r * (rowBytes + 1);
            // The data can end before the last row; there is nothing to clear beyond it.
            if (at >= decoded.size()) return;
            if (decoded[at] > 4) {
                decoded[at] = 0;
                ++changed;
            }
        }
    };
    if (!format.interlaced) {
        clearRows(0, format.height, ref::RowBytes(format.width, bpp));
        return changed;
    }
    for (int pass = 0; pass < 7; ++pass) {
        uint32_t w = ref::PassWidth(pass, format.width);
        uint32_t h = ref::PassHeight(pass, format.height);
        // An Adam7 pass without pixels takes no bytes at all, not even for filter types.
        if (w == 0 || h == 0) continue;
        clearRows(ref::PassRowPosition(format, pass, 0), h, ref::RowBytes(w, bpp));
    }
    return changed;
}

void Append(Bytes &out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void AddChange(std::string *changes, const std::string &change) {
    if (changes == nullptr) return;
    if (!changes->empty()) *changes += ", ";
    *changes += change;
}

}  // namespace

// Walks the chunks once and copies each one as it stands unless a rule below applies. The changes
// text tells ExpectRows whether the copy is worth decoding, so every alteration has to be added to
// it.
Bytes LibpngCompatibleCopy(std::span<const uint8_t> file, const ChunkWalk &walk,
                           std::string *changes) {
    if (changes != nullptr) changes->clear();
    std::vector<Chunk> chunks = Chunks(file);
    auto firstIdat =
        std::find_if(chunks.begin(), chunks.end(), [](const Chunk &c) { return c.type == kIDAT; });
    // The last PLTE before the image data is the one kept.
    const Chunk *lastPalette = nullptr;
    size_t palettes = 0;
    for (auto it = chunks.begin(); it != firstIdat; ++it) {
        if (it->type == kPLTE) {
            // Points into chunks, which must not grow after this.
            lastPalette = &*it;
            ++palettes;
        }
    }
    Bytes decoded = Inflate(ImageDataOf(file, chunks));
    size_t clearedTypes = ClearUnknownFilterTypes(decoded, walk);

    Bytes out(file.begin(), file.begin() + std::min<size_t>(8, file.size()));
    bool idatWritten = false;
    for (auto it = chunks.begin(); it != chunks.end(); ++it) {
        const Chunk &chunk = *it;
        std::span<const uint8_t> bytes = file.subspan(chunk.at, chunk.end() - chunk.at);
        // Takes the first chunk to be IHDR, whose last of 13 data bytes, index 12, is the
        // interlace method. Every method above 1 is treated as Adam7.
        if (it == chunks.begin() && walk.interlace > 1) {
            Bytes ihdr(bytes.begin() + 8, bytes.begin() + 8 + chunk.length);
            ihdr[12] = 1;
            Append(out, pngtest::ChunkBytes("IHDR", ihdr));
            AddChange(changes, "interlace method " + std::to_string(walk.interlace) + " as 1");
            continue;
        }
        // Only palettes before the first IDAT are dropped here; a later one is copied in its
        // place.
        if (chunk.type == kPLTE && it < firstIdat && &chunk != lastPalette) continue;
        // A length of 8 is cut to 6, which is two entries of three bytes.
        if (chunk.type == kPLTE && chunk.length % 3 != 0) {
            // The filter takes whole entries only.
            Bytes entries(bytes.begin() + 8, bytes.begin() + 8 + chunk.length / 3 * 3);
            Append(out, pngtest::ChunkBytes("PLTE", entries));
            AddChange(changes, "a PLTE chunk cut to whole entries");
            continue;
        }
        // Three bytes for each of the 2^bitDepth possible entries, so no index lacks one: 12 bytes
        // at depth 2, 768 at depth 8. The colours are all zero, since only the raw indices matter.
        if (it == firstIdat && walk.colorType == 3 && lastPalette == nullptr) {
            Append(out, pngtest::ChunkBytes("PLTE", Bytes(3u << walk.bitDepth, 0)));
            AddChange(changes, "a PLTE chunk added");
        }
        // The first IDAT is replaced by one chunk with all of the repaired data, and the others
        // are dropped. With no filter type cleared, the IDAT chunks are copied unchanged, along
        // with whatever damage they have.
        if (chunk.type == kIDAT && clearedTypes > 0) {
            if (!idatWritten)
                Append(out, pngtest::ChunkBytes("IDAT", pngtest::Compress(decoded, 6)));
            idatWritten = true;
            continue;
        }
        Append(out, bytes);
    }
    if (palettes > 1)
        AddChange(changes, "only the last of " + std::to_string(palettes) + " PLTE chunks");
    if (clearedTypes > 0) {
        AddChange(changes, std::to_string(clearedTypes) + " filter types above 4 as 0");
    }
    return out;
}

// Errors are returned as text and no expectation; the caller reports them as a problem of the
// file.
std::optional<ExpectedImage> ExpectRows(std::span<const uint8_t> file, const ChunkWalk &walk,
                                        std::string *error) {
    ExpectedImage expected;
    expected.format = {walk.width, walk.height, walk.bitDepth, walk.colorType, walk.interlace != 0};
    if (walk.width == 0 || walk.height == 0) {
        // No pixel to decode: every row is empty. Without interlacing each row
        // still needs its filter type byte in the image data.
        uint32_t rows = walk.height;
        if (!expected.format.interlaced) {
            // Each empty row takes one inflated byte. A height of 5 with 3 bytes of data gives 3
            // rows.
            rows =
                uint32_t(std::min<uint64_t>(rows, Inflate(ImageDataOf(file, Chunks(file))).size()));
        }
        expected.rows.assign(rows, ref::DeliveredRow{});
        expected.source = "by hand";
        return expected;
    }
    std::string libpngError;
    std::optional<ref::RawImage> image = ref::LibpngDecode(file, &libpngError);
    expected.source = "libpng";
    if (!image) {
        std::string changes;
        Bytes copy = LibpngCompatibleCopy(file, walk, &changes);
        // No change means that the copy would fail just as the file did.
        if (changes.empty()) {
            *error = "libpng refuses the file (" + libpngError + ")";
            return std::nullopt;
        }
        std::string copyError;
        image = ref::LibpngDecode(copy, &copyError);
        if (!image) {
            *error = "libpng refuses the file (" + libpngError + ") and its rewritten copy (" +
                     changes + ": " + copyError + ")";
            return std::nullopt;
        }
        expected.source = "libpng, rewritten copy (" + changes + ")";
    }
    // The walk and libpng must agree on the header, or the rows would be compared under the wrong
    // format.
    const ref::Format &got = image->format;
    if (got.width != walk.width || got.height != walk.height || got.bitDepth != walk.bitDepth ||
        got.colorType != walk.colorType) {
        *error = "libpng reads the IHDR as " + ref::Describe(got);
        return std::nullopt;
    }
    // The copy may differ from the file, so interlacing and gamma are taken from the walk. Both
    // must be set before ExpectedDelivery turns the raw rows into delivered ones.
    image->format.interlaced = expected.format.interlaced;
    image->gamma = walk.gamma;
    expected.rows = ref::ExpectedDelivery(*image);
    return expected;
}

}  // namespace pngconformance
