// The decoded stream of request 19: a HostStream that yields the inflated
// bytes of the source stream it is given (the filter's IDAT chunk stream),
// read at any position in bounded memory.
//
// A seek only records the position; the decoded stream takes the offset of a
// seek from the start as an unsigned 32-bit position, so decoded data of up
// to 4 GiB - 1 bytes is reachable. Reads are served by a pool of cursors and
// checkpoints (cursor_pool.h): reads at increasing positions never inflate
// the same bytes twice, nothing is inflated beyond the farthest byte asked
// for, an interlaced image costs well under two sequential inflates, a
// return to a save point inflates nothing again, and memory is bounded
// whatever the image's size. Past damaged or cut-short compressed data every
// read fails; bytes before the damage stay readable. No byte is ever made up.
//
// With workAhead, and threads to spare (InflateOptions::threads), a cursor
// that goes forward (reads each starting where it stands) is carried on by a
// worker thread inflating into a bounded ring (work_ahead.h), ahead of the
// farthest byte asked for: one for a plain image, one each for the passes of
// an interlaced image that move fastest. The source is still only called on
// the host's thread, which hands each worker its input. A read no ring
// serves goes to the pool while the workers go on; a tell stops every
// worker first, and each cursor goes back to the pool where its worker left
// it, the rings' bytes still served. Bytes, positions and failures are the
// same either way; close joins the workers.
#pragma once

#include <pngfilter/host/inflate_service.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inflate/compressed_source.h"
#include "inflate/cursor_pool.h"
#include "inflate/inflate_cursor.h"
#include "inflate/work_ahead.h"
#include "module/stream_object.h"

namespace pngfilter::host {

class InflateStream final : public StreamObject {
public:
    // The largest decoded position: positions are unsigned 32-bit.
    static constexpr uint64_t kMaxPosition = UINT32_MAX;

    // The stream owns itself: a close through slot 0 deletes it. Throws
    // HostError when the inflater cannot be set up.
    static InflateStream *Create(HostStream *source, const InflateOptions &options,
                                 std::shared_ptr<InflateReport> report);

    ~InflateStream() override;

protected:
    int32_t Close() override;
    int32_t Read(void *buffer, int32_t count, uint32_t *bytesRead) override;
    int32_t Seek(uint16_t origin, int32_t offset) override;
    int32_t Tell(uint32_t *position) override;

private:
    InflateStream(HostStream *source, CursorFactory factory, const InflateOptions &options,
                  std::shared_ptr<InflateReport> report);
    // Read() without the worker, from start.
    int32_t ReadWithCursors(uint64_t start, uint8_t *out, size_t count, bool capped,
                            uint32_t *bytesRead);
    // Reads count bytes at start into out with the cursors; may throw
    // std::bad_alloc.
    int32_t ReadAt(uint64_t start, uint8_t *out, size_t count, bool capped, uint32_t *bytesRead);
    // One worker inflating ahead, with the cursor it carries while it runs.
    struct Lane {
        std::unique_ptr<WorkAhead> ahead;
        std::unique_ptr<PooledCursor> cursor;
        InflateTally tally;
        CursorStatus status = CursorStatus::kOk;
        bool threw = false;
        uint64_t lastUse = 0;  // reads_ when it last served one
    };
    // The running lane whose ring serves a read at position; null if none.
    Lane *LaneServing(uint64_t position);
    // After a read that began at clock began (0: untimed): starts a worker
    // when a cursor goes forward and a second thread pays.
    void MaybeWorkAhead(int64_t began);
    bool WorkerPays();
    // The lane a worker at the reader would run in; null when none is free.
    Lane *LaneFor(uint64_t position, uint64_t *cursorAt);
    void Begin(Lane &lane, std::unique_ptr<PooledCursor> cursor, uint64_t cursorAt);
    // Stops the lane's worker; its cursor goes back to the pool.
    void Stop(Lane &lane);
    void StopAll(bool cancel);
    void UpdateReport();

    // Declared first, so that it outlives the cursors that read from it.
    CompressedSource source_;
    std::shared_ptr<InflateReport> report_;
    CursorPool pool_;
    InflateOptions options_;
    uint64_t position_ = 0;
    uint64_t lastTell_ = 0;  // the pool's clock at the last tell

    // Working ahead. While a lane's worker runs it owns the lane's cursor,
    // tally, status and threw; the host's thread touches them only once it
    // has stopped the worker. Lanes are made as they are wanted, up to
    // maxLanes_, and kept to the close.
    uint64_t reads_ = 0;
    uint64_t bytesRead_ = 0;  // delivered by all reads
    // Since working ahead could first begin: nanoseconds spent inflating in
    // the reads, and spent by the reader between them (its work per byte).
    int64_t inflateNanos_ = 0;
    int64_t readerNanos_ = 0;
    int64_t lastReadEndClock_ = 0;
    uint32_t threads_ = 0;  // options_.threads, or the usable cores once counted
    uint32_t maxLanes_ = 0;
    // The data barely compresses (compressed bytes read at least 90% of
    // those inflated), or too little was inflated yet to tell.
    bool stored_ = true;
    // stored_ judged on enough data: the reader's pace is not timed then,
    // since no worker would start whatever it is.
    bool judgedStored_ = false;
    // Declared last, so that the workers are stopped before what they use goes.
    std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace pngfilter::host
