// What the decoded stream of request 19 may do (InflateOptions) and what it
// did (InflateReport), for the host's messages, tests and measurements.
#pragma once

#include <pngfilter/host/config.h>

#include <cstddef>
#include <cstdint>
#include <string>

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
    std::string inflater;               // "zlib", "isal" or "parallel": the one that inflated
    uint32_t aheadStarts = 0;           // times a cursor began working ahead on a second thread
    uint64_t aheadMemory = 0;           // bound of the ring and input queue of working ahead
    std::string failure;                // why reads failed; empty when none did
};

// What the caller knows of the image data before it is inflated, for the
// automatic choice of inflater; zeros where it knows nothing.
struct DataHint {
    uint64_t compressedBytes = 0;  // the IDAT chunks' data, or a close estimate
    uint64_t decodedBytes = 0;     // the filtered rows: height x (1 + bytes a row)
    bool interlaced = false;
};

struct InflateOptions {
    // kIsal where PNGFILTER_HAVE_ISAL is defined; kParallel: one stream on
    // several cores (the host library's parallel inflate cursor); kAuto:
    // kParallel where it wins, from the hint and the cores (inflater_choice.h
    // in the host library says where), else kFastest.
    enum class Inflater { kZlib, kIsal, kParallel, kAuto };
    Inflater inflater = Inflater::kZlib;
    DataHint hint = {};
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
    // worker thread, into a ring of workAheadBytes (more a queue of
    // compressed input of WorkAhead::kQueueBlocks blocks of 256 KiB); when
    // threads allow several workers (the passes of an interlaced image),
    // each has an eighth of that ring and blocks of 32 KiB.
    bool workAhead = true;
    // Threads one decoded stream may keep busy, the host's own included.
    // 0: the cores the process may use (its affinity mask), and a worker
    // only when the reader does enough work per byte between its reads
    // (kReaderShare of the time inflating takes) for the hand-over to pay;
    // 1: never a worker. Any other count skips the work-per-byte rule.
    uint32_t threads = 0;
    static constexpr double kReaderShare = 0.1;
    // With threads 0, at most this many: the host's and one worker per
    // large pass of an interlaced image (on two or three cores, a worker
    // per core: the reader of several passes waits for them much of the
    // time).
    static constexpr uint32_t kMostThreads = 4;
    size_t workAheadBytes = size_t{2} << 20;
    // Working ahead begins once the reader has gone forward that far.
    uint64_t workAheadAfter = uint64_t{256} << 10;
    // Working ahead also on data that barely compresses (compressed bytes
    // read at least 90% of the decoded bytes): inflating such data costs
    // about a copy, and the ring adds one, so by default it is not done.
    bool workAheadOnStored = false;
};

}  // namespace pngfilter::host
