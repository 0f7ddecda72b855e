// The decoded stream of request 19: a HostStream that yields the inflated
// bytes of the source stream it is given (the filter's IDAT chunk stream),
// read at any position in bounded memory.
//
// A seek only records the position; the decoded stream takes the offset of a
// seek from the start as an unsigned 32-bit position, so decoded data of up
// to 4 GiB - 1 bytes is reachable. Reads inflate, with several cursors:
//  - a read is served by the cursor that stands nearest at or before its
//    position, which inflates forward to it; so reads at increasing
//    positions never inflate the same bytes twice, and nothing is inflated
//    beyond the farthest byte asked for;
//  - a cursor that stands at the end of an earlier read is cloned before it
//    is carried forward, so the place it leaves stays served: an interlaced
//    image, read one row of each pass at a time, ends up with one cursor per
//    pass and costs well under two sequential inflates;
//  - the number of cursors is capped; the least recently used goes first;
//  - every so often (checkpointInterval decoded bytes) a cursor leaves a
//    checkpoint, and at every tell (the filter tells only to take a save
//    point) each cursor used since the last tell leaves one where it stands.
//    A backward read resumes from the nearest checkpoint: a return to a save
//    point inflates nothing again while its checkpoints are kept, and any
//    other backward read near the farthest point reached costs about one
//    interval of inflating, more the further back it goes. The checkpoints
//    keep within a memory budget (checkpoint_store.h);
//  - memory is bounded whatever the image's size: the cursors' state and
//    input buffers, and the checkpoint budget;
//  - past damaged or cut-short compressed data every read fails; bytes
//    before the damage stay readable. No byte is ever made up;
//  - with workAhead, a reader going forward (reads each starting where the
//    one before ended) is served by one cursor inflating on a second thread
//    into a bounded ring (work_ahead.h), ahead of the farthest byte asked
//    for; the source is still only called on the host's thread. Any other
//    read, and every tell, stops the worker first and goes on as above from
//    where it stands, the ring's bytes still served. Bytes, positions and
//    failures are the same either way; close joins the worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "inflate/checkpoint_store.h"
#include "inflate/compressed_source.h"
#include "inflate/inflate_cursor.h"
#include "inflate/work_ahead.h"
#include "module/stream_object.h"

namespace pngfilter::host {

// What happened to the decoded stream of one decode, for messages and tests.
struct InflateReport {
    uint32_t requests = 0;              // request 19 calls seen
    std::string refusal;                // why the last request was refused; empty if granted
    bool closed = false;                // the filter closed the decoded stream
    uint64_t bytesInflated = 0;         // produced by the inflaters, discarded bytes included
    uint64_t farthest = 0;              // largest decoded position a read reached
    uint64_t decodedSize = 0;           // length of the decoded data, once a cursor met its end
    uint32_t rewinds = 0;               // cursors started again from the start of the data
    uint32_t clones = 0;                // cursors cloned before being carried away
    uint32_t restores = 0;              // cursors resumed from a checkpoint
    uint32_t evictions = 0;             // cursors dropped as the least recently used
    uint32_t checkpoints = 0;           // checkpoints made
    uint32_t thinned = 0;               // checkpoints dropped to keep the budget
    uint32_t peakCursors = 0;           // most cursors alive at once
    uint64_t peakCursorMemory = 0;      // most bytes held by the cursors at once
    uint64_t peakCheckpointMemory = 0;  // most bytes held by the checkpoints at once
    uint64_t sourceReads = 0;           // reads of the compressed data's stream
    uint64_t sourceSeeks = 0;           // seeks of it
    uint64_t sourceBytes = 0;           // compressed bytes read, those read again included
    uint32_t aheadStarts = 0;           // times a cursor began working ahead on a second thread
    uint64_t aheadMemory = 0;           // bound of the ring and input queue of working ahead
    std::string failure;                // why reads failed; empty when none did
};

struct InflateOptions {
    enum class Inflater { kZlib, kIsal };  // kIsal where PNGFILTER_HAVE_ISAL is defined
    Inflater inflater = Inflater::kZlib;
    // The reference host's choice: the fastest streaming inflater built in.
    static constexpr Inflater kFastest =
#if defined(PNGFILTER_HAVE_ISAL)
        Inflater::kIsal;
#else
        Inflater::kZlib;
#endif
    // The most cursors alive at once: an interlaced image wants one per pass.
    uint32_t maxCursors = 8;
    // Decoded bytes between periodic checkpoints; 0: none.
    uint64_t checkpointInterval = uint64_t{4} << 20;
    // Memory the checkpoints may hold.
    size_t checkpointBudget = size_t{4} << 20;
    // A reader going forward is served by a cursor inflating ahead on a
    // second thread, into a ring of workAheadBytes (more a queue of
    // compressed input of WorkAhead::kQueueBlocks blocks of 256 KiB).
    bool workAhead = true;
    size_t workAheadBytes = size_t{4} << 20;
    // Working ahead begins once the reader has gone forward that far.
    uint64_t workAheadAfter = uint64_t{256} << 10;
    // Working ahead also on data that barely compresses (compressed bytes
    // read at least 90% of the decoded bytes): inflating such data costs
    // about a copy, and the ring adds one, so by default it is not done.
    bool workAheadOnStored = false;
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

    ~InflateStream() override;

protected:
    int32_t Close() override;
    int32_t Read(void *buffer, int32_t count, uint32_t *bytesRead) override;
    int32_t Seek(uint16_t origin, int32_t offset) override;
    int32_t Tell(uint32_t *position) override;

private:
    struct Live {
        std::unique_ptr<InflateCursor> cursor;
        uint64_t lastUse = 0;    // the stream's clock when it last served a read
        bool atReadEnd = false;  // it stands where the last read it served ended
        // Where it next leaves a periodic checkpoint, unless one lies
        // within an interval before that place by then.
        uint64_t checkpointDue = UINT64_MAX;
    };

    // What inflating did, for the report: kept apart while a worker counts.
    struct Tally {
        uint64_t bytes = 0;
        uint32_t checkpoints = 0;
        uint32_t thinned = 0;
        uint64_t peakCheckpointMemory = 0;
    };

    InflateStream(HostStream *source, CursorFactory factory, const InflateOptions &options,
                  std::shared_ptr<InflateReport> report);
    // Reads count bytes at start into out with the cursors; may throw
    // std::bad_alloc.
    int32_t ReadAt(uint64_t start, uint8_t *out, size_t count, bool capped, uint32_t *bytesRead);
    // Read() without the worker, from start.
    int32_t ReadWithCursors(uint64_t start, uint8_t *out, size_t count, bool capped,
                            uint32_t *bytesRead);
    // After a read from start: starts the worker when the reader goes forward.
    void MaybeWorkAhead(uint64_t start);
    // Stops the worker; its cursor joins the others.
    void StopWorkAhead();
    void Apply(Tally &tally);
    // The cursor that serves a read at position, standing at or before it:
    // the nearest live one, a clone of it, one resumed from a checkpoint, or
    // a new one at the start.
    Live &CursorFor(uint64_t position);
    Live &Adopt(std::unique_ptr<InflateCursor> cursor, const Live *keep);
    bool CloneAllowed() const;
    // Inflates count bytes with the cursor into out, or discards them when
    // out is null, leaving checkpoints where they are due.
    CursorStatus Inflate(Live &live, uint8_t *out, size_t count, size_t *produced, Tally &tally);
    // Keeps a checkpoint where the cursor stands, unless one is there; a
    // checkpoint that cannot be made is done without.
    void Checkpoint(const InflateCursor &cursor, bool savePoint, Tally &tally);
    // After a read: drops a cursor that failed or ended, noting where.
    void Settle(Live &live);
    void UpdateReport();

    // Declared first, so that it outlives the cursors that read from it.
    CompressedSource source_;
    CursorFactory factory_;
    uint32_t maxCursors_;
    CheckpointStore checkpoints_;
    std::list<Live> cursors_;
    std::unique_ptr<uint8_t[]> scratch_;  // where skipped bytes go
    std::shared_ptr<InflateReport> report_;
    uint64_t position_ = 0;
    uint64_t clock_ = 0;     // counts reads
    uint64_t lastTell_ = 0;  // clock_ at the last tell
    uint64_t bytesInflated_ = 0;
    uint32_t clones_ = 0;
    // Decoded position at which the data is known to fail; reads that start
    // there or later fail at once instead of inflating the same data again.
    uint64_t failsAt_ = UINT64_MAX;
    // Decoded position at which the data is known to end.
    uint64_t endsAt_ = UINT64_MAX;

    // Working ahead. While the worker runs it owns aheadLive_, aheadTally_,
    // aheadStatus_, aheadThrew_, checkpoints_ and bytesInflated_; the
    // host's thread touches them only once it has stopped the worker.
    InflateOptions options_;
    uint64_t lastReadEnd_ = 0;   // where the last read ended
    uint64_t forwardBytes_ = 0;  // read since the reader last went elsewhere
    std::unique_ptr<Live> aheadLive_;
    Tally aheadTally_;
    CursorStatus aheadStatus_ = CursorStatus::kOk;
    bool aheadThrew_ = false;
    std::string aheadFailure_;  // why the data fails at failsAt_, found working ahead
    // Declared last, so that the worker is stopped before what it uses goes.
    std::unique_ptr<WorkAhead> ahead_;
};

// The request routine of the host's streams (slot 6). Code 19 with a
// StreamOpenBlock whose source is set opens an InflateStream over the source
// and stores it in *result; any other request is refused with a non-zero
// result. Never throws.
int32_t HandleStreamRequest(HostStream **result, uint32_t code, void *block, uint32_t one) noexcept;

}  // namespace pngfilter::host
