// The host's stream over any byte source (memory, a descriptor, the caller's
// callback): read, seek (from the start and from the current position),
// tell, close and the request routine that opens the decoded stream
// (request 19, see inflate_stream.h).
//
// Reads of a source that is not in memory go through a buffer, so the chunk
// walk's many 8-byte header reads and the IDAT chunk stream's small reads
// cost one read of the source per buffer, not one each. Positions are signed
// 32-bit, as the filter's chunk arithmetic is: no seek or read ever reaches a
// position beyond 2 GiB - 1.
#pragma once

#include <cstdint>

#include "inflate/recycled_memory.h"
#include "module/byte_source.h"
#include "module/stream_object.h"

namespace pngfilter::host {

class SourceStream : public StreamObject {
public:
    // The largest position a stream reaches.
    static constexpr int64_t kMaxPosition = INT32_MAX;

    // The source must outlive the stream.
    explicit SourceStream(ByteSource &source, size_t bufferSize = 64 * 1024);

    ByteSource &Source() const { return source_; }
    // Goes back to the start and forgets what the buffer holds, for another
    // decode of the same source.
    void Rewind();

protected:
    int32_t Close() override;
    int32_t Read(void *buffer, int32_t count, uint32_t *bytesRead) override;
    int32_t Seek(uint16_t origin, int32_t offset) override;
    int32_t Tell(uint32_t *position) override;

private:
    ByteSource &source_;
    int64_t position_ = 0;
    RecycledBlock buffer_;  // not cleared: only bytes read are ever copied out
    size_t bufferSize_;
    int64_t bufferStart_ = 0;  // source offset of buffer_[0]
    size_t bufferLength_ = 0;  // valid bytes in buffer_
};

}  // namespace pngfilter::host
