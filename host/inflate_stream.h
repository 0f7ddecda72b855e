// The decoded stream of request 19: a HostStream that yields the inflated
// bytes of the source stream it is given (the filter's IDAT chunk stream).
//
// A seek only records the position; the decoded stream takes the offset of a
// seek from the start as an unsigned 32-bit position, so decoded data of up
// to 4 GiB - 1 bytes is reachable. Reads inflate:
//  - a read at or after the cursor inflates forward from where it stands,
//    discarding what lies between, so reads at increasing positions never
//    inflate the same bytes twice;
//  - a read before the cursor rewinds the source and inflates again from the
//    start (the filter seeks every row absolutely; interlaced images jump
//    back between passes, save points go back);
//  - nothing is inflated beyond the farthest byte asked for, so a small file
//    that inflates to gigabytes costs nothing until its rows are read;
//  - memory is a fixed few tens of KiB, whatever the image's size;
//  - past damaged or cut-short compressed data every read fails; bytes
//    before the damage stay readable. No byte is ever made up.
// Cursor selection lives in one place (CursorFor), so that several cursors or
// checkpoints for backward seeks can be added without touching the rest.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "inflate_cursor.h"
#include "stream_object.h"

namespace pngfilter::host {

// What happened to the decoded stream of one decode, for messages and tests.
struct InflateReport {
    uint32_t requests = 0;       // request 19 calls seen
    std::string refusal;         // why the last request was refused; empty if granted
    bool closed = false;         // the filter closed the decoded stream
    uint64_t bytesInflated = 0;  // produced by the inflater, discarded bytes included
    uint64_t farthest = 0;       // largest decoded position a read reached
    uint32_t rewinds = 0;        // restarts from the start of the compressed data
    std::string failure;         // why reads failed; empty when none did
};

struct InflateOptions {
    enum class Inflater { kZlib };
    Inflater inflater = Inflater::kZlib;
};

// While one lives on a thread, request 19 on that thread uses its options and
// writes into its report. Without one, defaults apply and nobody reads the
// report. The filter calls back on the host's thread, so a decode that sets
// a context around VwStreamSection sees its own stream's report.
class RequestContext {
public:
    explicit RequestContext(InflateOptions options = {});
    ~RequestContext();
    RequestContext(const RequestContext &) = delete;
    RequestContext &operator=(const RequestContext &) = delete;

    const std::shared_ptr<InflateReport> &Report() const { return report_; }
    const InflateOptions &Options() const { return options_; }
    static RequestContext *Current();

private:
    InflateOptions options_;
    std::shared_ptr<InflateReport> report_;
    RequestContext *previous_;
};

class InflateStream final : public StreamObject {
public:
    // The largest decoded position: positions are unsigned 32-bit.
    static constexpr uint64_t kMaxPosition = UINT32_MAX;

    // The stream owns itself: a close through slot 0 deletes it. Throws
    // HostError when the inflater cannot be set up.
    static InflateStream *Create(HostStream *source, const InflateOptions &options,
                                 std::shared_ptr<InflateReport> report);

protected:
    int32_t Close() override;
    int32_t Read(void *buffer, int32_t count, uint32_t *bytesRead) override;
    int32_t Seek(uint16_t origin, int32_t offset) override;
    int32_t Tell(uint32_t *position) override;

private:
    InflateStream(std::unique_ptr<InflateCursor> cursor, std::shared_ptr<InflateReport> report);
    // The cursor that serves a read at position, standing at or before it;
    // null when none can (the source cannot be rewound).
    InflateCursor *CursorFor(uint64_t position);
    // Inflates with the cursor and keeps the report's count; notes failures.
    CursorStatus Produce(InflateCursor &cursor, uint8_t *out, size_t count, size_t *produced);

    std::unique_ptr<InflateCursor> cursor_;
    std::shared_ptr<InflateReport> report_;
    uint64_t position_ = 0;
    // Decoded position at which the data is known to fail; reads that start
    // there or later fail at once instead of inflating the same data again.
    uint64_t failsAt_ = UINT64_MAX;
};

// The request routine of the host's streams (slot 6). Code 19 with a
// StreamOpenBlock whose source is set opens an InflateStream over the source
// and stores it in *result; any other request is refused with a non-zero
// result. Never throws.
int32_t HandleStreamRequest(HostStream **result, uint32_t code, void *block, uint32_t one) noexcept;

}  // namespace pngfilter::host
