// The calling sequence of one decode: open, section, read calls, close,
// free. The caller chooses how many rows each read call delivers; the driver
// tells the end of the image from a failure by comparing the rows delivered
// with the height, and turns every outcome into a plain message.
#pragma once

#include <pngfilter/host/delivery.h>
#include <pngfilter/host/export.h>
#include <pngfilter/host/inflate_options.h>
#include <pngfilter/host/module.h>
#include <pngfilter/host_interface.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace pngfilter::host {

// The filter delivers an image in at most this many read calls.
inline constexpr uint32_t kMaxReadCalls = 256;

// The default rows per read call: enough for any height to fit in the 256
// calls, and never fewer than 64.
PNGFILTER_HOST_API uint32_t DefaultRowsPerCall(uint32_t height);

struct DecodeOptions {
    uint32_t rowsPerCall = 0;  // 0: DefaultRowsPerCall(height)
    bool readRows = true;      // false: stop after the section (the header only)
    // After a successful section, before the first read call; may throw to
    // abandon the decode (the exception reaches the caller of DecodeFile).
    std::function<void(const FilterImageInfo &)> onHeader;
    // Each row as delivered; false stops the decode.
    RowSink onRow;
    CallTrace *trace = nullptr;  // every entry point and output routine call
    InflateOptions inflate = {.inflater = InflateOptions::Inflater::kAuto};
};

enum class DecodeStatus {
    kComplete,     // every row delivered
    kHeaderOnly,   // the section succeeded; no rows were asked for
    kStopped,      // the row callback asked to stop
    kCallLimit,    // 256 read calls made before the last row
    kDataEnds,     // a row could not be read (damaged or cut-short data)
    kNoImageData,  // the file has no IDAT chunk
    kFailed,       // the file could not be opened or described
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::kFailed;
    std::string message;  // a plain sentence naming the file; empty on success
    FilterImageInfo info;
    OpenInfo openInfo{};
    uint32_t rowsDelivered = 0;
    uint32_t readCalls = 0;
    uint32_t rowsPerCall = 0;
    InflateReport inflate;
    std::map<int, uint64_t> callCounts;
    std::map<uint32_t, uint64_t> breakStatuses;
    // The results of VwStreamOpen and VwStreamSection (0 when not made).
    int16_t openResult = 0;
    int16_t sectionResult = 0;

    bool Ok() const {
        return status == DecodeStatus::kComplete || status == DecodeStatus::kHeaderOnly ||
               status == DecodeStatus::kStopped;
    }
};

// Decodes the file at path with the module. Problems of the file, the module
// or the data end up in the result; exceptions thrown by the caller's
// callbacks reach the caller after the stream is closed and freed.
PNGFILTER_HOST_API DecodeResult DecodeFile(const Module &module, const std::string &path,
                                           const DecodeOptions &options = {});

// The same for a PNG file in memory (read in place, not copied; no file is
// opened), an open descriptor (read with pread from offset 0, never moved or
// closed; a pipe is read into memory) and the caller's read callback. The
// callback returns the bytes read at offset (fewer only at the end, 0 at or
// past it) or -1; size is the file's length, or kUnknownSize to find it by
// reading on. Messages name "the PNG image in memory", "descriptor N" or
// "the PNG image of the read callback".
PNGFILTER_HOST_API DecodeResult DecodeMemory(const Module &module, const void *png, size_t size,
                                             const DecodeOptions &options = {});
PNGFILTER_HOST_API DecodeResult DecodeDescriptor(const Module &module, int fd,
                                                 const DecodeOptions &options = {});
using ReadAtCallback = std::function<int64_t(uint64_t offset, uint8_t *out, size_t count)>;
inline constexpr uint64_t kUnknownSize = UINT64_MAX;
PNGFILTER_HOST_API DecodeResult DecodeCallback(const Module &module, const ReadAtCallback &read,
                                               uint64_t size, const DecodeOptions &options = {});

}  // namespace pngfilter::host
