// libFuzzer target for the reference host's streams: its file stream, and
// the inflate stream that request 19 returns, under sequences of seeks,
// reads and tells, checked against the file's bytes and a plain inflate of
// the whole compressed data.
//
// The first eight bytes of the input choose what happens; the rest is either
// the compressed data itself, or data that the target compresses (repeated,
// so that it inflates to megabytes) and then perhaps cuts short or damages.
//
// Checked:
//  - the file stream delivers the file's bytes at every position, reports
//    its position, refuses seeks outside 0 to 2^31 - 1 and reads past the
//    end deliver nothing;
//  - the inflate stream delivers exactly the bytes a plain inflate yields:
//    every read within them succeeds in full, a read across a clean end is
//    short and succeeds, a read across damage or a cut delivers no more than
//    the plain inflate yielded and fails; no byte is made up;
//  - it holds no more cursors and no more checkpoint memory than its options
//    allow.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inflate/inflate_stream.h"
#include "module/file_stream.h"
#include "parallel_inflate/parallel_cursor.h"

namespace {

using pngfilter::host::FileStream;
using pngfilter::host::InflateOptions;
using pngfilter::host::InflateReport;
using pngfilter::host::InflateStream;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void Violation(const char *what) {
    std::fprintf(stderr, "host streams fuzz: %s\n", what);
    std::abort();
}
void Require(bool holds, const char *what) {
    if (!holds) Violation(what);
}

class Choices {
public:
    explicit Choices(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint64_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
    template <typename T, size_t N>
    T Pick(const T (&values)[N]) {
        return values[Below(N)];
    }

private:
    uint64_t state_;
};

constexpr uint64_t kReferenceCap = 32u << 20;  // decoded bytes the plain inflate makes at most
constexpr uint64_t kFarthest = 1u << 20;       // positions the reads go to at most
constexpr uint64_t kPlainBytes = 1u << 20;     // data the target compresses, at most

// The plain inflate: everything zlib yields from the whole data at once.
struct Reference {
    Bytes bytes;
    bool cleanEnd = false;  // the compressed stream ended properly
    bool capped = false;    // stopped at kReferenceCap: nothing is known beyond
};

Reference InflateWhole(const Bytes &compressed) {
    Reference ref;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) Violation("zlib");
    z.next_in = const_cast<Bytef *>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    ref.bytes.resize(
        std::min<uint64_t>(kReferenceCap, std::max<uint64_t>(compressed.size() * 4, 1u << 16)));
    for (;;) {
        z.next_out = ref.bytes.data() + z.total_out;
        z.avail_out = static_cast<uInt>(ref.bytes.size() - z.total_out);
        const int status = inflate(&z, Z_FINISH);
        if (status == Z_STREAM_END) {
            ref.cleanEnd = true;
            break;
        }
        if (z.avail_out == 0) {
            if (ref.bytes.size() >= kReferenceCap) {
                ref.capped = true;
                break;
            }
            ref.bytes.resize(std::min<uint64_t>(kReferenceCap, ref.bytes.size() * 2));
            continue;
        }
        break;  // damaged, or the data ends before the stream does
    }
    ref.bytes.resize(z.total_out);
    inflateEnd(&z);
    return ref;
}

// The compressed data and the file that holds it, from the input.
Bytes CompressedData(Choices &c, const uint8_t *payload, size_t size) {
    if (c.Below(4) == 0) return Bytes(payload, payload + size);  // as the fuzzer made it
    Bytes plain;
    const uint64_t times = 1 + c.Below(c.Below(2) ? 4 : 1024);
    while (plain.size() < kPlainBytes && times * size > plain.size()) {
        plain.insert(plain.end(), payload, payload + size);
        if (size == 0) break;
    }
    uLongf length = compressBound(static_cast<uLong>(plain.size()));
    Bytes compressed(length);
    compress2(compressed.data(), &length, plain.data(), static_cast<uLong>(plain.size()),
              static_cast<int>(c.Below(10)));
    compressed.resize(length);
    switch (c.Below(4)) {
        case 0: compressed.resize(c.Below(compressed.size() + 1)); break;  // cut short
        case 1:
            if (!compressed.empty()) {
                compressed[c.Below(compressed.size())] ^= static_cast<uint8_t>(1 + c.Below(255));
            }
            break;
        default: break;
    }
    return compressed;
}

// A file in memory that FileStream opens by its path.
class MemoryFileDescriptor {
public:
    explicit MemoryFileDescriptor(const Bytes &bytes) {
        fd_ = memfd_create("host-streams-fuzz", MFD_CLOEXEC);
        Require(fd_ >= 0, "memfd_create");
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            Require(n > 0, "write");
            done += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFileDescriptor() { close(fd_); }
    const std::string &path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

struct Slots {
    explicit Slots(HostStream *stream) : stream(stream) {}
    int32_t Read(void *buffer, int32_t count, uint32_t *got) {
        return reinterpret_cast<StreamReadFn>(stream->slots[HOST_STREAM_READ])(stream, buffer,
                                                                               count, got);
    }
    int32_t Seek(uint16_t origin, int32_t offset) {
        return reinterpret_cast<StreamSeekFn>(stream->slots[HOST_STREAM_SEEK])(stream, origin,
                                                                               offset);
    }
    uint32_t Tell() {
        uint32_t position = 0xDEADBEEF;
        Require(
            reinterpret_cast<StreamTellFn>(stream->slots[HOST_STREAM_TELL])(stream, &position) == 0,
            "a tell failed");
        return position;
    }
    HostStream *stream;
};

// The file stream against the bytes of its file.
void CheckFileStream(Choices &c, const Bytes &file, const std::string &path) {
    constexpr size_t kBuffers[] = {1, 2, 7, 64, 4096, 65536};
    const std::unique_ptr<FileStream> stream = FileStream::Open(path, c.Pick(kBuffers));
    Slots s(stream->Handle());
    int64_t position = 0;
    Bytes buffer;
    for (int op = 0; op < 64; ++op) {
        switch (c.Below(3)) {
            case 0: {
                const uint16_t origin = static_cast<uint16_t>(c.Below(3));
                int64_t offset =
                    static_cast<int64_t>(c.Below(file.size() + 16)) -
                    (origin == 1 ? static_cast<int64_t>(c.Below(file.size() + 16)) : 0);
                if (c.Below(16) == 0) offset = static_cast<int32_t>(c.Next());
                const int64_t target = origin == 0 ? offset : position + offset;
                const bool ok = origin < 2 && target >= 0 && target <= INT32_MAX;
                const int32_t result = s.Seek(origin, static_cast<int32_t>(offset));
                Require((result == 0) == ok, "file stream seek result");
                if (ok) position = target;
                break;
            }
            case 1: {
                const int32_t count = static_cast<int32_t>(c.Below(c.Below(4) ? 300 : 70000)) -
                                      (c.Below(16) == 0 ? 5 : 0);
                buffer.assign(static_cast<size_t>(std::max(count, 1)), 0xEE);
                uint32_t got = 12345;
                const int32_t result = s.Read(buffer.data(), count, &got);
                const int64_t available =
                    std::max<int64_t>(0, static_cast<int64_t>(file.size()) - position);
                const int64_t expected = count <= 0 ? 0 : std::min<int64_t>(count, available);
                Require(result == 0 && got == static_cast<uint64_t>(expected),
                        "file stream read count");
                Require(got == 0 || std::memcmp(buffer.data(), file.data() + position, got) == 0,
                        "file stream bytes differ from the file");
                position += got;
                break;
            }
            default:
                Require(s.Tell() == static_cast<uint64_t>(position), "file stream tell");
                break;
        }
    }
}

// The inflate stream over the file stream, against the plain inflate.
void CheckInflateStream(Choices &c, const Reference &ref, const std::string &path) {
    constexpr size_t kBuffers[] = {1, 13, 4096, 65536};
    const std::unique_ptr<FileStream> file = FileStream::Open(path, c.Pick(kBuffers));
    InflateOptions options;
    const uint64_t inflater = c.Below(3);
#ifdef PNGFILTER_HAVE_ISAL
    // ISA-L, where it is built in, must yield zlib's bytes and failures up to
    // where zlib finds damage. It accepts some malformed Huffman code sets
    // that zlib refuses, so past that point it may deliver bytes until its
    // own checks (the Adler-32 at the latest) fail.
    if (inflater == 1) options.inflater = InflateOptions::Inflater::kIsal;
#endif
    // The parallel inflater yields exactly zlib's bytes and failures.
    if (inflater == 2) options.inflater = InflateOptions::Inflater::kParallel;
    options.maxCursors = 1 + c.Below(8);
    // Threads change only who inflates, never the bytes or failures.
    constexpr uint32_t kThreads[] = {0, 1, 2, 4};
    options.threads = c.Pick(kThreads);
    // One or two parallel workers find what four find, with less work ahead.
    pngfilter::host::SetParallelThreads(1 + static_cast<unsigned>(c.Below(2)));
    options.workAhead = c.Below(4) != 0;
    constexpr uint64_t kIntervals[] = {0, 4096, 65536, 1u << 20, 4u << 20};
    constexpr size_t kBudgets[] = {0, 1024, 64u << 10, 1u << 20, 4u << 20};
    options.checkpointInterval = c.Pick(kIntervals);
    options.checkpointBudget = c.Pick(kBudgets);
    auto report = std::make_shared<InflateReport>();
    InflateStream *stream = InflateStream::Create(file->Handle(), options, report);
    Slots s(stream->Handle());

    const bool verbose = std::getenv("HOSTFUZZ_VERBOSE") != nullptr;
    if (verbose) {
        std::fprintf(stderr, "cursors %u, threads %u, checkpoints every %llu within %zu bytes\n",
                     options.maxCursors, options.threads,
                     static_cast<unsigned long long>(options.checkpointInterval),
                     options.checkpointBudget);
    }
    const uint64_t known = ref.bytes.size();
    const uint64_t reach = std::min<uint64_t>(known + 64, kFarthest);
    uint64_t position = 0;
    std::vector<uint64_t> told = {0};
    Bytes buffer;
    // Rewinds without checkpoints inflate the data again each time, and each
    // new parallel cursor has its workers decode several spans ahead (up to
    // megabytes each on data that compresses well); budgets keep one input's
    // work within the fuzzer's time limit under the sanitizers. A parallel
    // cursor over the 1 MiB the reads reach costs about 0.15 s there on one
    // core (its workers' decode, instrumented, and libFuzzer's callbacks),
    // 10 to 20 times zlib's: one new cursor per input, so that an input takes
    // at most about a third of the limit on a slow machine.
    constexpr uint64_t kInflateBudget = 24u << 20;
    constexpr uint32_t kParallelRestarts = 1;
    const auto withinBudget = [&] {
        if (report->bytesInflated >= kInflateBudget) return false;
        return options.inflater != InflateOptions::Inflater::kParallel ||
               report->rewinds + report->clones < kParallelRestarts;
    };
    for (int op = 0; op < 100 && withinBudget(); ++op) {
        switch (c.Below(6)) {
            case 0:
            case 1: {  // from the start: anywhere, near here, or a place told before
                uint64_t target = c.Below(reach + 1);
                if (c.Below(3) == 0) target = told[c.Below(told.size())];
                if (c.Below(3) == 0) {
                    target = std::min<uint64_t>(reach, position + c.Below(300)) - c.Below(200);
                    target = std::min(target, reach);
                }
                Require(s.Seek(0, static_cast<int32_t>(static_cast<uint32_t>(target))) == 0,
                        "inflate stream seek from the start");
                position = target;
                break;
            }
            case 2: {  // from here
                const int64_t offset = static_cast<int64_t>(c.Below(600)) - 300;
                const int64_t target = static_cast<int64_t>(position) + offset;
                const int32_t result = s.Seek(1, static_cast<int32_t>(offset));
                Require((result == 0) == (target >= 0), "inflate stream seek from here");
                if (target >= 0) position = static_cast<uint64_t>(target);
                break;
            }
            case 3: {
                const uint32_t at = s.Tell();
                Require(at == position, "inflate stream tell");
                told.push_back(at);
                break;
            }
            default: {
                const auto count = static_cast<int32_t>(1 + c.Below(c.Below(3) ? 512 : 65536));
                buffer.assign(static_cast<size_t>(count), 0xEE);
                uint32_t got = 12345;
                const int32_t result = s.Read(buffer.data(), count, &got);
                Require(got <= static_cast<uint32_t>(count), "inflate stream got more than asked");
                const uint64_t end = position + static_cast<uint64_t>(count);
                if (verbose) {
                    std::fprintf(stderr, "read %d at %llu -> %d, %u bytes (known %llu%s%s)\n",
                                 count, static_cast<unsigned long long>(position), result, got,
                                 static_cast<unsigned long long>(known),
                                 ref.cleanEnd ? ", clean end" : "", ref.capped ? ", capped" : "");
                }
                if (ref.capped && end > known) {
                    position += got;  // beyond what the plain inflate knows
                    break;
                }
                const bool lenient =
                    options.inflater == InflateOptions::Inflater::kIsal && !ref.cleanEnd;
                const uint32_t checked = !lenient
                                             ? got
                                             : static_cast<uint32_t>(std::min<uint64_t>(
                                                   got, known > position ? known - position : 0));
                Require(lenient || got == 0 || position + got <= known,
                        "the inflate stream made up bytes past the end");
                Require(checked == 0 ||
                            std::memcmp(buffer.data(), ref.bytes.data() + position, checked) == 0,
                        "inflate stream bytes differ from a plain inflate");
                if (end <= known) {
                    Require(result == 0 && got == static_cast<uint32_t>(count),
                            "a read within the inflated data did not deliver it all");
                } else if (ref.cleanEnd) {
                    Require(result == 0 && position + got == std::max(known, position),
                            "a read across the end of the data");
                } else {
                    Require(lenient || result != 0, "a read across damaged or cut data succeeded");
                }
                position += got;
                break;
            }
        }
    }
    if (verbose) {
        std::fprintf(stderr, "inflated %llu bytes, %u rewinds, %u clones, %u restores\n",
                     static_cast<unsigned long long>(report->bytesInflated), report->rewinds,
                     report->clones, report->restores);
    }
    Require(report->peakCursors <= options.maxCursors, "more cursors than allowed");
    Require(report->peakCheckpointMemory <= options.checkpointBudget,
            "checkpoints beyond their budget");
    Require(s.Tell() == position, "inflate stream tell at the end");
    reinterpret_cast<StreamCloseFn>(s.stream->slots[HOST_STREAM_CLOSE])(s.stream);
    Require(report->closed, "the inflate stream did not note its close");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    uint64_t seed = 0;
    for (size_t i = 0; i < 8; ++i) seed = seed << 8 | data[i];
    Choices c(seed);
    const Bytes compressed = CompressedData(c, data + 8, size - 8);
    const Reference ref = InflateWhole(compressed);
    const MemoryFileDescriptor file(compressed);
    CheckFileStream(c, compressed, file.path());
    CheckInflateStream(c, ref, file.path());
    return 0;
}
