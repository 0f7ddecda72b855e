/*
 * Makes compressed test streams, inflates them whole with zlib for the expected bytes, and
 * compares reads of a decoded stream with those bytes. Content from MakeContent goes through
 * Deflate, or IdatData takes a stream out of a PNG; the same compressed bytes then go to
 * WholeInflate and to a Service, which serves them through a ChunkLikeSource. CheckRead joins the
 * two sides, and Adam7Order turns image rows into the positions it reads. A Service holds one
 * stream with a current position, so its reads run one after another, each preceded by a seek.
 */
#include "inflate_reference.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace hosttest {

using pngfilter::host::HandleStreamRequest;
using pngfilter::host::InflateOptions;
using pngfilter::host::RequestContext;

Reference WholeInflate(const Bytes &compressed) {
    Reference reference;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        throw std::runtime_error("zlib cannot start the reference inflate");
    }
    zs.next_in = const_cast<Bytef *>(compressed.data());
    zs.avail_in = static_cast<uInt>(compressed.size());
    Bytes &out = reference.bytes;
    // Only a first guess at the decoded size: 100 KiB of input starts with 1 MiB, 1 MiB of input
    // with 4 MiB. The loop doubles the buffer whenever it is full.
    out.resize(std::max<size_t>(1 << 20, compressed.size() * 4));
    size_t made = 0;
    for (;;) {
        // Growing before the call means inflate has room each time, so a call without progress can
        // only mean that the input has run out.
        if (made == out.size()) {
            out.resize(out.size() * 2);
        }
        // Set anew on each turn, because a resize may have moved the buffer.
        zs.next_out = out.data() + made;
        zs.avail_out = static_cast<uInt>(out.size() - made);
        int rc = inflate(&zs, Z_NO_FLUSH);
        made = out.size() - zs.avail_out;
        if (rc == Z_STREAM_END) {
            reference.clean = true;
            break;
        }
        // Cut-short data ends here: once the input is used up, inflate makes no progress and
        // returns Z_BUF_ERROR with output room left, so the loop stops with clean still false and
        // no message.
        if (rc == Z_OK || (rc == Z_BUF_ERROR && zs.avail_out == 0)) {
            continue;
        }
        if (rc == Z_DATA_ERROR && zs.msg != nullptr) reference.message = zs.msg;
        if (rc == Z_NEED_DICT) reference.message = "a preset dictionary";
        break;  // damage, or the input is used up
    }
    inflateEnd(&zs);
    // Trims the spare room, keeping what was decoded before any damage.
    out.resize(made);
    return reference;
}

void DrainCursor(pngfilter::host::InflateCursor &cursor, const std::vector<size_t> &pieces,
                 Drained &drained, size_t limit) {
    using pngfilter::host::CursorStatus;
    constexpr size_t kGuard = 16;
    // Bytes and status carry over between calls: with 3000 bytes already drained and a limit of
    // 5000, this asks for 2000 more, and a cursor that has ended or failed is not called again.
    // The list of pieces must not be empty, since its size is a divisor, and a piece of 0 would
    // count as no progress.
    for (size_t turn = 0; drained.last == CursorStatus::kOk && drained.bytes.size() < limit;
         ++turn) {
        size_t piece = std::min(pieces[turn % pieces.size()], limit - drained.bytes.size());
        Bytes out(piece + kGuard, 0x5A);
        size_t produced = 0;
        drained.last = cursor.Produce(out.data(), piece, &produced);
        // Checked before the insert below, which uses produced as the end of its range. A failed
        // assertion returns at once and leaves drained.failure as it was.
        ASSERT_LE(produced, piece);
        ASSERT_TRUE(std::all_of(out.begin() + static_cast<long>(piece), out.end(), [](uint8_t b) {
            return b == 0x5A;
        })) << "written beyond the piece asked for";
        drained.bytes.insert(drained.bytes.end(), out.begin(),
                             out.begin() + static_cast<long>(produced));
        ASSERT_FALSE(produced == 0 && drained.last == CursorStatus::kOk) << "no progress";
    }
    drained.failure = cursor.Failure();
}

Bytes MakeContent(Content content, size_t size, uint32_t seed) {
    // The generator's raw output is used without a distribution, so a seed gives the same bytes
    // with any standard library.
    std::mt19937 random(seed);
    Bytes data;
    data.reserve(size);
    switch (content) {
        case Content::kNoise:
            while (data.size() < size) data.push_back(static_cast<uint8_t>(random()));
            break;
        case Content::kRuns:
            while (data.size() < size) {
                size_t run = 1000 + random() % 100000;
                data.insert(data.end(), std::min(run, size - data.size()),
                            static_cast<uint8_t>(random()));
            }
            break;
        case Content::kImageLike:
            // Small residuals, as filtered photo rows have, with now and then
            // a stretch repeated from up to 32 KiB back.
            while (data.size() < size) {
                if (data.size() > 1000 && random() % 16 == 0) {
                    size_t distance = 1 + random() % std::min<size_t>(data.size(), 32768);
                    size_t length = 3 + random() % 250;
                    // Copies byte by byte because source and target may overlap: distance 1 and
                    // length 5 repeat the last byte five times.
                    for (size_t i = 0; i < length && data.size() < size; ++i) {
                        data.push_back(data[data.size() - distance]);
                    }
                } else {
                    int residual = static_cast<int>(random() % 9) - 4;
                    // Gives values from -8 to 8, with zero the most frequent; as bytes the
                    // negative ones wrap, -8 becoming 248.
                    residual *= static_cast<int>(random() % 3);
                    data.push_back(static_cast<uint8_t>(residual));
                }
            }
            break;
    }
    return data;
}

Bytes Deflate(const Bytes &data, int level, int strategy) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) {
        throw std::runtime_error("zlib cannot start the fixture's deflate");
    }
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())));
    zs.next_in = const_cast<Bytef *>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // deflateBound sized the buffer for a single finishing call, so any result but Z_STREAM_END is
    // a failure. The state is released before the throw.
    int rc = deflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("zlib cannot compress the fixture");
    }
    return out;
}

Bytes IdatData(const Bytes &png) {
    Bytes idat;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        size_t length = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 |
                        size_t{png[at + 2]} << 8 | png[at + 3];
        // The loop condition keeps this subtraction from going below zero. A chunk that claims
        // more than the file holds ends the scan, and the data gathered so far is returned.
        if (length > png.size() - at - 12) {
            break;
        }
        if (std::equal(png.begin() + static_cast<long>(at + 4),
                       png.begin() + static_cast<long>(at + 8), "IDAT")) {
            idat.insert(idat.end(), png.begin() + static_cast<long>(at + 8),
                        png.begin() + static_cast<long>(at + 8 + length));
        }
        // The 12 bytes are length, type and CRC: a 13-byte IHDR at 8 puts the next chunk at 33.
        // The CRC is not checked.
        at += 12 + length;
    }
    return idat;
}

int32_t ChunkLikeSource::Read(void *buffer, int32_t count, uint32_t *got) {
    size_t asked = count > 0 ? static_cast<size_t>(count) : 0;
    reads.push_back({position_, asked});
    size_t n = std::min(asked, data_.size() - std::min(position_, data_.size()));
    // Tells a read shortened by mostPerRead from one that met the end. With 100 bytes left and 150
    // asked, a limit of 40 delivers 40 and returns 0; without a limit, 100 are delivered and the
    // result is -9.
    const bool cut = n > mostPerRead;
    n = std::min(n, mostPerRead);
    std::copy_n(data_.begin() + static_cast<long>(position_), n, static_cast<uint8_t *>(buffer));
    *got = static_cast<uint32_t>(position_ >= overReportsFrom ? asked + 1 : n);
    // Moves by what was really copied, even when got reports more.
    position_ += n;
    return n < asked && !cut ? -9 : 0;
}

int32_t ChunkLikeSource::Seek(uint16_t origin, int32_t offset) {
    ++seeks;
    // Computed in 64 bits so that a relative seek cannot wrap. A refused seek is counted too, but
    // leaves the position alone.
    int64_t target = origin == 0 ? offset : static_cast<int64_t>(position_) + offset;
    if (refuseSeeks || origin > 1 || target < 0 || static_cast<uint64_t>(target) > data_.size()) {
        return -9;
    }
    position_ = static_cast<size_t>(target);
    return 0;
}

int32_t ChunkLikeSource::Tell(uint32_t *position) {
    *position = static_cast<uint32_t>(position_);
    return 0;
}

Service::Service(Bytes compressed, const InflateOptions &options) : source(std::move(compressed)) {
    RequestContext context(options);
    report = context.Report();
    StreamOpenBlock block{source.Handle(), {0, 1, 0, 0, 0}};
    // A failed expectation does not stop the constructor, so stream may stay null, which the
    // destructor allows for.
    EXPECT_EQ(HandleStreamRequest(&stream, STREAM_REQUEST_DECODED, &block, 1), 0);
}

Service::~Service() {
    if (stream != nullptr) {
        StreamClose(stream);
    }
}

ReadOutcome Service::ReadAt(uint64_t position, int32_t count) {
    // Positions from 2 GiB up travel as negative offsets: 3000000000 is passed as -1294967296.
    EXPECT_EQ(StreamSeek(stream, 0, static_cast<int32_t>(static_cast<uint32_t>(position))), 0);
    return StreamRead(stream, count);
}

bool CheckOutcome(const ReadOutcome &got, const Reference &reference, uint64_t position,
                  int32_t count) {
    const uint64_t have = reference.bytes.size();
    const uint64_t end = position + static_cast<uint64_t>(count);
    // With 1000 reference bytes, a read of 300 at 900 must deliver 100 bytes in either case, with
    // result 0 after a clean end and a nonzero result after damage.
    const bool whole = reference.clean || end <= have;
    const uint64_t from = std::min(position, have);
    const uint64_t to = std::min(end, have);
    std::string where = "read of " + std::to_string(count) + " at " + std::to_string(position) +
                        " (reference: " + std::to_string(have) + " bytes, " +
                        (reference.clean ? "clean end" : "stops at damage") + ")";
    if (whole ? got.result != 0 : got.result == 0) {
        ADD_FAILURE() << where << ": result " << got.result;
        return false;
    }
    // Must come before the comparison, which would otherwise run past the reference's end.
    if (got.bytes.size() != to - from) {
        ADD_FAILURE() << where << ": " << got.bytes.size() << " bytes delivered, want "
                      << to - from;
        return false;
    }
    auto first = reference.bytes.begin() + static_cast<long>(from);
    auto mismatch = std::mismatch(got.bytes.begin(), got.bytes.end(), first);
    if (mismatch.first != got.bytes.end()) {
        ADD_FAILURE() << where << ": byte " << (mismatch.first - got.bytes.begin()) << " differs";
        return false;
    }
    return true;
}

bool CheckRead(Service &service, const Reference &reference, uint64_t position, int32_t count) {
    return CheckOutcome(service.ReadAt(position, count), reference, position, count);
}

Adam7Order::Adam7Order(uint32_t width, uint32_t imageHeight, uint32_t bytesPerPixel)
    : height(imageHeight) {
    static constexpr uint32_t kX[7] = {0, 4, 0, 2, 0, 1, 0};
    static constexpr uint32_t kY[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr uint32_t kDx[7] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr uint32_t kDy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int i = 0; i < 7; ++i) {
        // Rounds up, and the test before it avoids unsigned wrap-around. For pass 1 a width of 5
        // gives (5 - 4 + 7) / 8 = 1 pixel, and a width of 4 gives none.
        uint32_t w = width > kX[i] ? (width - kX[i] + kDx[i] - 1) / kDx[i] : 0;
        uint32_t h = imageHeight > kY[i] ? (imageHeight - kY[i] + kDy[i] - 1) / kDy[i] : 0;
        // A pass without columns has no rows at all, not even filter-type bytes, so it takes no
        // room in the stream.
        rows[i] = w == 0 ? 0 : h;
        rowLength[i] = uint64_t{w} * bytesPerPixel + 1;
        start[i] = total;
        total += rows[i] * rowLength[i];
    }
}

std::vector<int> Adam7Order::PassesOf(uint32_t row) {
    // Depends on the row alone; callers skip passes that are empty in a narrow image by comparing
    // with rows.
    switch (row % 8) {
        case 0: return {0, 1, 3, 5};
        case 4: return {2, 3, 5};
        case 2:
        case 6: return {4, 5};
        default: return {6};
    }
}

bool Adam7Order::ReadRows(Service &service, const Reference &reference, uint32_t from, uint32_t to,
                          std::array<uint32_t, 7> &next) const {
    for (uint32_t r = from; r < to; ++r) {
        for (int pass : PassesOf(r)) {
            if (next[pass] >= rows[pass]) {
                continue;
            }
            // For 1600 by 1200 at 4 bytes, pass 0 fills 150 rows of 801 bytes, so row 2 of pass 1
            // lies at 120150 + 2 * 801 = 121752.
            uint64_t at = start[pass] + next[pass] * rowLength[pass];
            if (!CheckRead(service, reference, at, static_cast<int32_t>(rowLength[pass]))) {
                return false;
            }
            ++next[pass];
        }
    }
    return true;
}

uint64_t Adam7Order::BytesOfRows(uint32_t from, uint32_t to) const {
    std::array<uint32_t, 7> next{};
    uint64_t bytes = 0;
    // Starts at row 0 whatever from is, because the pass counters must first advance over the
    // earlier rows; those add no bytes.
    for (uint32_t r = 0; r < to; ++r) {
        for (int pass : PassesOf(r)) {
            if (next[pass] < rows[pass]) {
                ++next[pass];
                bytes += r >= from ? rowLength[pass] : 0;
            }
        }
    }
    return bytes;
}

Bytes DeliveredRows(const std::string &path, pngfilter::host::InflateOptions::Inflater inflater,
                    pngfilter::host::DecodeResult *result) {
    Bytes rows;
    pngfilter::host::DecodeOptions options;
    options.inflate.inflater = inflater;
    // The lambda fills rows by reference; rows is declared before options and so outlives it.
    options.onRow = [&rows](const pngfilter::host::DeliveredRow &row) {
        rows.insert(rows.end(), row.colour, row.colour + row.colourBytes);
        if (row.alpha != nullptr) rows.insert(rows.end(), row.alpha, row.alpha + row.alphaBytes);
        return true;
    };
    *result = pngfilter::host::DecodeFile(TheModule(), path, options);
    return rows;
}

}  // namespace hosttest
