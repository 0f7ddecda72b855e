// The decoder object behind pngfilter_decoder: one source at a time, the
// options, and what is kept from one decode to the next (the filter
// instance, the file's chunks, buffers), so that nothing per decode that can
// be kept is made again.
#pragma once

#include <pngfilter/pngfilter.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "c_interface/source_facts.h"
#include "facts/file_facts.h"
#include "module/byte_source.h"
#include "module/driver.h"
#include "module/module_loader.h"
#include "render/output_format.h"

namespace pngfilter::host {

// The file's facts read once per source, and how the read went. Outside
// Decoder: clang does not let std::optional members of a class construct a
// class nested in it that has default member initializers.
struct DecoderReadFacts {
    FileFacts facts;
    int code = 0;
    std::string message;
};

class Decoder {
public:
    // The most pixels a side by default, as libpng's default limits: a forged
    // IHDR of a few bytes must not make the decoder take gigabytes for a row.
    static constexpr uint64_t kDefaultMaxSide = 1000000;

    Decoder();
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Each returns 0 or a PNGFILTER_ERROR_* code, with Message() saying why.
    int SetSource(std::unique_ptr<ByteSource> source, std::string name);
    int SetOption(int option, uint64_t value);
    int ReadHeader(pngfilter_header &header);
    int ImageSize(OutputFormat format, size_t stride, size_t &size);
    // Rows into the caller's buffer.
    int DecodeInto(OutputFormat format, uint8_t *pixels, size_t stride, size_t bufferSize);
    // Rows to the caller's callback.
    int DecodeRows(OutputFormat format, pngfilter_row_fn rowFn, void *user);
    // A new buffer of malloc'd rows stride = width * bytes apart; the caller
    // frees it with free().
    int DecodeNew(OutputFormat format, pngfilter_image &image);
    // Rows into the buffer allocate(bytes) gives once the size is known
    // (null: out of memory), stride = width * bytes a pixel apart.
    using Allocate = std::function<uint8_t *(size_t bytes)>;
    int DecodeAllocated(OutputFormat format, const Allocate &allocate, uint32_t &width,
                        uint32_t &height, size_t &stride);
    int Facts(const pngfilter_facts *&facts);

    const std::string &Message() const { return message_; }
    // Sets the message and returns code.
    int Fail(int code, std::string message);
    bool HasSource() const { return source_ != nullptr; }
    bool Busy() const { return busy_; }

private:
    void ReleaseLargeRowBuffer();
    // Where each converted row goes: its y and the row; false stops.
    using RowTarget = std::function<bool(uint32_t y, const uint8_t *row, size_t bytes)>;
    // Checks an image's size against the format, the limit and the target,
    // before any pixel memory is taken; returns 0 or a code.
    using HeaderCheck = std::function<int(uint32_t width, uint32_t height)>;

    // Where row y goes in the caller's pixels, when rows are converted there
    // directly (no copy through the row buffer; the target is not called).
    using RowPlace = std::function<uint8_t *(uint32_t y)>;

    int Run(OutputFormat format, bool readRows, const HeaderCheck &check, RowTarget target,
            RowPlace place = {});
    int Begin();
    // The facts as far as the image data, read once per source.
    const DecodeFacts &Prepare(int &code, std::string &message);
    // All the facts, read once per source; their code.
    int ReadFullFacts();
    int Classify(const DecodeResult &result);

    std::unique_ptr<ByteSource> source_;
    std::string name_;
    using ReadFacts = DecoderReadFacts;
    std::optional<ReadFacts> prefix_;  // to the first IDAT chunk
    std::optional<ReadFacts> full_;    // to the end
    DecodeFacts decodeFacts_;
    std::optional<pngfilter_header> header_;
    FilterProc *instance_ = nullptr;
    const Module *module_ = nullptr;
    std::string message_;
    bool busy_ = false;
    std::vector<uint8_t> rowBuffer_;

    bool completeTransparency_ = true;
    bool filterGamma_ = false;
    uint64_t maxPixels_ = 0;
    uint64_t maxSide_ = kDefaultMaxSide;
    uint32_t rowsPerCall_ = 0;
    bool zlibOnly_ = false;
};

}  // namespace pngfilter::host

struct pngfilter_decoder final : public pngfilter::host::Decoder {};
