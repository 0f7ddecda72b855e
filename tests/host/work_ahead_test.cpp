// The decoded stream working ahead on a second thread: random sequences of
// reads, seeks and tells, mostly forward as the filter reads, on clean,
// damaged and cut-short zlib streams, each read checked against a
// whole-buffer inflate of the same data; and the source stream's routines
// called on the reading thread only.
#include "inflate/work_ahead.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "inflate/compressed_source.h"
#include "inflate_reference.h"
#include "module/stream_object.h"

namespace hosttest {
namespace {

using pngfilter::host::HandleStreamRequest;
using pngfilter::host::InflateOptions;
using pngfilter::host::RequestContext;

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;

// A HostStream whose slots check the calling thread, then call those of the
// stream it wraps. The wrapper must stay the first member.
struct ThreadCheckedStream {
    HostStream stream{};
    HostStream *inner = nullptr;
    std::thread::id owner = std::this_thread::get_id();
    std::atomic<uint32_t> calls{0};
    std::atomic<uint32_t> elsewhere{0};

    explicit ThreadCheckedStream(HostStream *wrapped) : inner(wrapped) {
        stream = *wrapped;
        stream.slots[HOST_STREAM_READ] = reinterpret_cast<GenericRoutine>(&ReadSlot);
        stream.slots[HOST_STREAM_SEEK] = reinterpret_cast<GenericRoutine>(&SeekSlot);
        stream.slots[HOST_STREAM_TELL] = reinterpret_cast<GenericRoutine>(&TellSlot);
    }

    static ThreadCheckedStream *Of(HostStream *stream) {
        return reinterpret_cast<ThreadCheckedStream *>(stream);
    }
    void Check() {
        ++calls;
        if (std::this_thread::get_id() != owner) ++elsewhere;
    }
    static int32_t ReadSlot(HostStream *s, void *buffer, int32_t count, uint32_t *got) {
        ThreadCheckedStream *self = Of(s);
        self->Check();
        auto read = reinterpret_cast<StreamReadFn>(self->inner->slots[HOST_STREAM_READ]);
        return read(self->inner, buffer, count, got);
    }
    static int32_t SeekSlot(HostStream *s, uint16_t origin, int32_t offset) {
        ThreadCheckedStream *self = Of(s);
        self->Check();
        auto seek = reinterpret_cast<StreamSeekFn>(self->inner->slots[HOST_STREAM_SEEK]);
        return seek(self->inner, origin, offset);
    }
    static int32_t TellSlot(HostStream *s, uint32_t *position) {
        ThreadCheckedStream *self = Of(s);
        self->Check();
        auto tell = reinterpret_cast<StreamTellFn>(self->inner->slots[HOST_STREAM_TELL]);
        return tell(self->inner, position);
    }
};
static_assert(offsetof(ThreadCheckedStream, stream) == 0);

// A Service (inflate_reference.h) whose decoded stream reads its source
// through a ThreadCheckedStream.
struct CheckedService {
    CheckedService(Bytes compressed, const InflateOptions &options)
        : source(std::move(compressed)), checked(source.Handle()) {
        RequestContext context(options);
        report = context.Report();
        StreamOpenBlock block{&checked.stream, {0, 1, 0, 0, 0}};
        EXPECT_EQ(HandleStreamRequest(&stream, STREAM_REQUEST_DECODED, &block, 1), 0);
    }
    ~CheckedService() { Close(); }
    void Close() {
        if (stream != nullptr) StreamClose(stream);
        stream = nullptr;
    }

    ChunkLikeSource source;
    ThreadCheckedStream checked;
    HostStream *stream = nullptr;
    std::shared_ptr<pngfilter::host::InflateReport> report;
};

// Reads count bytes at position and checks them as CheckRead does.
bool Check(CheckedService &service, const Reference &reference, uint64_t position, int32_t count,
           uint64_t *endsAt = nullptr) {
    EXPECT_EQ(StreamSeek(service.stream, 0, static_cast<int32_t>(static_cast<uint32_t>(position))),
              0);
    ReadOutcome got = StreamRead(service.stream, count);
    if (endsAt != nullptr) *endsAt = position + got.bytes.size();
    return CheckOutcome(got, reference, position, count);
}

InflateOptions AheadOptions(InflateOptions::Inflater inflater, size_t ring, uint64_t after) {
    InflateOptions options;
    options.inflater = inflater;
    options.workAhead = true;
    options.threads = 2;  // a worker whatever the cores and the reader's pace
    options.workAheadBytes = ring;
    options.workAheadAfter = after;
    options.workAheadOnStored = true;
    return options;
}

std::vector<InflateOptions::Inflater> Inflaters() {
    std::vector<InflateOptions::Inflater> all{InflateOptions::Inflater::kZlib};
#if defined(PNGFILTER_HAVE_ISAL)
    all.push_back(InflateOptions::Inflater::kIsal);
#endif
    return all;
}

const char *NameOf(InflateOptions::Inflater inflater) {
    return inflater == InflateOptions::Inflater::kZlib ? "zlib" : "isal";
}

// The streams the sequences run on: clean, with a byte spoiled, cut short.
struct Case {
    std::string name;
    Bytes compressed;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const Bytes image = MakeContent(Content::kImageLike, 3 * MiB + 12345, 7);
    const Bytes noise = MakeContent(Content::kNoise, 1 * MiB + 777, 8);
    const Bytes runs = MakeContent(Content::kRuns, 6 * MiB, 9);
    cases.push_back({"image level 6", Deflate(image, 6, Z_DEFAULT_STRATEGY)});
    cases.push_back({"noise stored", Deflate(noise, 0, Z_DEFAULT_STRATEGY)});
    cases.push_back({"runs rle", Deflate(runs, 9, Z_RLE)});
    Bytes damaged = Deflate(image, 6, Z_DEFAULT_STRATEGY);
    damaged[damaged.size() / 2] ^= 0x55;
    cases.push_back({"image damaged halfway", damaged});
    Bytes late = Deflate(image, 1, Z_FILTERED);
    late[late.size() - 2] ^= 0x01;  // the check value
    cases.push_back({"image with a wrong check value", late});
    Bytes cut = Deflate(image, 6, Z_DEFAULT_STRATEGY);
    cut.resize(cut.size() * 2 / 3);
    cases.push_back({"image cut short", cut});
    Bytes cutNoise = Deflate(noise, 0, Z_DEFAULT_STRATEGY);
    cutNoise.resize(cutNoise.size() - 1000);
    cases.push_back({"stored cut short", cutNoise});
    return cases;
}

// Rows read in order to the end, as the filter reads a plain image.
TEST(WorkAhead, RowsInOrderMatchAWholeInflate) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        Reference reference = WholeInflate(c.compressed);
        for (InflateOptions::Inflater inflater : Inflaters()) {
            SCOPED_TRACE(NameOf(inflater));
            for (size_t ring : {size_t{256} * KiB, size_t{4} * MiB}) {
                SCOPED_TRACE("ring " + std::to_string(ring));
                CheckedService service(c.compressed, AheadOptions(inflater, ring, 64 * KiB));
                const uint64_t row = 12001;
                const uint64_t total = reference.bytes.size() + 3 * row;
                for (uint64_t at = 0; at < total; at += row) {
                    ASSERT_TRUE(Check(service, reference, at, static_cast<int32_t>(row)));
                }
                EXPECT_GE(service.report->aheadStarts, 1u);
                EXPECT_LE(service.report->aheadMemory, ring + 5 * 256 * KiB);
                service.Close();
                EXPECT_TRUE(service.report->closed);
                EXPECT_GT(service.checked.calls.load(), 0u);
                EXPECT_EQ(service.checked.elsewhere.load(), 0u);
            }
        }
    }
}

// Mostly forward, as the filter reads, with every other kind of access
// mixed in: rows skipped, backward seeks near and far, tells, reads larger
// than the ring, reads across the end.
TEST(WorkAhead, RandomSequencesMatchAWholeInflate) {
    uint32_t seed = 1;
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        Reference reference = WholeInflate(c.compressed);
        const uint64_t size = reference.bytes.size();
        for (InflateOptions::Inflater inflater : Inflaters()) {
            SCOPED_TRACE(NameOf(inflater));
            for (int round = 0; round < 3; ++round) {
                std::mt19937 random(seed++);
                SCOPED_TRACE("seed " + std::to_string(seed - 1));
                const size_t ring = round == 0 ? 256 * KiB : round == 1 ? 1 * MiB : 4 * MiB;
                InflateOptions options = AheadOptions(inflater, ring, round * 100 * KiB);
                if (round == 2) {
                    options.maxCursors = 2;
                    options.checkpointInterval = 256 * KiB;
                    options.checkpointBudget = 512 * KiB;
                }
                CheckedService service(c.compressed, options);
                uint64_t at = 0;
                uint64_t stands = 0;  // where the last read left the stream
                for (int step = 0; step < 400; ++step) {
                    uint32_t pick = random() % 100;
                    int32_t count = static_cast<int32_t>(1 + random() % 30000);
                    if (pick < 2) {
                        count = static_cast<int32_t>(ring + random() % (2 * ring));
                    } else if (pick < 5) {
                        at = random() % (size + 1);  // anywhere
                    } else if (pick < 9) {
                        at -= std::min<uint64_t>(at, random() % (2 * ring));  // back
                    } else if (pick < 12) {
                        at += random() % (2 * ring);  // ahead
                    } else if (pick < 15) {
                        EXPECT_EQ(StreamTell(service.stream), static_cast<uint32_t>(stands));
                    } else if (pick < 16) {
                        at = size - std::min<uint64_t>(size, random() % 40000);  // near the end
                    }
                    ASSERT_TRUE(Check(service, reference, at, count, &stands)) << "step " << step;
                    at += static_cast<uint64_t>(count);
                    if (at > size + 100000) at = random() % (size + 1);
                }
                service.Close();
                EXPECT_EQ(service.checked.elsewhere.load(), 0u);
            }
        }
    }
}

// A source whose second read waits until the worker has made a given number
// of bytes: the host's thread is inside a read for the worker when the worker
// fills the ring.
class SourceHeldOnSecondRead final : public pngfilter::host::StreamObject {
public:
    SourceHeldOnSecondRead(size_t size, const std::atomic<uint64_t> &made, uint64_t until)
        : size_(size), made_(made), until_(until) {}

protected:
    int32_t Close() override { return 0; }
    int32_t Read(void *buffer, int32_t count, uint32_t *got) override {
        if (++reads_ == 2) {
            while (made_.load() < until_) std::this_thread::yield();
            // Time for the worker to publish its last piece and wait for room.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const size_t n = std::min(static_cast<size_t>(count), size_ - std::min(position_, size_));
        std::memset(buffer, 0, n);
        position_ += n;
        *got = static_cast<uint32_t>(n);
        return 0;
    }
    int32_t Seek(uint16_t origin, int32_t offset) override {
        if (origin != 0 || offset < 0) return -1;
        position_ = static_cast<size_t>(offset);
        return 0;
    }
    int32_t Tell(uint32_t *position) override {
        *position = static_cast<uint32_t>(position_);
        return 0;
    }

private:
    size_t size_;
    size_t position_ = 0;
    int reads_ = 0;
    const std::atomic<uint64_t> &made_;
    uint64_t until_;
};

// A read a whole ring ahead of the kept bytes, while the worker fills the
// ring during the host's read for it: the reader must drop what it has
// passed, or the worker waits for room and the reader for bytes, for ever.
TEST(WorkAhead, AReadARingAheadFreesTheRingFilledMeanwhile) {
    using pngfilter::host::WorkAhead;
    const size_t ring = WorkAhead::kSmallestRing;
    std::atomic<uint64_t> made{0};
    SourceHeldOnSecondRead file(4 * WorkAhead::kBlockBytes, made, ring);
    pngfilter::host::CompressedSource source(file.Handle());
    WorkAhead ahead(source, ring);

    // Decoded byte p is p % 251; the produce routine asks the feed for one
    // byte first, so that the host's thread reads for it.
    bool asked = false;
    ahead.Begin(0, 0, [&](uint8_t *out, size_t count, size_t *produced) {
        if (!asked) {
            uint8_t byte = 0;
            size_t got = 0;
            source.ReadAt(0, &byte, 1, &got);
            asked = true;
        }
        const uint64_t from = made.load();
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((from + i) % 251);
        *produced = count;
        made += count;
        return true;
    });

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!finished.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
            std::fprintf(stderr, "the read a ring ahead is still waiting after 60 s\n");
            std::abort();
        }
    });
    ASSERT_TRUE(ahead.Serves(ring));
    std::vector<uint8_t> out(1000);
    const size_t copied = ahead.Read(ring, out.data(), out.size());
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();

    ASSERT_EQ(copied, out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], static_cast<uint8_t>((ring + i) % 251)) << "byte " << i;
    }
    ahead.Stop(true);
}

// A stream closed while its worker is inflating ahead, waiting for room or
// for input: the close joins it, and nothing is read after the close.
TEST(WorkAhead, CloseStopsTheWorkerWhereverItIs) {
    const Bytes image = MakeContent(Content::kImageLike, 8 * MiB, 21);
    const Bytes compressed = Deflate(image, 6, Z_DEFAULT_STRATEGY);
    Reference reference = WholeInflate(compressed);
    for (InflateOptions::Inflater inflater : Inflaters()) {
        SCOPED_TRACE(NameOf(inflater));
        for (uint64_t rows : {1u, 5u, 40u, 300u}) {
            CheckedService service(compressed, AheadOptions(inflater, 256 * KiB, 0));
            for (uint64_t r = 0; r < rows; ++r) {
                ASSERT_TRUE(Check(service, reference, r * 10000, 10000));
            }
            service.Close();
            const uint32_t calls = service.checked.calls.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(service.checked.calls.load(), calls);
            EXPECT_EQ(service.checked.elsewhere.load(), 0u);
            EXPECT_EQ(service.report->aheadStarts, 1u);
        }
    }
}

// A read that fails working ahead reports why, as without.
TEST(WorkAhead, DamageIsReportedAsWithoutWorkingAhead) {
    const Bytes image = MakeContent(Content::kImageLike, 2 * MiB, 5);
    Bytes damaged = Deflate(image, 6, Z_DEFAULT_STRATEGY);
    damaged[damaged.size() / 3] ^= 0x20;
    Reference reference = WholeInflate(damaged);
    ASSERT_FALSE(reference.clean);
    for (InflateOptions::Inflater inflater : Inflaters()) {
        SCOPED_TRACE(NameOf(inflater));
        std::string failures[2];
        uint64_t last[2] = {0, 0};
        for (int ahead = 0; ahead < 2; ++ahead) {
            InflateOptions options = AheadOptions(inflater, 256 * KiB, 0);
            options.workAhead = ahead == 1;
            CheckedService service(damaged, options);
            uint64_t at = 0;
            while (at < reference.bytes.size() + 20000) {
                ASSERT_TRUE(Check(service, reference, at, 5000));
                at += 5000;
            }
            // Rows entirely before the damage read with no failure reported.
            last[ahead] = service.report->farthest;
            failures[ahead] = service.report->failure;
        }
        EXPECT_FALSE(failures[0].empty());
        EXPECT_EQ(failures[1], failures[0]);
        EXPECT_EQ(last[1], last[0]);
    }
}

// Nothing reaching the damage: working ahead may find it, but no read
// failed, and none is reported.
TEST(WorkAhead, DamageAheadOfTheReaderIsNotReported) {
    const Bytes image = MakeContent(Content::kImageLike, 2 * MiB, 6);
    Bytes damaged = Deflate(image, 6, Z_DEFAULT_STRATEGY);
    damaged[damaged.size() - 3] ^= 0x20;  // the check value
    Reference reference = WholeInflate(damaged);
    ASSERT_FALSE(reference.clean);
    for (InflateOptions::Inflater inflater : Inflaters()) {
        SCOPED_TRACE(NameOf(inflater));
        CheckedService service(damaged, AheadOptions(inflater, 4 * MiB, 0));
        uint64_t end = 0;
        for (uint64_t at = 0; at + 20000 < reference.bytes.size(); at += 10000) {
            ASSERT_TRUE(Check(service, reference, at, 10000));
            end = at + 10000;
        }
        EXPECT_EQ(StreamTell(service.stream), static_cast<uint32_t>(end));
        EXPECT_TRUE(service.report->failure.empty()) << service.report->failure;
    }
}

// The passes of an interlaced image read row by row in the filter's order,
// with workers inflating ahead for several passes at once (four threads):
// every read as a whole inflate's, on clean, damaged and cut-short data,
// and on clean data more than one worker begun.
TEST(WorkAhead, InterlacedPassesAheadAtOnceMatchAWholeInflate) {
    const Adam7Order order(1200, 700, 3);
    const Bytes image = MakeContent(Content::kImageLike, order.total, 12);
    Bytes clean = Deflate(image, 6, Z_DEFAULT_STRATEGY);
    Bytes damaged = clean;
    damaged[damaged.size() * 3 / 4] ^= 0x55;
    Bytes cut = clean;
    cut.resize(cut.size() * 4 / 5);
    const std::pair<const char *, const Bytes *> cases[] = {
        {"clean", &clean}, {"damaged", &damaged}, {"cut short", &cut}};
    for (const auto &[name, compressed] : cases) {
        SCOPED_TRACE(name);
        const Reference reference = WholeInflate(*compressed);
        for (InflateOptions::Inflater inflater : Inflaters()) {
            SCOPED_TRACE(NameOf(inflater));
            InflateOptions options = AheadOptions(inflater, 256 * KiB, 64 * KiB);
            options.threads = 4;
            Service service(*compressed, options);
            std::array<uint32_t, 7> next{};
            EXPECT_TRUE(order.ReadRows(service, reference, 0, order.height, next));
            if (compressed == &clean) {
                EXPECT_GE(service.report->aheadStarts, 2u);
            }
        }
    }
}

}  // namespace
}  // namespace hosttest
