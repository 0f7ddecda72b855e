/*
 * Walks a PNG's chunks through a caller's reader and fills one FileFacts object without checking
 * CRCs or decoding pixels. Read resets the object and runs a FactsWalk on it; Run takes signature
 * and IHDR, then lists each chunk header and hands the data to TakeChunk, which keeps the tables
 * and text and passes short ancillary data to TakeAncillary. Link must run last, because the C
 * record points into the object's own strings and vectors. Facts gathered before an error stay in
 * place beside the returned code.
 */
#include "facts/file_facts.h"

#include <algorithm>
#include <cstring>

#include "check/png_bytes.h"
#include "check/png_header.h"
#include "facts/chunk_data.h"
#include "facts/text_chunks.h"

namespace pngfilter::host {

// The chunk walk of one Read(): chunk by chunk from the signature to IEND.
class FactsWalk {
public:
    // Holds references only, so the facts, reader and message must outlive the walk; Read uses it
    // as a temporary. record_ is an alias of facts.record_, so writes through either name reach
    // the same object.
    FactsWalk(FileFacts &facts, const FactsReader &read, uint64_t fileSize, std::string &message,
              bool toImageData)
        : facts_(facts),
          record_(facts.record_),
          read_(read),
          fileSize_(fileSize),
          message_(message),
          toImageData_(toImageData) {}

    int Run();

private:
    // Hands the code back so that a caller can set the message and return in one statement.
    int Fail(int code, const std::string &message) {
        message_ = message;
        return code;
    }
    std::string At(uint64_t offset) const { return "at offset " + std::to_string(offset); }
    // Reads exactly count bytes of a chunk's data at offset; false (with
    // code_ and message_ set) when the file gives fewer.
    bool ReadExactly(const std::string &type, uint64_t offset, uint8_t *out, size_t count);
    void TakeAncillary(const std::string &type, const uint8_t *data, uint32_t have,
                       uint32_t length);
    bool TakeChunk(const std::string &type, uint64_t dataOffset, uint32_t length);
    bool BackgroundFits(const uint8_t *data, uint32_t length) const;

    FileFacts &facts_;
    pngfilter_facts &record_;
    const FactsReader &read_;
    uint64_t fileSize_;
    std::string &message_;
    bool toImageData_;  // stop at the first IDAT chunk
    // Set by ReadExactly alone, for Run to return when TakeChunk gives false.
    int code_ = 0;
    // Shared by all text chunks of the walk: ReadTextChunk lowers it by what each one keeps.
    size_t textBudget_ = kMaxTextBytes;
};

namespace {

// The ancillary chunks' data the walk reads: all of the short ones, the
// keyword of iCCP.
constexpr uint32_t kSmallChunk = 80;

std::string TypeText(const uint8_t *p) {
    std::string type;
    // The result is four characters whatever the bytes, which the memcpy into chunk.type and the
    // test of type[0] rely on. A byte that is no letter becomes '?', so messages stay printable.
    for (int i = 0; i < 4; ++i) type += IsLetter(p[i]) ? static_cast<char>(p[i]) : '?';
    return type;
}

// sBIT's length for a colour type: one byte per channel, palette as RGB.
uint32_t SignificantBitsLength(uint8_t colorType) {
    return colorType == 3 ? 3 : ChannelsOf(colorType);
}

// Bytes of bKGD by colour type: a palette index, one 16-bit grey sample, or three 16-bit RGB
// samples. An undefined colour type gives 0, and with the caller's length != 0 test no bKGD is
// then taken.
uint32_t BackgroundLength(uint8_t colorType) {
    switch (colorType) {
        case 3: return 1;
        case 0:
        case 4: return 2;
        case 2:
        case 6: return 6;
        default: return 0;
    }
}

// Each channel's significant bits lie between 1 and the sample depth.
bool SignificantBitsFit(const uint8_t *d, uint32_t length, uint8_t sampleDepth) {
    // True for an empty range, so the caller rules out length 0 first.
    return std::all_of(d, d + length,
                       [&](uint8_t bits) { return bits >= 1 && bits <= sampleDepth; });
}

}  // namespace

// A background within the image's samples: an index into the palette read
// so far, or samples of the bit depth.
bool FactsWalk::BackgroundFits(const uint8_t *d, uint32_t length) const {
    // With no palette read yet palette_entries is 0, so no index fits and a bKGD ahead of PLTE is
    // passed over.
    if (length == 1) return d[0] < record_.palette_entries;
    const unsigned depth = record_.bit_depth;
    for (uint32_t i = 0; i < length / 2; ++i) {
        // Any bit above the depth disqualifies the sample: at depth 8, 255 >> 8 is 0 and fits, 256
        // >> 8 is 1 and does not. The walk does not validate the depth from IHDR, so the test for
        // 16 also bounds the shift count.
        if (depth < 16 && (Be16(d + 2 * i) >> depth) != 0) return false;
    }
    return true;
}

bool FactsWalk::ReadExactly(const std::string &type, uint64_t offset, uint8_t *out, size_t count) {
    if (count == 0) return true;  // out may be null then: the reader is never asked for nothing
    const int64_t got = read_(offset, out, count);
    // The sign is tested before the cast below: -1 as an unsigned number would pass for a short
    // read and be reported as a truncated file.
    if (got < 0) {
        code_ = Fail(PNGFILTER_ERROR_IO, "the file cannot be read " + At(offset));
        return false;
    }
    if (static_cast<uint64_t>(got) != count) {
        // Worded only here: a decode walks the chunks of every file it reads.
        code_ = Fail(PNGFILTER_ERROR_TRUNCATED, "the " + type + " chunk " + At(offset - 8) +
                                                    " is cut short: the file ends inside its data");
        return false;
    }
    return true;
}

// d holds the first `have` bytes of the chunk's data of `length` bytes.
void FactsWalk::TakeAncillary(const std::string &type, const uint8_t *d, uint32_t have,
                              uint32_t length) {
    // Every branch wants its has_ flag still clear, so a later duplicate changes nothing, while a
    // malformed chunk leaves the flag clear for a good one to follow. The fixed lengths are all
    // below kSmallChunk, so where length matches, d holds the whole chunk.
    const uint8_t colorType = record_.color_type;
    if (type == "gAMA" && length == 4 && !record_.has_gamma) {
        record_.has_gamma = 1;
        record_.gamma = Be32(d);
    } else if (type == "cHRM" && length == 32 && !record_.has_chromaticities) {
        record_.has_chromaticities = 1;
        for (int i = 0; i < 8; ++i) record_.chromaticities[i] = Be32(d + 4 * i);
    } else if (type == "sRGB" && length == 1 && !record_.has_srgb) {
        record_.has_srgb = 1;
        record_.srgb_intent = d[0];
    } else if (type == "iCCP" && !record_.has_iccp) {
        // The name must end within the bytes at hand: 79 characters and the NUL just fill the 80
        // of kSmallChunk. Without a NUL, find returns the end and the chunk is ignored, as it is
        // for an empty name.
        const uint8_t *nul = std::find(d, d + have, uint8_t{0});
        const size_t nameLength = static_cast<size_t>(nul - d);
        if (nul != d + have && nameLength >= 1 && nameLength <= 79) {
            record_.has_iccp = 1;
            std::memcpy(record_.iccp_name, d, nameLength);
            record_.iccp_name[nameLength] = '\0';
        }
    } else if (type == "pHYs" && length == 9 && !record_.has_physical) {
        record_.has_physical = 1;
        record_.pixels_per_unit_x = Be32(d);
        record_.pixels_per_unit_y = Be32(d + 4);
        record_.physical_unit = d[8];
    } else if (type == "sBIT" && !record_.has_significant_bits && length != 0 &&
               length == SignificantBitsLength(colorType) &&
               SignificantBitsFit(d, length, colorType == 3 ? 8 : record_.bit_depth)) {
        record_.has_significant_bits = 1;
        std::memcpy(record_.significant_bits, d, length);
    } else if (type == "bKGD" && !record_.has_background && length != 0 &&
               length == BackgroundLength(colorType) && BackgroundFits(d, length)) {
        record_.has_background = 1;
        if (length == 1) {
            record_.background[0] = d[0];
        } else {
            for (uint32_t i = 0; i < length / 2; ++i) record_.background[i] = Be16(d + 2 * i);
        }
    } else if (type == "tIME" && length == 7 && !record_.has_time) {
        record_.has_time = 1;
        record_.year = Be16(d);
        record_.month = d[2];
        record_.day = d[3];
        record_.hour = d[4];
        record_.minute = d[5];
        record_.second = d[6];
    }
}

// Takes what the facts keep of one chunk; false when the file gives less
// than its length says.
bool FactsWalk::TakeChunk(const std::string &type, uint64_t dataOffset, uint32_t length) {
    if (type == "PLTE" || type == "tRNS") {
        std::vector<uint8_t> &table = type == "PLTE" ? facts_.palette_ : facts_.trns_;
        // An empty chunk leaves both the count at 0 and the table empty, so a later one of the
        // same type is still taken.
        const bool first = type == "PLTE" ? record_.palette_entries == 0 && table.empty()
                                          : record_.transparency_entries == 0 && table.empty();
        if (!first) return true;
        // The cap keeps a declared length from sizing the buffer; bytes past it are never read.
        table.resize(std::min<size_t>(length, FileFacts::kMaxTableBytes));
        if (!ReadExactly(type, dataOffset, table.data(), table.size())) {
            // Drops the partly filled table, so that Palette() and Transparency() never show bytes
            // the file did not give.
            table.clear();
            return false;
        }
        if (type == "PLTE") {
            // Whole RGB triples only: 768 bytes make 256 entries, and a table capped at 4096 bytes
            // makes 1365.
            record_.palette_entries = static_cast<uint32_t>(table.size() / 3);
        } else if (record_.color_type == 3) {
            record_.transparency_entries = static_cast<uint32_t>(table.size());
        } else {
            // Outside palette images tRNS names one transparent colour, a 16-bit grey sample or
            // three for RGB, counted as a single entry. Any other length or colour type counts 0,
            // though the bytes stay in the table.
            const size_t wanted = record_.color_type == 0 ? 2 : record_.color_type == 2 ? 6 : 0;
            record_.transparency_entries = wanted != 0 && table.size() == wanted ? 1 : 0;
        }
        return true;
    }
    if (IsTextChunk(type)) {
        if (toImageData_) return true;  // a decode needs no text
        ChunkData data(read_, dataOffset, length);
        StoredText text;
        if (ReadTextChunk(type, data, textBudget_, text)) facts_.texts_.push_back(std::move(text));
        return true;  // a cut value is the text's, the walk notices the end itself
    }
    // Bit 5 of the first letter is set in lower case, PNG's mark for an ancillary chunk. Critical
    // chunks such as IDAT therefore pass without a read of their data.
    if ((type[0] & 0x20) != 0) {
        // Only iCCP's name lies in a longer chunk's first bytes.
        uint8_t data[kSmallChunk];
        const uint32_t head = std::min(length, kSmallChunk);
        if (!ReadExactly(type, dataOffset, data, head)) return false;
        TakeAncillary(type, data, head, length);
    }
    return true;
}

int FactsWalk::Run() {
    record_.file_size = fileSize_;
    if (fileSize_ == 0) return Fail(PNGFILTER_ERROR_NOT_PNG, "the file is empty");
    uint8_t head[8 + 8 + 13];
    const int64_t got = read_(0, head, sizeof head);
    if (got < 0) return Fail(PNGFILTER_ERROR_IO, "the file cannot be read at offset 0");
    // The count is tested first, since memcmp would otherwise look at bytes of head the reader
    // never filled.
    if (got < 8 || std::memcmp(head, kPngSignature, 8) != 0) {
        return Fail(PNGFILTER_ERROR_NOT_PNG,
                    "not a PNG file: it does not start with the PNG signature");
    }
    if (got < static_cast<int64_t>(sizeof head) || Be32(head + 8) != 13 ||
        std::memcmp(head + 12, "IHDR", 4) != 0) {
        return Fail(PNGFILTER_ERROR_NOT_PNG,
                    "not a PNG image: the first chunk is not an IHDR chunk of 13 bytes");
    }
    const PngHeader ihdr = ParsePngHeader(head + 16);
    record_.width = ihdr.width;
    record_.height = ihdr.height;
    record_.bit_depth = ihdr.bitDepth;
    record_.color_type = ihdr.colorType;
    record_.compression_method = ihdr.compression;
    record_.filter_method = ihdr.filterMethod;
    record_.interlace_method = ihdr.interlace;

    // Starts over at IHDR, just behind the signature, so that it gets its place in the chunk list
    // too.
    uint64_t offset = 8;
    for (;;) {
        // A full list is no error: the code is 0 and chunks_cut tells the caller that the walk
        // stopped early.
        if (facts_.chunks_.size() == FileFacts::kMaxChunks) {
            record_.chunks_cut = 1;
            return 0;
        }
        uint8_t header[8];
        // The size of an input still arriving is not known: its end shows
        // as a read of nothing.
        const int64_t got = offset < fileSize_ ? read_(offset, header, 8) : 0;
        if (got == 0) {
            return Fail(PNGFILTER_ERROR_TRUNCATED,
                        "the file ends without an IEND chunk (it may be cut short)");
        }
        if (got < 0) return Fail(PNGFILTER_ERROR_IO, "the file cannot be read " + At(offset));
        if (got != 8) {
            return Fail(PNGFILTER_ERROR_TRUNCATED,
                        "the file ends inside a chunk header " + At(offset) + " (it is cut short)");
        }
        const uint32_t length = Be32(header);
        pngfilter_chunk chunk{};
        const std::string type = TypeText(header + 4);
        std::memcpy(chunk.type, type.data(), 4);
        chunk.length = length;
        chunk.offset = offset;
        // Listed before its length is judged, so a damaged or cut chunk still appears with the
        // length it declares.
        facts_.chunks_.push_back(chunk);
        if (length > kMaxChunkLength) {
            return Fail(PNGFILTER_ERROR_DAMAGED, "the " + type + " chunk " + At(offset) +
                                                     " gives a length beyond 2^31 - 1 (" +
                                                     std::to_string(length) + ")");
        }
        // Twelve bytes surround the data: length, type and CRC. A chunk at offset 33 with 100
        // bytes of data ends at 145, where the next header starts.
        const uint64_t end = offset + 12 + length;
        if (end > fileSize_) {
            // What the file holds of it is still read where the facts need it.
            TakeChunk(type, offset + 8, length);
            return Fail(PNGFILTER_ERROR_TRUNCATED,
                        "the " + type + " chunk " + At(offset) + " is cut short: it declares " +
                            std::to_string(length) + " bytes of data, the file ends first");
        }
        // IHDR at offset 8 is already parsed. A false here means the reader gave less than
        // fileSize_ promised, or failed.
        if (offset > 8 && !TakeChunk(type, offset + 8, length)) return code_;
        if (type == "IEND" || (toImageData_ && type == "IDAT")) return 0;
        offset = end;
    }
}

FileFacts::FileFacts() {
    Link();
}

// textRecords_ is left out of the copy, since its pointers lead into the other object's strings;
// Link builds new ones. The declared copy operations also suppress implicit moves, so moving a
// FileFacts copies it and relinks as well.
FileFacts::FileFacts(const FileFacts &other)
    : record_(other.record_),
      palette_(other.palette_),
      trns_(other.trns_),
      texts_(other.texts_),
      chunks_(other.chunks_) {
    Link();
}

FileFacts &FileFacts::operator=(const FileFacts &other) {
    if (this != &other) {
        record_ = other.record_;
        palette_ = other.palette_;
        trns_ = other.trns_;
        texts_ = other.texts_;
        chunks_ = other.chunks_;
        Link();
    }
    return *this;
}

// Must run again after any change to texts_ or chunks_: growth of either vector can move its
// elements, and short strings may keep their characters inside the StoredText itself. Empty lists
// give null pointers with a count of 0.
void FileFacts::Link() {
    textRecords_.clear();
    textRecords_.reserve(texts_.size());
    for (const StoredText &text : texts_) {
        pngfilter_text entry{};
        entry.keyword = text.keyword.c_str();
        entry.value = text.value.c_str();
        // The length is passed on its own because an inflated value may contain NUL bytes, where a
        // C string would seem to end.
        entry.value_length = text.value.size();
        entry.language = text.language.c_str();
        entry.translated_keyword = text.translatedKeyword.c_str();
        std::memcpy(entry.chunk_type, text.chunkType, sizeof entry.chunk_type);
        entry.compressed = text.compressed ? 1 : 0;
        entry.value_cut = text.cut != StoredText::Cut::kWhole ? 1 : 0;
        textRecords_.push_back(entry);
    }
    record_.text_count = textRecords_.size();
    record_.text = textRecords_.empty() ? nullptr : textRecords_.data();
    record_.chunk_count = chunks_.size();
    record_.chunks = chunks_.empty() ? nullptr : chunks_.data();
}

// Starts from a fresh object, so nothing of an earlier file survives. Link runs whatever the code,
// because a failed walk leaves facts the caller may still use.
int FileFacts::Read(const FactsReader &read, uint64_t fileSize, std::string &message,
                    bool toImageData) {
    *this = FileFacts();
    message.clear();
    int code = FactsWalk(*this, read, fileSize, message, toImageData).Run();
    Link();
    return code;
}

// Searches in file order and gives nullopt when no listed chunk matches. A hit may be a chunk cut
// short, so its length is what the file declares and not proof that the data is there.
std::optional<std::pair<uint64_t, uint32_t>> FileFacts::ChunkOf(const char type[4]) const {
    for (const pngfilter_chunk &chunk : chunks_) {
        if (std::memcmp(chunk.type, type, 4) == 0) return std::pair{chunk.offset, chunk.length};
    }
    return std::nullopt;
}

}  // namespace pngfilter::host
