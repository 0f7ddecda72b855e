/*
 * Plays the host around the filter for a fuzz run. A MemoryFile serves the input's bytes through a
 * table of routines; its request routine checks what the filter passes and has the factory turn
 * the filter's chunk stream into a DecodedStream. A read of that stream pulls compressed bytes
 * back through the chunk stream, inflates them and keeps both sides, so that later reads and
 * probes can be compared with them. WalkChunks works out the IDAT bytes independently, to serve as
 * the expected data. A broken property ends in Violation, which aborts the process, while an
 * injected fault is just returned to the caller.
 */
#include "fuzz_streams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pngfuzz {
namespace {

// The slots share one function pointer type, so the real signature is lost here. Whoever calls a
// slot must first cast it back to the routine's own type, as Close and the Source helpers of
// DecodedStream do; a call through the wrong type is undefined behaviour.
template <typename Fn>
GenericRoutine AsGeneric(Fn fn) {
    return reinterpret_cast<GenericRoutine>(fn);
}

// Distinct routines for the slots the filter never calls, so that the chunk
// stream's copy of them can be recognised.
template <int N>
void UnusedSlot() {}

constexpr uint32_t kIhdr = 0x49484452, kIdat = 0x49444154, kIend = 0x49454E44;
constexpr uint64_t kLargestLength = 0x7FFFFFFF;  // PNG's limit, and file positions here

// The request routine is handed no stream to find its object from, so the constructor of
// MemoryFile leaves the object and its factory here. The file constructed last on a thread is the
// one that answers requests made on that thread.
thread_local MemoryFile *requestFile = nullptr;
thread_local DecodedStreamFactory *requestFactory = nullptr;

}  // namespace

// Aborting, rather than returning an error, makes libFuzzer record the input as a crash. It also
// lets code after a Require rely on the condition.
void Violation(const char *what) {
    std::fprintf(stderr, "pngfilter fuzz: %s\n", what);
    std::abort();
}

// The state advances by an odd constant, so it passes through all 2^64 values before repeating,
// and the shifts and multiplications only scramble the copy that is returned. Changing a constant,
// or the order of the draws, changes what every saved input replays.
uint64_t Choices::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The streams compare these numbers with counters that run from their construction, hence the
// shift. With 5 reads already made, a failRead of 2 becomes 7 and hits the second read from now.
// Zero is left alone because it means that no call fails.
StreamFaults FromNow(StreamFaults faults, uint32_t reads, uint32_t seeks, uint32_t tells) {
    if (faults.failRead != 0) faults.failRead += reads;
    if (faults.failSeek != 0) faults.failSeek += seeks;
    if (faults.failTell != 0) faults.failTell += tells;
    return faults;
}

// On -1 the caller's result pointer is left unwritten.
int32_t DecodedStreamFactory::Grant(HostStream *source, HostStream **result) {
    DecodedStream *decoded = Open(source);
    if (decoded == nullptr) return -1;
    *result = decoded->stream();
    return 0;
}

// Lengths and offsets are added in 64 bits, so a length field of up to 2^32 - 1 cannot wrap a sum.
// The outcome is set ahead of each test that may return, so the order of these assignments is part
// of the result. Checksums are stepped over without being compared.
ChunkWalk WalkChunks(const uint8_t *file, size_t size) {
    ChunkWalk walk;
    uint64_t at = 8;
    // Signature, chunk header and the 13 bytes of IHDR data make 29 bytes, the least that gets
    // past this test. The signature's own bytes are not examined.
    if (size < at + 8 + 13 || Be32(file + at) != 13 || Be32(file + at + 4) != kIhdr) return walk;
    at += 8 + 13 + 4;
    for (;;) {  // the chunks before the image data
        walk.outcome = ChunkWalk::kNoImageData;
        if (at + 8 > size) return walk;  // the end of the file reads as IEND
        const uint64_t length = Be32(file + at);
        const uint32_t type = Be32(file + at + 4);
        walk.outcome = ChunkWalk::kFails;
        if (length > kLargestLength) return walk;
        walk.outcome = ChunkWalk::kNoImageData;
        if (type == kIdat) break;
        if (type == kIend) return walk;
        at += 8 + length + 4;
        walk.outcome = ChunkWalk::kFails;
        // Tested before the file's size is looked at again, so the two outcomes stay apart. In a
        // 100-byte file, a chunk at 33 with length 1000 moves on to 1045 and ends as kNoImageData,
        // while a length of 0x7FFFFFF0 ends as kFails.
        if (at + 8 > kLargestLength) return walk;  // a header beyond 2^31 - 1 is out of reach
    }
    walk.outcome = ChunkWalk::kImageData;
    // When this holds, the loop below stops at once for the same reason, and the outcome is
    // kImageData with empty data.
    walk.firstChunkTooFar = at + 8 + Be32(file + at) > kLargestLength;
    for (;;) {  // IDAT chunk after IDAT chunk
        const uint64_t length = Be32(file + at);
        const uint64_t start = at + 8;
        if (start + length > kLargestLength) break;
        const uint64_t end = std::min<uint64_t>(start + length, size);
        if (start < end) walk.data.insert(walk.data.end(), file + start, file + end);
        // Only missing data bytes count as cut short. If the file ends exactly after the data,
        // without the checksum, the walk ends at the next header test and the flag stays false.
        if (start + length > size) {  // the file ends inside the chunk
            walk.cutShort = true;
            break;
        }
        at = start + length + 4;
        if (at + 8 > size || Be32(file + at) > kLargestLength || Be32(file + at + 4) != kIdat) {
            break;
        }
    }
    return walk;
}

// ---------------------------------------------------------------------------
// MemoryFile

MemoryFile::MemoryFile(const uint8_t *data, size_t size, StreamFaults faults,
                       DecodedStreamFactory *factory)
    : data_(data), size_(size), faults_(faults) {
    std::memset(&shell_, 0, sizeof shell_);
    GenericRoutine *slots = shell_.host.slots;
    slots[HOST_STREAM_CLOSE] = AsGeneric(&MemoryFile::Close);
    slots[HOST_STREAM_READ] = AsGeneric(&MemoryFile::Read);
    slots[2] = &UnusedSlot<2>;
    slots[HOST_STREAM_SEEK] = AsGeneric(&MemoryFile::Seek);
    slots[HOST_STREAM_TELL] = AsGeneric(&MemoryFile::Tell);
    slots[5] = &UnusedSlot<5>;
    slots[HOST_STREAM_REQUEST] = AsGeneric(&MemoryFile::Request);
    slots[7] = &UnusedSlot<7>;
    slots[8] = &UnusedSlot<8>;
    slots[9] = &UnusedSlot<9>;
    slots[10] = &UnusedSlot<10>;
    slots[11] = &UnusedSlot<11>;
    // Of() casts the host's stream pointer to the Shell and reads this field, which works only
    // while the HostStream is the Shell's first member. The object must also stay where it is,
    // hence the deleted copies.
    shell_.self = this;
    requestFile = this;
    requestFactory = factory;
}

int32_t MemoryFile::Close(HostStream *) {
    Violation("the filter closed the host's file stream");
}

int32_t MemoryFile::Read(HostStream *stream, void *buffer, int32_t count, uint32_t *got) {
    MemoryFile *self = Of(stream);
    Require(got != nullptr, "file read without a count");
    *got = 0;
    // The callback runs before the call is counted, so a fault armed inside it with failRead 1
    // strikes this very read. Reads of zero or negative size are counted too.
    if (self->onCall) self->onCall();
    if (++self->reads_ == self->faults_.failRead) return self->faults_.failResult;
    if (count <= 0) return 0;
    // A seek may have gone past the end, where the plain subtraction would wrap to a huge count.
    const uint64_t available =
        self->position_ < static_cast<int64_t>(self->size_) ? self->size_ - self->position_ : 0;
    const uint64_t n = std::min<uint64_t>(
        {static_cast<uint64_t>(count), available, uint64_t{self->faults_.readLimit}});
    // With nothing to copy, the data pointer may be null or the position beyond the buffer, so
    // neither is touched.
    if (n > 0) std::memcpy(buffer, self->data_ + self->position_, n);
    self->position_ += static_cast<int64_t>(n);
    *got = static_cast<uint32_t>(n);
    // The position has moved by the true count; only the report is falsified. A full read of 10
    // with reportExtra 2 reports 12. Taking off reportFewer is clamped at zero: 3 bytes delivered
    // with reportFewer 5 report 0, not a wrapped number.
    if (n == static_cast<uint64_t>(count)) *got += self->faults_.reportExtra;
    *got -= std::min(*got, self->faults_.reportFewer);
    return 0;
}

int32_t MemoryFile::Seek(HostStream *stream, uint16_t origin, int32_t offset) {
    MemoryFile *self = Of(stream);
    if (self->onCall) self->onCall();
    if (++self->seeks_ == self->faults_.failSeek) return self->faults_.failResult;
    if (self->faults_.seeksIgnored) return 0;
    // An unknown origin leaves the target at -1 and so fails like a position out of range. The sum
    // is made in 64 bits, so moving 100 forward from 2147483640 is refused instead of overflowing,
    // and the old position stays.
    int64_t target = -1;
    if (origin == 0) target = offset;
    if (origin == 1) target = self->position_ + offset;
    if (target < 0 || target > static_cast<int64_t>(kLargestLength)) return -1;
    self->position_ = target;
    return 0;
}

int32_t MemoryFile::Tell(HostStream *stream, uint32_t *position) {
    MemoryFile *self = Of(stream);
    Require(position != nullptr, "file tell without a position");
    if (self->onCall) self->onCall();
    // The skewed position is cut to 32 bits: position 0 with a skew of -1 is told as 0xFFFFFFFF.
    if (++self->tells_ == self->faults_.failTell) return self->faults_.failResult;
    *position = static_cast<uint32_t>(self->position_ + self->faults_.tellSkew);
    return 0;
}

int32_t MemoryFile::Request(HostStream **result, uint32_t code, void *block, uint32_t one) {
    MemoryFile *self = requestFile;
    Require(self != nullptr && requestFactory != nullptr, "request without a file stream");
    ++self->requests_;
    Require(self->requests_ == 1 || !self->oneRequest, "a second request for the decoded stream");
    Require(code == STREAM_REQUEST_DECODED && one == 1 && result != nullptr && block != nullptr,
            "request arguments other than 19, a block and 1");
    auto *open = static_cast<StreamOpenBlock *>(block);
    Require(open->source != nullptr, "request 19 without a source");
    const uint32_t words[5] = {0, 1, 0, 0, 0};
    Require(std::memcmp(open->words, words, sizeof words) == 0, "request block words");
    // The source copies the slots it does not replace from the file stream.
    for (int slot : {2, 5, 6, 7, 8, 9, 10, 11}) {
        // Each UnusedSlot instance is a separate function, so comparing addresses also reveals
        // slots copied to the wrong index.
        Require(open->source->slots[slot] == self->shell_.host.slots[slot],
                "the chunk stream's slot differs from the file stream's");
    }
    // A routine copied from the file stream would take the chunk stream for a MemoryFile's Shell
    // and read its self pointer from unrelated memory.
    for (int slot : {0, 1, 3, 4}) {
        Require(open->source->slots[slot] != nullptr &&
                    open->source->slots[slot] != self->shell_.host.slots[slot],
                "the chunk stream lacks one of its own routines");
    }
    return requestFactory->Grant(open->source, result);
}

// ---------------------------------------------------------------------------
// DecodedStream

DecodedStream::DecodedStream(HostStream *source, InflateSettings settings, Choices *choices)
    : source_(source), settings_(std::move(settings)), choices_(choices) {
    std::memset(&shell_, 0, sizeof shell_);
    shell_.host.slots[HOST_STREAM_CLOSE] = AsGeneric(&DecodedStream::Close);
    shell_.host.slots[HOST_STREAM_READ] = AsGeneric(&DecodedStream::Read);
    shell_.host.slots[HOST_STREAM_SEEK] = AsGeneric(&DecodedStream::Seek);
    shell_.host.slots[HOST_STREAM_TELL] = AsGeneric(&DecodedStream::Tell);
    shell_.self = this;
    // ReadSource indexes this list with Below(size), which gives 0 for an empty list, so there
    // must be at least one entry.
    if (settings_.pieceSizes.empty()) settings_.pieceSizes.push_back(4096);
    zlibReady_ = inflateInit(&zlib_) == Z_OK;
    // Without a working inflater Produce does nothing, and a read that asks for bytes fails with
    // none delivered.
    finished_ = !zlibReady_;
}

DecodedStream::~DecodedStream() {
    if (zlibReady_) inflateEnd(&zlib_);
}

int32_t DecodedStream::Close(HostStream *stream) {
    DecodedStream *self = Of(stream);
    Require(self->closes_ == 0, "the decoded stream was closed twice");
    // Closing only marks the object, which stays alive so that any later call on it is caught.
    ++self->closes_;
    // A host may close its source with it; the chunk stream releases nothing.
    auto close = reinterpret_cast<StreamCloseFn>(self->source_->slots[HOST_STREAM_CLOSE]);
    Require(close(self->source_) == 0, "the chunk stream's close did not return 0");
    return 0;
}

int32_t DecodedStream::Read(HostStream *stream, void *buffer, int32_t count, uint32_t *got) {
    DecodedStream *self = Of(stream);
    Require(self->closes_ == 0, "read of a closed decoded stream");
    Require(got != nullptr, "decoded read without a count");
    *got = 0;
    if (self->onCall) self->onCall();
    if (++self->reads_ == self->settings_.faults.failRead) return self->settings_.faults.failResult;
    if (count <= 0) return 0;
    const uint64_t wanted =
        std::min<uint64_t>(static_cast<uint64_t>(count), self->settings_.faults.readLimit);
    const uint64_t needed = self->position_ + wanted;
    // The position is unchanged and no source byte is read. Because needed is at most the cap from
    // here on, Produce cannot grow its buffer beyond it.
    if (needed > self->settings_.cap) return -1;  // never inflated, however small the file
    self->Produce(needed);
    const uint64_t have = self->produced_.size();
    const uint64_t n = self->position_ < have ? std::min(wanted, have - self->position_) : 0;
    if (n > 0) std::memcpy(buffer, self->produced_.data() + self->position_, n);
    self->position_ += n;
    *got = static_cast<uint32_t>(n);
    if (n == static_cast<uint64_t>(count)) *got += self->settings_.faults.reportExtra;
    *got -= std::min(*got, self->settings_.faults.reportFewer);
    // Unlike the file stream, running out of data is a failure here, though the bytes that exist
    // are still delivered: 100 asked with 60 left gives 60 and -1. A read shortened by readLimit
    // returns 0.
    return n == static_cast<uint64_t>(count) || wanted < static_cast<uint64_t>(count) ? 0 : -1;
}

int32_t DecodedStream::Seek(HostStream *stream, uint16_t origin, int32_t offset) {
    DecodedStream *self = Of(stream);
    Require(self->closes_ == 0, "seek of a closed decoded stream");
    Require(origin == 0, "the decoded stream was sought from another origin than the start");
    if (self->onCall) self->onCall();
    if (++self->seeks_ == self->settings_.faults.failSeek) return self->settings_.faults.failResult;
    if (self->settings_.faults.seeksIgnored) return 0;
    // No bound is checked here; an offset of -1 becomes 4294967295, and with the default cap a
    // later read there fails. Going back costs no new inflating, since all produced bytes are
    // kept.
    self->position_ = static_cast<uint32_t>(offset);  // an unsigned 32-bit position
    return 0;
}

int32_t DecodedStream::Tell(HostStream *stream, uint32_t *position) {
    DecodedStream *self = Of(stream);
    Require(self->closes_ == 0, "tell of a closed decoded stream");
    Require(position != nullptr, "decoded tell without a position");
    if (self->onCall) self->onCall();
    if (++self->tells_ == self->settings_.faults.failTell) return self->settings_.faults.failResult;
    *position = static_cast<uint32_t>(self->position_ + self->settings_.faults.tellSkew);
    return 0;
}

void DecodedStream::Produce(uint64_t needed) {
    while (!finished_ && produced_.size() < needed) {
        // Refilling overwrites the buffer next_in points into, so it must wait until zlib has used
        // up the input.
        if (zlib_.avail_in == 0 && !sourceEnded_) ReadSource();
        const size_t before = produced_.size();
        const size_t room = static_cast<size_t>(std::min<uint64_t>(needed - before, 1u << 16));
        produced_.resize(before + room);
        // Set anew in each round, because the resize may have moved the buffer. Whatever inflate
        // leaves unfilled is trimmed off again, so the size is always the count of real bytes.
        zlib_.next_out = produced_.data() + before;
        zlib_.avail_out = static_cast<uInt>(room);
        const int status = inflate(&zlib_, Z_NO_FLUSH);
        produced_.resize(before + room - zlib_.avail_out);
        // No output is not yet the end: zlib may have taken in just a header, or need more input.
        // Production stops only once the input is used up and the source has ended; otherwise the
        // loop refills and tries again.
        const bool progress = produced_.size() > before;
        if (status == Z_STREAM_END) {
            finished_ = true;
        } else if (status == Z_BUF_ERROR || (status == Z_OK && !progress)) {
            finished_ = zlib_.avail_in == 0 && sourceEnded_;  // cut short
        } else if (status != Z_OK) {
            finished_ = true;  // damaged data: what came before stays readable
        }
    }
}

int32_t DecodedStream::SourceRead(void *buffer, int32_t count, uint32_t *got) {
    auto read = reinterpret_cast<StreamReadFn>(source_->slots[HOST_STREAM_READ]);
    *got = 0;
    const int32_t result = read(source_, buffer, count, got);
    // Callers size their buffers for count, so a larger report would make them read past the end.
    // A negative count allows no bytes at all.
    Require(*got <= static_cast<uint32_t>(std::max(count, 0)),
            "the chunk stream reported more bytes than asked for");
    return result;
}

int32_t DecodedStream::SourceSeek(uint16_t origin, int32_t offset) {
    auto seek = reinterpret_cast<StreamSeekFn>(source_->slots[HOST_STREAM_SEEK]);
    return seek(source_, origin, offset);
}

int32_t DecodedStream::SourceTell(uint32_t *position) {
    auto tell = reinterpret_cast<StreamTellFn>(source_->slots[HOST_STREAM_TELL]);
    return tell(source_, position);
}

// Bytes already consumed are compared with the first delivery, new ones only with the expected
// data. ReadSource must therefore call this before it appends the piece.
void DecodedStream::CheckSourceBytes(uint64_t at, const uint8_t *bytes, uint32_t count) {
    if (at + count <= consumed_.size() && !settings_.seeksMayFail) {
        Require(count == 0 || std::memcmp(consumed_.data() + at, bytes, count) == 0,
                "the chunk stream gave other bytes at the same position");
    }
    if (settings_.expected) {
        const std::vector<uint8_t> &expected = *settings_.expected;
        Require(at + count <= expected.size() &&
                    (count == 0 || std::memcmp(expected.data() + at, bytes, count) == 0),
                "the chunk stream's bytes differ from the file's IDAT data");
    }
}

void DecodedStream::ReadSource() {
    const auto &sizes = settings_.pieceSizes;
    const uint32_t size = sizes[choices_->Below(static_cast<uint32_t>(sizes.size()))];
    // At least one byte, so that a piece size of 0 still passes a valid pointer. Such a read
    // delivers nothing and ends the source.
    input_.resize(std::max<uint32_t>(size, 1));
    const uint64_t at = consumed_.size();
    uint32_t got = 0;
    const int32_t result = SourceRead(input_.data(), static_cast<int32_t>(size), &got);
    CheckSourceBytes(at, input_.data(), got);
    if (settings_.expected) {
        const uint64_t total = settings_.expected->size();
        // With 5000 expected bytes and pieces of 4096, the first read must succeed in full, and
        // the second must fail after delivering exactly 904.
        if (result == 0) {
            Require(got == size, "a chunk stream read succeeded with fewer bytes than asked");
        } else {
            Require(at + got == total, "the chunk stream failed before the end of the IDAT data");
        }
    }
    consumed_.insert(consumed_.end(), input_.data(), input_.data() + got);
    zlib_.next_in = input_.data();
    zlib_.avail_in = got;
    if (result != 0 || got == 0) {
        sourceEnded_ = true;
    } else if (settings_.probeSource && choices_->OneIn(3)) {
        ProbeSource();
    }
}

// Runs one of six probes at random, then puts the source back. With expected data each answer is
// enforced; without it the file stream may be failing, so most failures are tolerated. Re-read
// bytes go to a separate buffer, because zlib has not yet taken the piece in input_.
void DecodedStream::ProbeSource() {
    const bool strict = settings_.expected.has_value();
    const uint64_t here = consumed_.size();
    const uint64_t total = strict ? settings_.expected->size() : 0;
    std::vector<uint8_t> buffer;
    auto readAndCheck = [&](uint64_t at, uint32_t count) {
        // The budget is charged for what is asked; once it is spent, the re-reads shrink to zero
        // bytes while the seeks go on.
        count = static_cast<uint32_t>(std::min<uint64_t>(count, rereadBudget_));
        rereadBudget_ -= count;
        buffer.assign(std::max<uint32_t>(count, 1), 0);
        uint32_t got = 0;
        const int32_t result = SourceRead(buffer.data(), static_cast<int32_t>(count), &got);
        if (result == 0 && got == count) CheckSourceBytes(at, buffer.data(), got);
        if (strict) Require(result == 0 && got == count, "a chunk stream re-read failed");
    };
    switch (choices_->Below(6)) {
        case 0: {  // tell
            uint32_t position = 0xFFFFFFFF;
            const int32_t result = SourceTell(&position);
            if (strict) Require(result == 0 && position == here, "chunk stream tell");
            break;
        }
        case 1: {  // back by a few bytes, from the current position, and read them again
            // Nothing lies behind the start, and the step below is at least 1.
            if (here == 0) break;
            const auto back =
                1 + choices_->Below(static_cast<uint32_t>(std::min<uint64_t>(here, 4096)));
            const int32_t result = SourceSeek(1, -static_cast<int32_t>(back));
            if (strict) Require(result == 0, "a backward chunk stream seek failed");
            if (result == 0) readAndCheck(here - back, back);
            break;
        }
        case 2: {  // from the start to an earlier position, and read on from there
            const auto to = static_cast<uint32_t>(choices_->Next() % (here + 1));
            const int32_t result = SourceSeek(0, static_cast<int32_t>(to));
            if (strict) Require(result == 0, "a chunk stream seek from the start failed");
            if (result == 0) {
                readAndCheck(to, static_cast<uint32_t>(std::min<uint64_t>(here - to, 4096)));
            }
            break;
        }
        case 3: {  // forward, perhaps beyond the end of the image data
            const auto ahead = 1 + choices_->Below(4096 + 16);
            const int32_t result = SourceSeek(1, static_cast<int32_t>(ahead));
            // With 4096 consumed of 5000, a step of 900 lands on 4996 and the last 4 bytes are
            // read; a step of 1000 must fail. If the file is cut short, the last chunk declares
            // more data than exists, so a seek beyond it may succeed and is not judged.
            if (strict && here + ahead <= total) {
                Require(result == 0, "a forward chunk stream seek within the data failed");
                const auto count =
                    static_cast<uint32_t>(std::min<uint64_t>(total - here - ahead, 8));
                readAndCheck(here + ahead, count);
            } else if (strict && !settings_.expectedCutShort) {
                Require(result != 0, "a chunk stream seek beyond the data succeeded");
            }
            break;
        }
        case 4: {  // an origin the chunk stream does not know: nothing happens
            Require(SourceSeek(2, static_cast<int32_t>(choices_->Next())) == 0,
                    "a chunk stream seek from origin 2 did not return 0");
            // A start value that is no plausible position, so a tell that writes nothing cannot
            // pass for a right answer.
            uint32_t position = 0xFFFFFFFF;
            SourceTell(&position);
            if (strict) Require(position == here, "a seek from origin 2 moved the chunk stream");
            break;
        }
        default: {  // reads of nothing
            uint8_t byte = 0;
            uint32_t got = 7;
            const int32_t count = -static_cast<int32_t>(choices_->Below(3));
            Require(SourceRead(&byte, count, &got) == 0 && got == 0,
                    "a chunk stream read of no bytes");
            break;
        }
    }
    // Back to where the inflater stands.
    const int32_t result = SourceSeek(0, static_cast<int32_t>(here));
    uint32_t position = 0xFFFFFFFF;
    const int32_t told = SourceTell(&position);
    // The next ReadSource takes the source to stand at the end of consumed_. If a faulty file
    // stream prevents that, later bytes would be logged at the wrong position, so reading ends
    // there and only the input already held is inflated.
    if (strict) {
        Require(result == 0 && told == 0 && position == here, "chunk stream seek back");
    } else if (result != 0 || position != here) {
        sourceEnded_ = true;  // a failing file stream: stop reading the source
    }
}

}  // namespace pngfuzz
