// The parallel inflater: one zlib stream inflated on several cores, under
// the rules of inflate_cursor.h.
//
// The cursor's thread reads the compressed data (through its CursorInput
// only) in spans and hands each to a worker of the process's pool
// (workers.h, worker_pool.h), which finds a block start in it and decodes
// from there with the window still unknown (span_decoder.h). The cursor's
// thread takes the spans in
// order: a span is used only when its start is exactly the block boundary
// where the data before it ended; its markers are then resolved with the
// window before it. Where no span fits (a wrong trial start, a span without
// a block start, the end of a span's bytes), the cursor's thread inflates
// with zlib from the known boundary and window until it meets a span's
// start, so the bytes are zlib's whatever the workers found. On damaged or
// cut-short data it hands over to zlib inflating from the start, as the
// ISA-L cursor does, so failures are zlib's too. Streams with a window
// other than 32 KiB go to zlib whole.
//
// Only one cursor of a decoded stream has workers (the first to read):
// clones, and the other cursors of an interlaced image, inflate with zlib
// alone; so does a cursor once several spans in a row did not fit (data
// without dynamic blocks, or blocks larger than a span's room).
//
// Memory per worker thread: one span job of at most chunkBytes decoded and
// spanBytes + 128 KiB of compressed input, and spanBytes of compressed data
// the cursor's thread holds ahead; more one job, one spare buffer, the
// cursor's window and zlib state. With the defaults (256 KiB spans, 1.5 MiB
// decoded) that is under 2.2 MiB per thread and 3.5 MiB more: 12.3 MiB for
// four threads.
#pragma once

#include <cstddef>
#include <memory>

#include "inflate/inflate_cursor.h"

namespace pngfilter::host {

struct ParallelConfig {
    unsigned threads = 0;             // 0: from the cores the process may use
    size_t spanBytes = 256 * 1024;    // compressed bytes per span
    size_t chunkBytes = 1536 * 1024;  // decoded bytes one span keeps at most
    unsigned jobsPerThread = 1;       // spans decoded or queued ahead per thread, more one
};

// What a parallel cursor did, for tests and measurements.
struct ParallelCounts {
    uint64_t spansTaken = 0;       // spans whose decode was used
    uint64_t spansDropped = 0;     // spans decoded in vain (a wrong start, none, damage)
    uint64_t sequentialBytes = 0;  // bytes inflated by zlib alone on the cursor's thread
    bool handedOver = false;       // zlib took over from the start
};
// The counts of a parallel cursor; zeros for any other.
ParallelCounts CountsOf(const InflateCursor &cursor);

// The worker threads the default configuration uses: the cores this process
// may run on (its affinity), at most 4.
unsigned DefaultParallelThreads();

// The thread count MakeParallelCursor uses (0: DefaultParallelThreads()),
// for the whole process; set before decoding.
void SetParallelThreads(unsigned threads);

// A cursor at the start of the decoded stream of source. Throws
// std::bad_alloc when memory is short; the pool's threads start (or grow
// to config.threads, at most 64) at the first read.
std::unique_ptr<InflateCursor> MakeParallelCursor(CompressedSource &source);
std::unique_ptr<InflateCursor> MakeParallelCursor(CompressedSource &source,
                                                  const ParallelConfig &config);

}  // namespace pngfilter::host
