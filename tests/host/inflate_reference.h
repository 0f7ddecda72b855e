// What the inflate service's tests compare with: a whole-buffer zlib inflate
// of the same compressed data, test streams made in code, and a source that
// behaves like the filter's IDAT chunk stream.
#pragma once

#include <pngfilter/host_interface.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inflate/inflate_cursor.h"
#include "inflate/inflate_stream.h"
#include "module/driver.h"
#include "module/stream_object.h"
#include "stream_calls.h"
#include "test_support.h"

namespace hosttest {

// The bytes a whole-buffer inflate produces before it stops, and whether it
// stopped at a clean end of the zlib stream (else at damage, or where the
// data is cut short).
struct Reference {
    Bytes bytes;
    bool clean = false;
    // zlib's reason when it found damage ("incorrect data check"; "a preset
    // dictionary" when it asked for one); empty at a clean end or where the
    // data is cut short.
    std::string message;
};
Reference WholeInflate(const Bytes &compressed);

// What a cursor yielded, how its last call ended and why it failed.
struct Drained {
    Bytes bytes;
    pngfilter::host::CursorStatus last = pngfilter::host::CursorStatus::kOk;
    std::string failure;
};
// Appends to drained what the cursor yields when asked in pieces of the
// given sizes, in turn, until a call does not end kOk or limit bytes are
// there. Fails the test when a call writes beyond its piece (a guard behind
// it must stay untouched), reports more than asked or makes no progress.
void DrainCursor(pngfilter::host::InflateCursor &cursor, const std::vector<size_t> &pieces,
                 Drained &drained, size_t limit = SIZE_MAX);

// Decoded test data of about size bytes: rows that each differ a little from
// the one above (as filtered image rows do), pure noise, or long runs.
enum class Content { kImageLike, kNoise, kRuns };
Bytes MakeContent(Content content, size_t size, uint32_t seed);
// zlib streams of data: level 0 to 9, with one of zlib's strategies
// (Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED).
Bytes Deflate(const Bytes &data, int level, int strategy);

// The concatenated data of a PNG file's IDAT chunks.
Bytes IdatData(const Bytes &png);

// The rows the module delivers for the file at path with the given host
// inflater (colour, then alpha, row after row), and the decode's result.
Bytes DeliveredRows(const std::string &path, pngfilter::host::InflateOptions::Inflater inflater,
                    pngfilter::host::DecodeResult *result);

// A source like the filter's IDAT chunk stream: a read delivers what is
// there and fails (-9) when it asks for more; a seek from the start reaches
// any position up to the end. It records every read and counts the seeks.
class ChunkLikeSource final : public pngfilter::host::StreamObject {
public:
    explicit ChunkLikeSource(Bytes data) : data_(std::move(data)) {}
    struct ReadRecord {
        size_t position;
        size_t asked;
    };
    std::vector<ReadRecord> reads;
    uint32_t seeks = 0;
    bool refuseSeeks = false;  // every seek fails, as on a stream that cannot seek
    // A source that lies: each read delivers at most this much and reports
    // success; reads from this position on report a byte more than they
    // were asked for.
    size_t mostPerRead = SIZE_MAX;
    size_t overReportsFrom = SIZE_MAX;

protected:
    int32_t Close() override { return 0; }
    int32_t Read(void *buffer, int32_t count, uint32_t *got) override;
    int32_t Seek(uint16_t origin, int32_t offset) override;
    int32_t Tell(uint32_t *position) override;

private:
    Bytes data_;
    size_t position_ = 0;
};

// A decoded stream over a ChunkLikeSource, opened through the request
// routine as the filter opens it.
struct Service {
    Service(Bytes compressed, const pngfilter::host::InflateOptions &options);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // An absolute seek (the offset as an unsigned 32-bit position), then a read.
    ReadOutcome ReadAt(uint64_t position, int32_t count);

    ChunkLikeSource source;
    HostStream *stream = nullptr;
    std::shared_ptr<pngfilter::host::InflateReport> report;
};

// Reads count bytes at position and checks result and bytes against the
// reference: bytes the reference has are delivered; a read that reaches
// beyond them fails when the reference stopped at damage and is short but
// succeeds when it ended cleanly. Returns false after a mismatch.
bool CheckRead(Service &service, const Reference &reference, uint64_t position, int32_t count);
// The same check of a read made by other means.
bool CheckOutcome(const ReadOutcome &got, const Reference &reference, uint64_t position,
                  int32_t count);

// Where the seven passes of an interlaced image lie in its decoded stream,
// and the order the filter reads them in: for each image row, the next row
// of each pass with pixels in that row.
struct Adam7Order {
    std::array<uint64_t, 7> start{};
    std::array<uint64_t, 7> rowLength{};  // filter-type byte included
    std::array<uint32_t, 7> rows{};
    uint64_t total = 0;
    uint32_t height = 0;

    Adam7Order(uint32_t width, uint32_t imageHeight, uint32_t bytesPerPixel);
    // The passes image row `row` reads, in the order it reads them.
    static std::vector<int> PassesOf(uint32_t row);
    // Reads image rows [from, to) with the pass counters in next, checking
    // each read; returns false after a mismatch.
    bool ReadRows(Service &service, const Reference &reference, uint32_t from, uint32_t to,
                  std::array<uint32_t, 7> &next) const;
    // Decoded bytes the rows [from, to) read.
    uint64_t BytesOfRows(uint32_t from, uint32_t to) const;
};

}  // namespace hosttest
