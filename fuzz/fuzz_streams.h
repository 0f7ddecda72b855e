// In-memory host streams for the fuzz target: a file stream over the input's
// bytes, and the decoded stream of request 19, which inflates its source
// lazily with zlib: never beyond the farthest byte a read asks for, and never
// beyond a fixed cap, so a small file that inflates to gigabytes costs no more
// than the cap.
//
// Both streams can be told to fail or to come up short, so that every answer
// a host may give is tried. The decoded stream also checks what the filter's
// IDAT chunk stream hands it against the image data found by a walk over the
// file of its own, and probes the chunk stream with tells, re-reads and seeks
// between its reads.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "pngfilter/host_interface.h"

namespace pngfuzz {

// PNG's big-endian fields, read apart from the module's own reader.
inline uint32_t Be32(const uint8_t *bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

// Stops the process with a message: a property of the filter was violated.
[[noreturn]] void Violation(const char *what);
inline void Require(bool holds, const char *what) {
    if (!holds) Violation(what);
}

// Deterministic choices drawn from a 64-bit seed (splitmix64).
class Choices {
public:
    explicit Choices(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
    bool OneIn(uint32_t n) { return Below(n) == 0; }

private:
    uint64_t state_;
};

// A plain walk over the chunk headers, as the filter should make it: from
// offset 8 an IHDR chunk of 13 bytes, then chunks passed over by their
// lengths up to the first IDAT or IEND chunk or the end of the file, then IDAT
// chunk after IDAT chunk.
struct ChunkWalk {
    enum Outcome {
        kNoIhdr,       // the open fails with -2
        kFails,        // a length, or the next chunk header, beyond 2^31 - 1
        kNoImageData,  // IEND, or the end of the file, before any IDAT chunk
        kImageData,
    } outcome = kNoIhdr;
    bool firstChunkTooFar = false;  // the first IDAT chunk's data ends beyond 2^31 - 1
    std::vector<uint8_t> data;      // kImageData: the concatenated IDAT data
    bool cutShort = false;          // the file ends inside the last IDAT chunk's data
};
ChunkWalk WalkChunks(const uint8_t *file, size_t size);

// How a stream misbehaves. Call numbers count from 1; 0 means never.
struct StreamFaults {
    uint32_t failRead = 0;
    uint32_t failSeek = 0;
    uint32_t failTell = 0;
    uint32_t readLimit = UINT32_MAX;  // every read delivers at most this many bytes
    uint32_t reportExtra = 0;         // a full read reports this many bytes more than asked
    int32_t failResult = -1;
    // Lies: a read reports this many bytes fewer than it delivered, a tell
    // reports the position moved by tellSkew, a seek succeeds without moving.
    uint32_t reportFewer = 0;
    int32_t tellSkew = 0;
    bool seeksIgnored = false;
};

// Faults armed on a stream in use: call numbers counted from now on.
StreamFaults FromNow(StreamFaults faults, uint32_t reads, uint32_t seeks, uint32_t tells);

class DecodedStream;

// The host side of request 19: makes the decoded stream for a source.
class DecodedStreamFactory {
public:
    virtual ~DecodedStreamFactory() = default;
    virtual DecodedStream *Open(HostStream *source) = 0;
    // The request's answer: by default the stream Open makes, or -1 without one.
    virtual int32_t Grant(HostStream *source, HostStream **result);
};

// The PNG file. Positions stay within signed 32 bits, as a file stream's do;
// seeks past the end are allowed and reads there deliver nothing.
class MemoryFile {
public:
    MemoryFile(const uint8_t *data, size_t size, StreamFaults faults,
               DecodedStreamFactory *factory);
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    HostStream *stream() { return &shell_.host; }
    uint32_t requests() const { return requests_; }
    uint32_t calls() const { return reads_ + seeks_ + tells_; }
    void Arm(const StreamFaults &faults) { faults_ = FromNow(faults, reads_, seeks_, tells_); }
    // Called at the start of every read, seek and tell.
    std::function<void()> onCall;
    // A stream opened once on an instance gets one request 19, from its section.
    bool oneRequest = true;

private:
    struct Shell {
        HostStream host;
        MemoryFile *self;
    };
    static MemoryFile *Of(HostStream *stream) { return reinterpret_cast<Shell *>(stream)->self; }
    static int32_t Close(HostStream *stream);
    static int32_t Read(HostStream *stream, void *buffer, int32_t count, uint32_t *got);
    static int32_t Seek(HostStream *stream, uint16_t origin, int32_t offset);
    static int32_t Tell(HostStream *stream, uint32_t *position);
    static int32_t Request(HostStream **result, uint32_t code, void *block, uint32_t one);

    Shell shell_;
    const uint8_t *data_;
    size_t size_;
    int64_t position_ = 0;
    StreamFaults faults_;
    uint32_t reads_ = 0, seeks_ = 0, tells_ = 0, requests_ = 0;
};

// What the decoded stream checks and how it reads its source.
struct InflateSettings {
    uint64_t cap = 16u << 20;  // decoded bytes beyond this are never produced
    // Sizes of the reads of the source, picked in turn by the choices.
    std::vector<uint32_t> pieceSizes = {4096};
    bool probeSource = false;  // tells, re-reads and seeks between source reads
    // The image data the source must yield, when the file stream is faultless.
    std::optional<std::vector<uint8_t>> expected;
    bool expectedCutShort = false;  // seeks may go beyond the expected data
    // A file stream whose seeks fail: the chunk stream does not examine every
    // seek's result, so re-read bytes may then differ without a failure.
    bool seeksMayFail = false;
    StreamFaults faults;  // of the decoded stream's own reads, seeks, tells
};

class DecodedStream {
public:
    DecodedStream(HostStream *source, InflateSettings settings, Choices *choices);
    ~DecodedStream();
    DecodedStream(const DecodedStream &) = delete;
    DecodedStream &operator=(const DecodedStream &) = delete;
    HostStream *stream() { return &shell_.host; }
    uint32_t closes() const { return closes_; }
    uint64_t farthest() const { return produced_.size(); }
    uint32_t calls() const { return reads_ + seeks_ + tells_; }
    void Arm(const StreamFaults &faults) {
        settings_.faults = FromNow(faults, reads_, seeks_, tells_);
    }
    // Called at the start of every read, seek and tell.
    std::function<void()> onCall;

private:
    struct Shell {
        HostStream host;
        DecodedStream *self;
    };
    static DecodedStream *Of(HostStream *stream) { return reinterpret_cast<Shell *>(stream)->self; }
    static int32_t Close(HostStream *stream);
    static int32_t Read(HostStream *stream, void *buffer, int32_t count, uint32_t *got);
    static int32_t Seek(HostStream *stream, uint16_t origin, int32_t offset);
    static int32_t Tell(HostStream *stream, uint32_t *position);

    // Inflates until `needed` bytes exist, the data ends, or it fails.
    void Produce(uint64_t needed);
    // One read of the source into the input buffer.
    void ReadSource();
    // Checks bytes the source delivered at logical position `at`.
    void CheckSourceBytes(uint64_t at, const uint8_t *bytes, uint32_t count);
    // Tells, re-reads and seeks on the source; leaves it where it stood.
    void ProbeSource();
    int32_t SourceRead(void *buffer, int32_t count, uint32_t *got);
    int32_t SourceSeek(uint16_t origin, int32_t offset);
    int32_t SourceTell(uint32_t *position);

    Shell shell_;
    HostStream *source_;
    InflateSettings settings_;
    Choices *choices_;
    z_stream zlib_{};
    bool zlibReady_ = false;
    bool finished_ = false;     // nothing more will be produced
    bool sourceEnded_ = false;  // the source failed or delivered nothing
    std::vector<uint8_t> input_;
    std::vector<uint8_t> produced_;  // every decoded byte so far
    std::vector<uint8_t> consumed_;  // every source byte so far
    uint64_t position_ = 0;
    uint32_t reads_ = 0, seeks_ = 0, tells_ = 0, closes_ = 0;
    // Bytes the probes may read again. A re-read crosses every chunk it
    // passes, which the chunk stream cannot avoid; the budget keeps a file of
    // thousands of one-byte chunks within the time limit. Seeks have none, so
    // that their own cost still shows.
    uint64_t rereadBudget_ = 64u << 10;
};

}  // namespace pngfuzz
