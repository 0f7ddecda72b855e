// What a PNG file stores, read once from its chunks without decoding pixels:
// the IHDR fields, the ancillary chunks a host asks about, the palette and
// transparency as stored, the text chunks with their values, and the list
// of chunks with their offsets. The C interface's facts record points into
// an object of this class.
//
// Each chunk gives its first well-formed occurrence (a length its kind and
// the colour type allow, sBIT and bKGD values within the bit depth and the
// palette), wherever it lies; the chunks' order and CRCs are the checker's
// to judge. Unlike libpng, no value is derived from another chunk (gamma
// from sRGB or a profile) and an ICC profile is not inflated: its name is
// what is kept. Whatever the file, an object holds at most about 80 MiB
// (100,000 text chunks listed with 16 MiB of values and iTXt fields: 78 MiB
// measured), 4 KiB of each table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "facts/stored_text.h"
#include "pngfilter/pngfilter.h"

namespace pngfilter::host {

// Reads bytes at an offset: the count read (short only at the end), -1 on an error.
using FactsReader = std::function<int64_t(uint64_t offset, uint8_t *out, size_t count)>;

class FileFacts {
public:
    // The list keeps this many chunks; a file with more sets chunks_cut and
    // is not read further.
    static constexpr size_t kMaxChunks = 100000;
    // PLTE and tRNS data kept, as much as the filter itself reads.
    static constexpr size_t kMaxTableBytes = 4096;

    FileFacts();
    FileFacts(const FileFacts &other);
    FileFacts &operator=(const FileFacts &other);

    // Reads what the file stores; 0 or a PNGFILTER_ERROR_* code (pngfilter.h), with a plain
    // sentence in message. A file damaged after IHDR keeps what was read before the damage.
    // toImageData: stop at the first IDAT chunk and leave the text chunks
    // out (what a decode needs, without reading on through the image data).
    int Read(const FactsReader &read, uint64_t fileSize, std::string &message,
             bool toImageData = false);
    const pngfilter_facts &Record() const { return record_; }           // pointers into this object
    const std::vector<uint8_t> &Palette() const { return palette_; }    // PLTE data as stored
    const std::vector<uint8_t> &Transparency() const { return trns_; }  // tRNS data as stored
    const std::vector<StoredText> &Texts() const { return texts_; }
    // The first chunk of the type: offset of its length field, data length.
    std::optional<std::pair<uint64_t, uint32_t>> ChunkOf(const char type[4]) const;

private:
    friend class FactsWalk;
    void Link();

    pngfilter_facts record_{};
    std::vector<uint8_t> palette_;
    std::vector<uint8_t> trns_;
    std::vector<StoredText> texts_;
    std::vector<pngfilter_text> textRecords_;
    std::vector<pngfilter_chunk> chunks_;
};

}  // namespace pngfilter::host
