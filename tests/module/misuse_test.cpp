// Hosts that misuse the interface: every entry point in every lifecycle
// state, calls made back into the instance from the host's own routines,
// null and out-of-range arguments, forged save points, and host streams that
// fail, lie about counts or refuse request 19. Whatever the host does, the
// module answers by the lifecycle table of the host interface header and
// never reads or writes outside its blocks (the sanitizer stages run this).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/memory_blocks.h"
#include "support/delivery_check.h"
#include "support/fake_host.h"
#include "support/png_builder.h"
#include "support/reference_decoder.h"

namespace pngtest {
namespace {

namespace ref = reference;

// What the instance did for the host during one call.
struct Trace {
    // Three running totals taken from the host's logs. They can be compared between two traces
    // only if no log is cleared in between, since host.out.Clear() would set the output total
    // back.
    size_t fileCalls, outputCalls, requests;
    // LiveBlockCount() takes no host, so the figure covers all instances. A second FakeHost
    // created or destroyed between two traces would change it.
    uint64_t blocks;
};

Trace TraceOf(FakeHost &host) {
    return {host.file.calls().size(), host.out.calls.size(), host.file.requests().size(),
            pngfilter::LiveBlockCount()};
}

// Nothing read, sent, requested or allocated since `before`.
void ExpectUntouched(FakeHost &host, const Trace &before) {
    // EXPECT rather than ASSERT, so that one run reports all the totals that moved, each with its
    // own message.
    const Trace now = TraceOf(host);
    EXPECT_EQ(now.fileCalls, before.fileCalls) << "file stream called";
    EXPECT_EQ(now.outputCalls, before.outputCalls) << "output routine called";
    EXPECT_EQ(now.requests, before.requests) << "request made";
    EXPECT_EQ(now.blocks, before.blocks) << "blocks allocated or freed";
}

// Read straight from the instance block, so the state can be checked without going through an
// entry point that might change it. Expected values are written as uint32_t{...} to compare in the
// same type.
uint32_t Lifecycle(FakeHost &host) {
    return host.proc->lifecycle;
}

// A static image, because the file built by PngOf(Rgba()) and the rows it is compared with must
// hold the same pixels. It is 5 pixels wide and 6 rows high, not interlaced, with 8-bit RGBA
// samples, which is where the 6 in the row counts below comes from.
const ref::RawImage &Rgba() {
    static const ref::RawImage image = RandomImage({5, 6, 8, 6, false}, 7);
    return image;
}

// ------------------------------------------------------------ lifecycle

enum State { kNone, kOpened, kOpenFailed, kSectioned, kSectionFailed, kClosed, kStates };
// Indexed by State, so the entries follow the order of the enum. A state added without a name here
// would leave a null pointer for SCOPED_TRACE.
const char *const kStateNames[kStates] = {"none",      "opened",         "open failed",
                                          "sectioned", "section failed", "closed"};
// Also indexed by State. Reach checks against this table, and the cases use it to show that a
// refused call left the state alone.
constexpr uint32_t kLifecycleOf[kStates] = {
    PNGFILTER_LIFECYCLE_NONE,           PNGFILTER_LIFECYCLE_OPENED,
    PNGFILTER_LIFECYCLE_OPEN_FAILED,    PNGFILTER_LIFECYCLE_SECTIONED,
    PNGFILTER_LIFECYCLE_SECTION_FAILED, PNGFILTER_LIFECYCLE_CLOSED};

// A host whose instance is in the state, over the image's file.
void Reach(FakeHost &host, State state) {
    // The ASSERT macros return from this function alone, so a caller has to look at
    // HasFatalFailure() before it relies on the state.
    switch (state) {
        case kNone: break;
        case kOpened: ASSERT_EQ(host.Open(), 0); break;
        // The version number is the one thing wrong here; the file is good, and the same host can
        // still be opened properly afterwards.
        case kOpenFailed: ASSERT_EQ(host.Open(0x0625), PNGFILTER_RESULT_UNSUPPORTED); break;
        case kSectioned:
            ASSERT_EQ(host.Open(), 0);
            ASSERT_EQ(host.Section(), 0);
            break;
        case kSectionFailed:
            // Set before the open but felt in the section, which is where the decoded stream is
            // requested. That is why the open still has to return 0.
            host.file.FailRequest();
            ASSERT_EQ(host.Open(), 0);
            ASSERT_EQ(host.Section(), PNGFILTER_RESULT_NO_DECODED_STREAM);
            // Put back so that the entry point under test meets a host that would cooperate. A
            // refusal then comes from the instance's state and not from a second failed request.
            host.file.InflateOnRequest();
            break;
        case kClosed:
            // Sectioned before it is closed, so that the close has a decoded stream and row blocks
            // to give back, and later calls meet an instance that once had them.
            ASSERT_EQ(host.Open(), 0);
            ASSERT_EQ(host.Section(), 0);
            ASSERT_EQ(host.Close(), 0);
            break;
        // The number of states, not a state; listed so that the switch names all the enumerators.
        case kStates: break;
    }
    EXPECT_EQ(Lifecycle(host), kLifecycleOf[state]);
}

// One entry point, called in one state; checks what it did.
struct DoorCase {
    // Used as the suffix of the test's name by the generator at the instantiation, so it must be
    // unique in the list and made of characters GoogleTest accepts there.
    const char *name;
    // Gets the state the host was brought to, because most entry points answer differently by
    // state. The output log has just been cleared when it runs.
    std::function<void(FakeHost &, State)> call;
};

// One case per entry point or pair of them. Each is run against all six states by DoorInState, so
// a case has to hold an expectation for the states that refuse as well as for those that act.
std::vector<DoorCase> DoorCases() {
    return {
        {"OpenAlwaysOpensAfreshAndReleasesTheEarlierStream",
         [](FakeHost &host, State state) {
             // Fetched before the open, while it still names the earlier stream. It is null if no
             // decoded stream was ever supplied.
             DecodedStream *earlier = host.decoded();
             const uint32_t closesBefore = earlier != nullptr ? earlier->closes() : 0;
             EXPECT_EQ(host.Open(), 0);
             EXPECT_EQ(Lifecycle(host), uint32_t{PNGFILTER_LIFECYCLE_OPENED});
             // Only a sectioned instance still holds a decoded stream. In the closed state the
             // stream was released by the close already, so no further close is expected of the
             // open.
             if (state == kSectioned) {
                 EXPECT_EQ(earlier->closes(), closesBefore + 1);
             }
             // What is left is the chunk buffer of the new stream.
             EXPECT_EQ(host.Close(), 0);
             // The close also ends the stream that was just opened: a section now is refused just
             // as if no open had taken place.
             EXPECT_EQ(host.Section(), PNGFILTER_RESULT_UNREADABLE);
         }},
        {"SectionOnlyOnAnOpenedStream",
         [](FakeHost &host, State state) {
             const Trace before = TraceOf(host);
             const int16_t result = host.Section();
             // Opened is the single state that can go on to a section. A stream already sectioned
             // is refused too, and stays sectioned and readable.
             if (state == kOpened) {
                 EXPECT_EQ(result, 0);
                 EXPECT_EQ(Lifecycle(host), uint32_t{PNGFILTER_LIFECYCLE_SECTIONED});
             } else {
                 EXPECT_EQ(result, PNGFILTER_RESULT_UNREADABLE);
                 ExpectUntouched(host, before);
                 EXPECT_EQ(Lifecycle(host), kLifecycleOf[state]);
             }
         }},
        {"ReadDeliversOnlyOnASectionedStream",
         [](FakeHost &host, State state) {
             const Trace before = TraceOf(host);
             // A refusal must not depend on the answer.
             if (state != kSectioned) host.out.breaks.noRowAnswer = 0;
             // Turns a read that would go round without end into a failed check: after 100 turns
             // the log stops it and sets runaway.
             host.out.breaks.maxTurnsPerCall = 100;
             EXPECT_EQ(host.Read(), 0);
             EXPECT_FALSE(host.out.runaway);
             if (state == kSectioned) {
                 // One read call is enough for all 6 rows, as the log sets no limit on the rows of
                 // a call here.
                 EXPECT_TRUE(DeliveredWhole(Rgba(), host.out));
             } else {
                 EXPECT_EQ(host.out.rows.size(), 0u);
                 // ExpectUntouched does not fit this branch, because a refused read still makes
                 // one output call, the break that reports that there is no row. The file calls
                 // and blocks are therefore compared one by one below.
                 ASSERT_EQ(host.out.calls.size(), before.outputCalls + 1);
                 EXPECT_EQ(host.out.breakStatuses, std::vector<uint32_t>{BREAK_STATUS_NO_ROW});
                 EXPECT_EQ(host.file.calls().size(), before.fileCalls);
                 EXPECT_EQ(pngfilter::LiveBlockCount(), before.blocks);
             }
             // Holds for both branches: neither a refused read nor one that delivers the whole
             // image moves the instance to another state.
             EXPECT_EQ(Lifecycle(host), kLifecycleOf[state]);
         }},
        {"TellAndSeekOnlyWithADecodedStream",
         [](FakeHost &host, State state) {
             const Trace before = TraceOf(host);
             // A decoded stream object may exist in the fake although the instance no longer uses
             // it, so its counter is taken as a baseline rather than expected to be 0.
             const uint32_t tells = host.decoded() != nullptr ? host.decoded()->tells() : 0;
             const int16_t tell = VwStreamTell(host.file.stream(), host.proc);
             const int16_t seek = VwStreamSeek(host.file.stream(), host.proc);
             if (state == kSectioned) {
                 EXPECT_EQ(tell, 0);
                 EXPECT_EQ(seek, 0);
                 // One more after a tell and a seek together: the tell is passed on to the decoded
                 // stream once and the seek asks for no position.
                 EXPECT_EQ(host.decoded()->tells(), tells + 1);
             } else {
                 EXPECT_EQ(tell, PNGFILTER_RESULT_NO_POSITION);
                 EXPECT_EQ(seek, PNGFILTER_RESULT_NO_POSITION);
                 if (host.decoded() != nullptr) {
                     EXPECT_EQ(host.decoded()->tells(), tells);
                 }
                 ExpectUntouched(host, before);
             }
         }},
        {"CloseReleasesEverythingInEveryState",
         [](FakeHost &host, State) {
             // The state parameter has no name because the answer is the same in all six,
             // including an instance that was never opened.
             EXPECT_EQ(host.Close(), 0);
             EXPECT_EQ(Lifecycle(host), uint32_t{PNGFILTER_LIFECYCLE_CLOSED});
             // Taken after the first close, which may well have released blocks and streams; the
             // second one is compared with what that left.
             const Trace before = TraceOf(host);
             EXPECT_EQ(host.Close(), 0);  // a second close calls and frees nothing
             ExpectUntouched(host, before);
         }},
        {"SetDataCopiesInEveryState",
         [](FakeHost &host, State) {
             // Both structures start from {}, so memcmp over the whole size compares fields that
             // were not set as well. The values fit no reading that took place: they are copied
             // unchecked, and it is the read call that judges them, as ForgedSavePoint shows.
             SavePoint forged{};
             forged.curRow = 3;
             forged.readCalls = 2;
             VwSetData(&forged, host.proc);
             SavePoint back{};
             VwGetData(&back, host.proc);
             EXPECT_EQ(std::memcmp(&back, &forged, sizeof back), 0);
         }},
        {"ChunkStreamOnlyWhileItLives",
         [](FakeHost &host, State state) {
             // The chunk stream lives inside the instance's state block, and the cast relies on it
             // beginning with the HostStream part. The address stays usable for as long as the
             // instance does, whether or not the stream is live.
             HostStream *chunk = reinterpret_cast<HostStream *>(&host.state()->chunk);
             const Trace before = TraceOf(host);
             uint8_t buffer[16] = {};
             // 77 is a marker. A refused read must overwrite it with 0, whereas a refused tell
             // must leave its own marker in place, so the two outputs are checked differently
             // below.
             uint32_t got = 77;
             uint32_t position = 77;
             // Seeks to the start first, so the numbers do not depend on what the section may have
             // read: 16 bytes from position 0 end at position 16.
             const int32_t seek = ChunkSeek(chunk, 0, 0);
             const int32_t read = ChunkRead(chunk, buffer, sizeof buffer, &got);
             const int32_t tell = ChunkTell(chunk, &position);
             // Returns 0 in all states and comes last, so the read, seek and tell before it are
             // made with the stream as the state left it.
             EXPECT_EQ(ChunkClose(chunk), 0);
             if (state == kSectioned) {
                 EXPECT_EQ(read, 0);
                 EXPECT_EQ(got, 16u);
                 EXPECT_EQ(seek, 0);
                 EXPECT_EQ(tell, 0);
                 EXPECT_EQ(position, 16u);
             } else {
                 EXPECT_EQ(read, PNGFILTER_RESULT_STREAM_FAILED);
                 EXPECT_EQ(got, 0u);
                 EXPECT_EQ(seek, PNGFILTER_RESULT_STREAM_FAILED);
                 EXPECT_EQ(tell, PNGFILTER_RESULT_STREAM_FAILED);
                 EXPECT_EQ(position, 77u);
                 ExpectUntouched(host, before);
             }
         }},
    };
}

class DoorInState : public testing::TestWithParam<DoorCase> {};

TEST_P(DoorInState, ActsByTheLifecycleTable) {
    // All states in one test, each with its own host, so that nothing carries over from one state
    // to the next. SCOPED_TRACE adds the state's name to a failure.
    for (int s = 0; s < kStates; ++s) {
        const State state = static_cast<State>(s);
        SCOPED_TRACE(kStateNames[state]);
        // Taken before the host exists and compared after the inner block has destroyed it, so the
        // instance's own block cancels out and anything left over is a leak.
        const uint64_t blocksBefore = pngfilter::LiveBlockCount();
        {
            FakeHost host(PngOf(Rgba()));
            Reach(host, state);
            // A failed ASSERT in Reach ends Reach but not this test. Going on would judge the
            // entry point in a state that was not reached.
            if (testing::Test::HasFatalFailure()) return;
            // Drops the header and anything else sent on the way to the state, so the cases count
            // output from zero.
            host.out.Clear();
            GetParam().call(host, state);
        }
        EXPECT_EQ(pngfilter::LiveBlockCount(), blocksBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Misuse, DoorInState, testing::ValuesIn(DoorCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------- calls back in

// Output routines that call back into the instance while a call of it runs.
std::function<void()> gCallBack;
// Output routines are plain function pointers and cannot carry a capture, so the callback goes
// through a global. It is tested first because the routine may stay installed after the callback
// has been cleared.
void HeaderCallingBack(const ImageDescriptor *, uintptr_t, uintptr_t) {
    if (gCallBack) gCallBack();
}
int16_t BreakCallingBack(uint32_t, uint32_t, uintptr_t, uintptr_t) {
    if (gCallBack) gCallBack();
    // The nonzero answer ends the read call, which leaves the rest of the image for the ordinary
    // routine that is put back later.
    return 1;
}

// Every door called from inside a section (during the chunk walk) and from
// inside a read call: refused without a call to the host, except the chunk
// stream, which works inside a read call.
TEST(CalledBack, EveryDoorRefusesWhileTheInstanceIsBusy) {
    for (bool insideRead : {false, true}) {
        SCOPED_TRACE(insideRead ? "inside a read call" : "inside the chunk walk");
        FakeHost host(PngOf(Rgba()));
        // Installed in both rounds, as it is the way in during the chunk walk. In the read round
        // it still runs during the section, and the callback has to ignore that.
        VwSetSoRtn(OUT_IMAGE_HEADER, reinterpret_cast<GenericRoutine>(&HeaderCallingBack),
                   host.proc);
        if (insideRead) {
            VwSetSoRtn(OUT_BREAK, reinterpret_cast<GenericRoutine>(&BreakCallingBack), host.proc);
        }
        bool calledBack = false;
        gCallBack = [&] {
            // Lets through just the moment this round is about. With insideRead true, the header
            // callback arrives while the lifecycle is not BUSY_DECODING, so true != false returns
            // at once, and the later break callback passes.
            if (insideRead != (host.proc->lifecycle == PNGFILTER_LIFECYCLE_BUSY_DECODING)) return;
            calledBack = true;
            const size_t fileCalls = host.file.calls().size();
            const uint64_t blocks = pngfilter::LiveBlockCount();
            // The forged row 1000 is far outside a 6-row image, so if VwSetData were carried out
            // in the busy instance, the second copy would differ from the first.
            SavePoint before{}, forged{}, after{};
            VwGetData(&before, host.proc);
            forged.curRow = 1000;
            // Current version, valid file and valid OpenInfo: with nothing wrong in the arguments,
            // BUSY can only come from the state.
            EXPECT_EQ(VwStreamOpen(host.file.stream(), PNGFILTER_INTERFACE_VERSION, nullptr,
                                   &host.info, host.proc),
                      PNGFILTER_RESULT_BUSY);
            EXPECT_EQ(VwStreamSection(host.file.stream(), host.proc), PNGFILTER_RESULT_BUSY);
            EXPECT_EQ(VwStreamRead(host.file.stream(), host.proc), 0);  // no break: no recursion
            EXPECT_EQ(VwStreamTell(host.file.stream(), host.proc), PNGFILTER_RESULT_NO_POSITION);
            EXPECT_EQ(VwStreamSeek(host.file.stream(), host.proc), PNGFILTER_RESULT_NO_POSITION);
            EXPECT_EQ(VwStreamClose(host.file.stream(), host.proc), PNGFILTER_RESULT_BUSY);
            VwSetData(&forged, host.proc);
            VwGetData(&after, host.proc);
            EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
            VwFreeProc(host.proc);  // would free the block in use
            // VwFreeProc returns nothing, so the unchanged block count is the sign that it did not
            // act.
            EXPECT_EQ(pngfilter::LiveBlockCount(), blocks);
            // Must stay ahead of the chunk stream calls below, which may rightly read the file
            // when they work.
            EXPECT_EQ(host.file.calls().size(), fileCalls);
            HostStream *chunk = reinterpret_cast<HostStream *>(&host.state()->chunk);
            uint8_t byte = 0;
            uint32_t got = 0;
            // The chunk stream is the exception inside a read call, because the decoded stream
            // draws its input from it there. During the chunk walk it does not work yet.
            const int32_t works = insideRead ? 0 : PNGFILTER_RESULT_STREAM_FAILED;
            EXPECT_EQ(ChunkSeek(chunk, 0, 0), works);
            EXPECT_EQ(ChunkRead(chunk, &byte, 1, &got), works);
            EXPECT_EQ(got, insideRead ? 1u : 0u);
        };
        ASSERT_EQ(host.Open(), 0);
        // Returns 0 even though the callback tried a section, an open and a close from within it.
        EXPECT_EQ(host.Section(), 0);
        EXPECT_EQ(Lifecycle(host), uint32_t{PNGFILTER_LIFECYCLE_SECTIONED});
        host.Read();
        // The callback holds references to locals of this loop round, so it has to go before the
        // round ends.
        gCallBack = nullptr;
        // Without this the test would pass if neither routine was ever called at the right moment,
        // since all the checks sit in the callback.
        EXPECT_TRUE(calledBack);
        // The instance goes on as if nothing had been called.
        VwSetSoRtn(OUT_BREAK, OutputLog::RoutineFor(OUT_BREAK), host.proc);
        host.ReadToEnd();
        EXPECT_TRUE(RowsMatch(ref::ExpectedDelivery(Rgba()), Rgba().format, host.out));
        // Counted separately because RowsMatch compares the rows that came and also accepts fewer.
        // The 6 covers the rows of the first read and of ReadToEnd together.
        EXPECT_EQ(host.out.rows.size(), 6u);
    }
}

// ------------------------------------------------ the defects, as found

// A section after a failed open is refused without reading or sending
// anything; a read then delivers nothing and the close frees everything.
struct FailedOpen {
    const char *name;
    Bytes file;
    // Handed to the open, and wrong in the first case alone; the others pass the current version
    // so that the file is what gets refused.
    uint16_t version;
    int16_t result;
};

std::vector<FailedOpen> FailedOpens() {
    // Changes the header fields but encodes the same 6 by 4 grey 8-bit data each time. The
    // mismatch does not matter, because the open refuses on the header before image data counts.
    auto ihdr = [](uint8_t depth, uint8_t type, uint8_t compression = 0) {
        const ref::RawImage image = RandomImage({6, 4, 8, 0, false}, 3);
        return PngBuilder()
            .Ihdr({.width = 6,
                   .height = 4,
                   .bitDepth = depth,
                   .colorType = type,
                   .compression = compression})
            .ImageData(ref::EncodeImageData(image.rows, image.format))
            .Iend()
            .Build();
    };
    const Bytes good = ihdr(8, 0);
    const uint16_t v = PNGFILTER_INTERFACE_VERSION;
    // The header cases are pairs of depth and colour type, or a compression method, that PNG does
    // not define. Head(good, 8 + 8 + 10) keeps the signature, the length and type of IHDR and 10
    // of its 13 data bytes, so the file ends 3 bytes short of the header's data.
    return {
        {"WrongInterfaceVersion", good, 0x0625, PNGFILTER_RESULT_UNSUPPORTED},
        {"ColourType5", ihdr(8, 5), v, PNGFILTER_RESULT_UNSUPPORTED},
        {"ColourType7", ihdr(8, 7), v, PNGFILTER_RESULT_UNSUPPORTED},
        {"PaletteDepth16", ihdr(16, 3), v, PNGFILTER_RESULT_UNSUPPORTED},
        {"GreyAlphaDepth1", ihdr(1, 4), v, PNGFILTER_RESULT_UNSUPPORTED},
        {"RgbAlphaDepth2", ihdr(2, 6), v, PNGFILTER_RESULT_UNSUPPORTED},
        {"CompressionMethod1", ihdr(8, 0, 1), v, PNGFILTER_RESULT_BAD_COMPRESSION},
        {"FileEndsInsideIhdr", Head(good, 8 + 8 + 10), v, PNGFILTER_RESULT_UNREADABLE},
        {"NotAPngFile", Bytes(200, 'x'), v, PNGFILTER_RESULT_UNREADABLE},
        {"EmptyFile", {}, v, PNGFILTER_RESULT_UNREADABLE},
    };
}

class SectionAfterFailedOpen : public testing::TestWithParam<FailedOpen> {};

TEST_P(SectionAfterFailedOpen, IsRefusedWithoutReadingOrSending) {
    const FailedOpen &c = GetParam();
    const uint64_t blocksBefore = pngfilter::LiveBlockCount();
    {
        FakeHost host(c.file);
        ASSERT_EQ(host.Open(c.version), c.result);
        EXPECT_EQ(Lifecycle(host), uint32_t{PNGFILTER_LIFECYCLE_OPEN_FAILED});
        const Trace before = TraceOf(host);
        EXPECT_EQ(host.Section(), PNGFILTER_RESULT_UNREADABLE);
        // Called twice, because the refusal itself must not move the instance into a state where
        // the next section is let through.
        EXPECT_EQ(host.Section(), PNGFILTER_RESULT_UNREADABLE);
        ExpectUntouched(host, before);
        // With 0 the host does not ask for the end of the call after a refused row, so the module
        // has to stop by itself; the cap of 10 turns catches it if it does not.
        host.out.breaks.noRowAnswer = 0;
        host.out.breaks.maxTurnsPerCall = 10;
        host.Read();
        EXPECT_FALSE(host.out.runaway);
        EXPECT_EQ(host.out.rows.size(), 0u);
        EXPECT_EQ(host.out.breakStatuses, std::vector<uint32_t>{BREAK_STATUS_NO_ROW});
        // Compares the file calls alone, since the read did make one output call, the break
        // checked above.
        EXPECT_EQ(host.file.calls().size(), before.fileCalls);
        EXPECT_EQ(host.Close(), 0);
        EXPECT_EQ(pngfilter::LiveBlockCount(), blocksBefore + 1);  // the instance alone
    }
    EXPECT_EQ(pngfilter::LiveBlockCount(), blocksBefore);
}

INSTANTIATE_TEST_SUITE_P(Misuse, SectionAfterFailedOpen, testing::ValuesIn(FailedOpens()),
                         [](const auto &info) { return std::string(info.param.name); });

// A second section after a failed first one reads and sends nothing again.
struct FailedSection {
    const char *name;
    // Applied before the open, which must succeed all the same. The fault therefore has to strike
    // within the section, and the argument of FailRead depends on how many reads the open makes
    // first.
    std::function<void(FakeHost &)> fault;
    std::function<Bytes()> file;
    // What the first section returns. The second one returns UNREADABLE whatever stands here.
    int16_t result;
};

std::vector<FailedSection> FailedSections() {
    auto rgba = [] { return PngOf(Rgba()); };
    return {
        {"ChunkHeaderReadFails", [](FakeHost &h) { h.file.FailRead(3); }, rgba,
         PNGFILTER_RESULT_UNREADABLE},
        {"FileTellFails", [](FakeHost &h) { h.file.FailTell(1); }, rgba,
         PNGFILTER_RESULT_UNREADABLE},
        {"RequestRefused", [](FakeHost &h) { h.file.FailRequest(-3); }, rgba,
         PNGFILTER_RESULT_NO_DECODED_STREAM},
        {"TooLargeForThirtyTwoBitPositions", [](FakeHost &) {},
         [] {
             // 0x40000000 is 2^30 pixels a row, and colour type 6 takes at least 4 bytes a pixel,
             // which gives 2^32 bytes, one more than 32 bits can hold. Three bytes of image data
             // are enough, because the section gives up before anything is decoded.
             return PngBuilder()
                 .Ihdr({.width = 0x40000000, .height = 0x40000000, .colorType = 6})
                 .Idat({1, 2, 3})
                 .Iend()
                 .Build();
         },
         PNGFILTER_RESULT_NO_MEMORY},
    };
}

class SecondSection : public testing::TestWithParam<FailedSection> {};

TEST_P(SecondSection, AfterAFailedOneReadsAndSendsNothing) {
    const FailedSection &c = GetParam();
    FakeHost host(c.file());
    c.fault(host);
    ASSERT_EQ(host.Open(), 0);
    // An ASSERT, because the second section says nothing about a failed first one unless that
    // failed in the intended way.
    ASSERT_EQ(host.Section(), c.result);
    EXPECT_EQ(Lifecycle(host), uint32_t{PNGFILTER_LIFECYCLE_SECTION_FAILED});
    const Trace before = TraceOf(host);
    // For the request and size cases this differs from the first result, which shows that the
    // fault is not met again: the call is turned away by the state.
    EXPECT_EQ(host.Section(), PNGFILTER_RESULT_UNREADABLE);
    ExpectUntouched(host, before);
}

INSTANTIATE_TEST_SUITE_P(Misuse, SecondSection, testing::ValuesIn(FailedSections()),
                         [](const auto &info) { return std::string(info.param.name); });

// The row blocks of a section that fails for memory: a second section is
// refused whichever allocation failed.
TEST(SecondSection, AfterEachFailedAllocationReadsAndSendsNothing) {
    // An interlaced image with a fresh host per round, failing the first, second, third and fourth
    // allocation in turn. The section has to make at least four for the last round to fail as
    // asserted.
    for (uint64_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        FakeHost host(PngOf(RandomImage({5, 6, 8, 6, true}, 9)));
        ASSERT_EQ(host.Open(), 0);
        {
            // Limited to this block, so memory is available again for the second section. Its
            // refusal then cannot be the result of another failed allocation.
            AllocationFailure fail(n);
            ASSERT_EQ(host.Section(), PNGFILTER_RESULT_NO_MEMORY);
        }
        const Trace before = TraceOf(host);
        EXPECT_EQ(host.Section(), PNGFILTER_RESULT_UNREADABLE);
        ExpectUntouched(host, before);
    }
}

// Null file streams and null chunk streams.
TEST(NullStreams, FileStreamOfOpenAndSection) {
    FakeHost host(PngOf(Rgba()));
    // A null file counts as an open that was tried and failed, so the lifecycle moves on to
    // OPEN_FAILED. A section with a null file, further down, leaves the state unchanged.
    EXPECT_EQ(VwStreamOpen(nullptr, PNGFILTER_INTERFACE_VERSION, nullptr, &host.info, host.proc),
              PNGFILTER_RESULT_UNREADABLE);
    EXPECT_EQ(Lifecycle(host), uint32_t{PNGFILTER_LIFECYCLE_OPEN_FAILED});
    EXPECT_EQ(VwStreamSection(nullptr, host.proc), PNGFILTER_RESULT_UNREADABLE);
    // The same instance can be opened again after the failure; no close is needed in between.
    ASSERT_EQ(host.Open(), 0);
    // A section without a file is refused and leaves the stream to section.
    const Trace before = TraceOf(host);
    EXPECT_EQ(VwStreamSection(nullptr, host.proc), PNGFILTER_RESULT_UNREADABLE);
    ExpectUntouched(host, before);
    EXPECT_EQ(Lifecycle(host), uint32_t{PNGFILTER_LIFECYCLE_OPENED});
    ASSERT_EQ(host.Section(), 0);
    // The read call does not use its file argument.
    host.out.BeginReadCall();
    // Called directly because host.Read() offers no way to pass a null file. The rows come from
    // the decoded stream that the section stored.
    EXPECT_EQ(VwStreamRead(nullptr, host.proc), 0);
    EXPECT_TRUE(DeliveredWhole(Rgba(), host.out));
}

TEST(NullStreams, ChunkStreamAndItsArguments) {
    uint8_t buffer[8];
    uint32_t got = 5, position = 5;
    EXPECT_EQ(ChunkRead(nullptr, buffer, 8, &got), PNGFILTER_RESULT_STREAM_FAILED);
    // The count is set to 0 even without a stream, so a caller that looks at the count alone does
    // not take the buffer for filled. The tell below leaves its output untouched instead.
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(ChunkRead(nullptr, buffer, 8, nullptr), PNGFILTER_RESULT_STREAM_FAILED);
    EXPECT_EQ(ChunkSeek(nullptr, 0, 0), PNGFILTER_RESULT_STREAM_FAILED);
    EXPECT_EQ(ChunkTell(nullptr, &position), PNGFILTER_RESULT_STREAM_FAILED);
    EXPECT_EQ(position, 5u);
    EXPECT_EQ(ChunkClose(nullptr), 0);

    FakeHost host(PngOf(Rgba()));
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    HostStream *chunk = reinterpret_cast<HostStream *>(&host.state()->chunk);
    // A baseline for the two refused calls that follow: null addresses have to be noticed before
    // the file is read.
    const size_t fileCalls = host.file.calls().size();
    EXPECT_EQ(ChunkRead(chunk, nullptr, 8, &got), PNGFILTER_RESULT_STREAM_FAILED);
    EXPECT_EQ(ChunkTell(chunk, nullptr), PNGFILTER_RESULT_STREAM_FAILED);
    EXPECT_EQ(host.file.calls().size(), fileCalls);
    EXPECT_EQ(ChunkRead(chunk, nullptr, 0, &got), 0);  // nothing asked, nothing needed
    // Origin 0 counts from the start of the stream, so the earlier calls have no influence: 2 plus
    // the 8 bytes read next gives the 10 expected at the end.
    EXPECT_EQ(ChunkSeek(chunk, 0, 2), 0);
    EXPECT_EQ(ChunkRead(chunk, buffer, 8, nullptr), 0);  // the count has nowhere to go
    EXPECT_EQ(ChunkTell(chunk, &position), 0);
    EXPECT_EQ(position, 10u);
}

// Null instances and addresses, and output ids outside 1 to 117.
TEST(NullArguments, EveryEntryPointWithoutAnInstance) {
    OpenInfo info{};
    // A stream that records its calls, with no FakeHost around it. It is valid, so that the
    // missing instance is what stops each call, and its log must still be empty after the stream
    // calls.
    MemoryFile file(PngOf(Rgba()));
    // The open reports UNSUPPORTED here, while the section reports UNREADABLE and a close with
    // nothing to close succeeds.
    EXPECT_EQ(VwStreamOpen(file.stream(), PNGFILTER_INTERFACE_VERSION, nullptr, &info, nullptr),
              PNGFILTER_RESULT_UNSUPPORTED);
    EXPECT_EQ(VwStreamSection(file.stream(), nullptr), PNGFILTER_RESULT_UNREADABLE);
    EXPECT_EQ(VwStreamRead(file.stream(), nullptr), 0);
    EXPECT_EQ(VwStreamTell(file.stream(), nullptr), PNGFILTER_RESULT_NO_POSITION);
    EXPECT_EQ(VwStreamSeek(file.stream(), nullptr), PNGFILTER_RESULT_NO_POSITION);
    EXPECT_EQ(VwStreamClose(file.stream(), nullptr), 0);
    EXPECT_EQ(file.calls().size(), 0u);
    uint8_t save[40] = {1};
    VwGetData(save, nullptr);
    VwSetData(save, nullptr);
    VwSetUser(1, 2, nullptr);
    VwFreeProc(nullptr);
    // Starts at 9 so that the stored 3 is visible: VwLocalUp fills the location without needing an
    // instance, and the next call shows that the location may be null too.
    uint32_t location = 9;
    VwLocalUp(3, &location, nullptr);
    EXPECT_EQ(location, 3u);
    VwLocalUp(4, nullptr, nullptr);
    VwLocalDown(5, nullptr);
    EXPECT_EQ(VwGetRtns(nullptr, 0x16), nullptr);
    EXPECT_EQ(VwGetInfo(nullptr, 1), 0);
    const GenericRoutine routine = OutputLog::RoutineFor(OUT_BREAK);
    // The routine passed in comes back although there is nowhere to store it. The result therefore
    // does not tell the host whether it was stored; see OutputIds, where the table itself is
    // compared.
    EXPECT_EQ(VwSetSoRtn(OUT_BREAK, routine, nullptr), routine);
}

TEST(NullArguments, OpenInfoAndSavePointAddresses) {
    FakeHost host(PngOf(Rgba()));
    const Trace before = TraceOf(host);
    EXPECT_EQ(
        VwStreamOpen(host.file.stream(), PNGFILTER_INTERFACE_VERSION, nullptr, nullptr, host.proc),
        PNGFILTER_RESULT_UNSUPPORTED);
    // The missing OpenInfo is noticed before the file is touched, and the ordinary open that
    // follows works on the same instance.
    ExpectUntouched(host, before);
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    // Placed between the section and the reading, so that a null save point which disturbed the
    // position would show up as missing or wrong rows.
    VwGetData(nullptr, host.proc);
    VwSetData(nullptr, host.proc);
    host.ReadToEnd();
    EXPECT_TRUE(DeliveredWhole(Rgba(), host.out));
}

TEST(OutputIds, OutsideOneTo117StoreNothing) {
    FakeHost host(PngOf(Rgba()));
    // A copy of the whole routine table. Comparing all of it later also catches an id that landed
    // in some other slot of the table.
    const std::vector<GenericRoutine> before(host.proc->outRtns,
                                             host.proc->outRtns + OUT_ROUTINE_COUNT);
    const GenericRoutine routine = OutputLog::RoutineFor(OUT_SCAN_LINE);
    // 0 and 118 are the neighbours of the valid range, and -32768 and 32767 the ends of int16_t,
    // where an index calculation is most likely to go wrong.
    for (int id : {-32768, -1, 0, 118, 119, 255, 32767}) {
        EXPECT_EQ(VwSetSoRtn(static_cast<int16_t>(id), routine, host.proc), routine) << id;
    }
    EXPECT_EQ(
        std::vector<GenericRoutine>(host.proc->outRtns, host.proc->outRtns + OUT_ROUTINE_COUNT),
        before);
}

// With the allocation of snapshot slot 1 failing twice: return to save
// point A (end of call 1), read rows 3 and 4 (call 2 again, slot 1 missing
// again), then set back save point B (end of the first call 2, rows 3 to 6):
// same call count as the blocks' own, other rows. Row 7 needs row 6, which no
// block holds, and is refused in every order of these returns.
TEST(MissingSnapshot, ReturnNeedingItIsRefusedInEveryOrder) {
    // Ten rows, 0 to 9, which leaves rows to read after both save points: A continues at row 3 and
    // B at row 7.
    const ref::RawImage image = RandomImage({4, 10, 8, 0, false}, 21);
    const auto expected = ref::ExpectedDelivery(image);
    // Found by a dry run with the same first two calls, because the rounds below fail allocation
    // number 1 of the second call and have to know that this is the snapshot slot and nothing
    // else.
    uint64_t allocationsInCall = 0;
    {
        FakeHost dry(PngOf(image));
        ASSERT_EQ(dry.Open(), 0);
        ASSERT_EQ(dry.Section(), 0);
        dry.out.breaks.rowsPerCall = 3;
        dry.Read();
        // Given 0 it fails nothing, but it begins a new count. It is created after the first read
        // so that AllocationsMade() covers the second call alone, and it must still be in scope
        // when the number is fetched.
        AllocationFailure none(0);
        dry.out.breaks.rowsPerCall = 4;
        dry.Read();
        allocationsInCall = pngfilter::AllocationsMade();
    }
    ASSERT_EQ(allocationsInCall, 1u);  // the slot alone

    // Both orders end with the same check on row 7. They differ in what the blocks hold before A
    // is set back: rows up to 6, or up to 7 after going straight on from B.
    for (bool bFirst : {false, true}) {
        SCOPED_TRACE(bFirst ? "B set back before A" : "A set back before B");
        FakeHost host(PngOf(image));
        ASSERT_EQ(host.Open(), 0);
        ASSERT_EQ(host.Section(), 0);
        // The failure object lives for the one read call, so other calls of the round can allocate
        // normally.
        auto readRows = [&](uint32_t rows, bool failSlot) {
            host.out.breaks.rowsPerCall = rows;
            if (failSlot) {
                AllocationFailure fail(1);
                host.Read();
            } else {
                host.Read();
            }
        };
        readRows(3, false);  // rows 0-2, slot 0
        const SavePoint a = host.TakeSavePoint();
        readRows(4, true);  // rows 3-6, slot 1 missing
        const SavePoint b = host.TakeSavePoint();
        ASSERT_EQ(host.out.rows.size(), 7u);
        // Confirms that the call delivered its 4 rows although slot 1 could not be made: the lack
        // of it is noticed on a later return, not during this call.
        ASSERT_EQ(host.state()->rowSnap[1], 0u);
        if (bFirst) {
            // Straight on from B's own end first: that works, the blocks hold row 6.
            host.RestoreSavePoint(b);
            readRows(1, false);
            ASSERT_EQ(host.out.rows.size(), 8u);
            // The last three arguments are the first image row, its index in the log and the
            // number of rows. Seven rows are logged at 0 to 6, so image row 7 stands at index 7.
            EXPECT_TRUE(RowsMatch(expected, image.format, host.out, 7, 7, 1));
        }
        host.RestoreSavePoint(a);
        readRows(2, true);  // rows 3-4, slot 1 missing again
        // 9 rows when A is set back first (3 + 4 + 2) and 10 when B was continued by one row
        // before. The two rows just read are therefore found at rows - 2.
        const size_t rows = host.out.rows.size();
        EXPECT_TRUE(RowsMatch(expected, image.format, host.out, 3, rows - 2, 2));
        // The instance has now stopped after row 4, while B claims that rows up to 6 were read in
        // the same number of calls. The call count alone cannot tell the two apart, so the row
        // must be checked as well.
        host.RestoreSavePoint(b);
        readRows(1, false);
        EXPECT_EQ(host.out.rows.size(), rows) << "row 7 delivered without row 6";
        EXPECT_EQ(host.out.breakStatuses.back(), uint32_t{BREAK_STATUS_NO_ROW});
        // Returning to A still works: its slot exists.
        host.RestoreSavePoint(a);
        // A limit of 0 stands for no limit: rows 3 to 9 arrive in one call, which is the 7 in the
        // check below. Allocation works this time.
        readRows(0, false);
        EXPECT_TRUE(RowsMatch(expected, image.format, host.out, 3, rows, 7));
    }
}

// --------------------------------------------------- forged save points

struct ForgedCase {
    const char *name;
    // Chosen with the forged field: the pass row cases need an interlaced image, where a row is
    // put together from several passes.
    ref::Format format;
    // Receives a save point of zeros and changes one field, so the result can be put down to that
    // field.
    std::function<void(SavePoint &)> forge;
    bool rowDelivered;
    bool decodedRead;  // whether the refused row read the decoded stream at all
};

// Set back right after the section, then one turn of one read call.
class ForgedSavePoint : public testing::TestWithParam<ForgedCase> {};

TEST_P(ForgedSavePoint, GivesARefusalOrARowInsideTheImage) {
    const ForgedCase &c = GetParam();
    const ref::RawImage image = RandomImage(c.format, 31);
    FakeHost host(PngOf(image));
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    SavePoint save{};
    c.forge(save);
    host.RestoreSavePoint(save);
    const uint32_t reads = host.decoded()->reads();
    // Answers 1 to the first break, so there is a single turn. A refused row is not tried again,
    // and exactly one status is expected.
    host.out.breaks.custom = [](uint32_t, uint32_t) -> int16_t { return 1; };
    host.Read();
    EXPECT_EQ(host.out.rows.size(), c.rowDelivered ? 1u : 0u);
    ASSERT_EQ(host.out.breakStatuses.size(), 1u);
    EXPECT_EQ(host.out.breakStatuses[0],
              uint32_t{c.rowDelivered ? BREAK_STATUS_ROW : BREAK_STATUS_NO_ROW});
    // For a delivered row the number of reads is of no interest. For a refused one it shows
    // whether the forged value was caught before the decoded stream was used.
    if (!c.rowDelivered) {
        EXPECT_EQ(host.decoded()->reads() > reads, c.decodedRead);
    }
}

// RowAtTheHeight uses 9 for an image with rows 0 to 8, the first value out of range. In
// PassRowBeyondItsPass, pass 0 of a 9-row image takes image rows 0 and 8, its rows 0 and 1, so 2
// is the first one beyond. The last case still delivers its row, so a saved position in the
// decoded stream cannot lead the read astray.
INSTANTIATE_TEST_SUITE_P(
    Misuse, ForgedSavePoint,
    testing::Values(ForgedCase{"ReadCalls256",
                               {6, 9, 8, 0, false},
                               [](SavePoint &s) { s.readCalls = 256; },
                               false,
                               false},
                    ForgedCase{"ReadCallsAllOnes",
                               {6, 9, 8, 0, true},
                               [](SavePoint &s) { s.readCalls = 0xFFFFFFFF; },
                               false,
                               false},
                    ForgedCase{"RowAtTheHeight",
                               {6, 9, 8, 0, false},
                               [](SavePoint &s) { s.curRow = 9; },
                               false,
                               false},
                    ForgedCase{"RowAllOnes",
                               {6, 9, 16, 6, true},
                               [](SavePoint &s) { s.curRow = 0xFFFFFFFF; },
                               false,
                               false},
                    // Image row 0 reads pass indices 0, 1, 3, 5; pass 0 has two rows.
                    ForgedCase{"PassRowBeyondItsPass",
                               {9, 9, 8, 0, true},
                               [](SavePoint &s) { s.passRow[0] = 2; },
                               false,
                               false},
                    ForgedCase{"PassRowAllOnes",
                               {9, 9, 8, 2, true},
                               [](SavePoint &s) { s.passRow[3] = 0xFFFFFFFF; },
                               false,
                               true},  // passes 0 and 1 come first
                    ForgedCase{"DecodedPositionAnywhere",
                               {6, 9, 8, 0, false},
                               [](SavePoint &s) { s.decodedPos = 0xFFFFFFF0; },
                               true,
                               true}),
    [](const auto &info) { return std::string(info.param.name); });

// An interlaced image row stops at its first failed pass row: the passes
// after it are not read, and the row is tried again whole.
TEST(FailedPassRow, StopsTheImageRowThere) {
    const ref::RawImage image = RandomImage({9, 9, 8, 0, true}, 33);
    FakeHost host(PngOf(image));
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    // Image row 0: pass indices 0, 1, 3, 5; the row of pass index 1 fails.
    host.decoded()->FailReadAt(uint32_t(ref::PassRowPosition(image.format, 1, 0)), -1, 1);
    // Taken after the section, so that the difference below counts the reads of this one image
    // row.
    const uint32_t reads = host.decoded()->reads();
    host.out.breaks.custom = [](uint32_t, uint32_t) -> int16_t { return 1; };
    host.Read();
    EXPECT_EQ(host.out.breakStatuses, std::vector<uint32_t>{BREAK_STATUS_NO_ROW});
    EXPECT_EQ(host.decoded()->reads(), reads + 2);  // pass indices 0 and 1, not 3 and 5
    // Gives the answers back to the log's own routine, which lets ReadToEnd carry on over all
    // rows.
    host.out.breaks.custom = nullptr;
    host.ReadToEnd();
    // Nine and not ten: the row that failed was not logged as delivered, and its second attempt
    // counts once.
    EXPECT_EQ(host.out.rows.size(), 9u);
    EXPECT_TRUE(RowsMatch(ref::ExpectedDelivery(image), image.format, host.out));
}

// ------------------------------------------------------ hostile streams

// A host stream whose routines lie: reads report more than they stored,
// tells report positions that are not there, request 19 stores a stream and
// still fails.
struct LyingFile {
    struct Shell {
        // Has to stay the first member, because the routines receive a HostStream pointer and Of
        // turns it back into a Shell pointer.
        HostStream host;
        // Points at the object that was constructed, so a LyingFile must not be copied or moved:
        // the copy's shell would still lead to the old one.
        LyingFile *self;
    } shell;
    // Borrowed; the file has to outlive this object, and all reads, seeks and tells end up there.
    MemoryFile *file;
    uint32_t extraReported = 0;
    // Runs after the real tell and may overwrite the position, while the result code stays that of
    // the file.
    std::function<void(uint32_t *)> tell;
    std::function<void()> onRead;  // called back from every read

    explicit LyingFile(MemoryFile *f) : file(f) {
        // Starts as a copy of the real stream, so slots that are not replaced, such as the
        // request, keep the file's routines. Read, tell and seek are replaced because they have to
        // find this object and pass the file's own stream on.
        shell.host = *f->stream();
        shell.self = this;
        shell.host.slots[HOST_STREAM_READ] = reinterpret_cast<GenericRoutine>(&Read);
        shell.host.slots[HOST_STREAM_TELL] = reinterpret_cast<GenericRoutine>(&Tell);
        shell.host.slots[HOST_STREAM_SEEK] = reinterpret_cast<GenericRoutine>(&Seek);
    }
    static LyingFile *Of(HostStream *s) { return reinterpret_cast<Shell *>(s)->self; }
    static int32_t Read(HostStream *s, void *buffer, int32_t count, uint32_t *got) {
        LyingFile *self = Of(s);
        // Before the real read, so that a callback meets the module in the middle of waiting for
        // its data. The caller must pass a count address, as the extra amount is added to it after
        // the read.
        if (self->onRead) self->onRead();
        auto read = reinterpret_cast<StreamReadFn>(self->file->stream()->slots[HOST_STREAM_READ]);
        const int32_t result = read(self->file->stream(), buffer, count, got);
        *got += self->extraReported;
        return result;
    }
    static int32_t Seek(HostStream *s, uint16_t origin, int32_t offset) {
        LyingFile *self = Of(s);
        auto seek = reinterpret_cast<StreamSeekFn>(self->file->stream()->slots[HOST_STREAM_SEEK]);
        return seek(self->file->stream(), origin, offset);
    }
    static int32_t Tell(HostStream *s, uint32_t *position) {
        LyingFile *self = Of(s);
        auto tell = reinterpret_cast<StreamTellFn>(self->file->stream()->slots[HOST_STREAM_TELL]);
        const int32_t result = tell(self->file->stream(), position);
        if (self->tell) self->tell(position);
        return result;
    }
};

struct LyingCase {
    const char *name;
    // Applied before the open, but the open must still return 0; each lie comes to light in the
    // section or in the rows.
    std::function<void(LyingFile &, FakeHost &)> lie;
    int16_t section;
    // False for most cases, where no row at all may come out; there is no case with part of the
    // image.
    bool allRows = false;
};

class LyingHost : public testing::TestWithParam<LyingCase> {};

TEST_P(LyingHost, EndsCleanlyWithTheRowsItCanRead) {
    const LyingCase &c = GetParam();
    const uint64_t blocksBefore = pngfilter::LiveBlockCount();
    {
        // The image data is cut into chunks of 7, 9 and the remaining bytes, so a wrong count or
        // position also affects the step from one chunk to the next.
        FakeHost host(PngOf(Rgba(), {7, 9}));
        LyingFile lying(&host.file);
        c.lie(lying, host);
        // Opened directly, because host.Open() would pass the host's own file and not the lying
        // shell around it.
        ASSERT_EQ(VwStreamOpen(&lying.shell.host, PNGFILTER_INTERFACE_VERSION, nullptr, &host.info,
                               host.proc),
                  0);
        EXPECT_EQ(VwStreamSection(&lying.shell.host, host.proc), c.section);
        host.out.breaks.maxTurnsPerCall = 50;
        // Also run after a failed section, where it must come to an end without a row and without
        // reaching the cap.
        host.ReadToEnd();
        EXPECT_FALSE(host.out.runaway);
        EXPECT_TRUE(RowsMatch(ref::ExpectedDelivery(Rgba()), Rgba().format, host.out));
        EXPECT_EQ(host.out.rows.size(), c.allRows ? 6u : 0u);
        EXPECT_EQ(host.Close(), 0);
    }
    EXPECT_EQ(pngfilter::LiveBlockCount(), blocksBefore);
}

// With the inflated read counts all rows must still be right, so the module cannot take a count
// above what it asked for at face value. The section result 0 of the last case goes with no rows:
// a stream without routines is noticed when it is used.
INSTANTIATE_TEST_SUITE_P(
    Misuse, LyingHost,
    testing::Values(
        LyingCase{"ReadsReportAMillionMore",
                  [](LyingFile &l, FakeHost &) { l.extraReported = 1000000; }, 0, true},
        // The first IDAT's data inside the signature area, or beyond 2^31 - 1.
        LyingCase{"TellBelowEight",
                  [](LyingFile &l, FakeHost &) { l.tell = [](uint32_t *p) { *p = 7; }; },
                  PNGFILTER_RESULT_UNREADABLE},
        LyingCase{"TellBeyondSignedPositions",
                  [](LyingFile &l, FakeHost &) { l.tell = [](uint32_t *p) { *p = 0x7FFFFFFC; }; },
                  PNGFILTER_RESULT_UNREADABLE},
        LyingCase{"TellAllOnes",
                  [](LyingFile &l, FakeHost &) { l.tell = [](uint32_t *p) { *p = 0xFFFFFFFF; }; },
                  PNGFILTER_RESULT_UNREADABLE},
        LyingCase{"RequestStoresAStreamAndFails",
                  [](LyingFile &l, FakeHost &h) {
                      // The unary plus turns the captureless lambda into a function pointer, which
                      // reinterpret_cast needs. These routines cannot capture anything, hence the
                      // static streams inside them.
                      l.shell.host.slots[HOST_STREAM_REQUEST] = reinterpret_cast<GenericRoutine>(
                          +[](HostStream **result, uint32_t, void *, uint32_t) -> int32_t {
                              static HostStream never{};  // all slots null: calling it fails
                              *result = &never;
                              // The stream was stored before the failure was returned, so the
                              // result has to be looked at before the pointer is. Calling or
                              // closing what was stored would go through null slots.
                              return -4;
                          });
                      (void)h;
                  },
                  PNGFILTER_RESULT_NO_DECODED_STREAM},
        LyingCase{"RequestSucceedsWithoutAStream",
                  [](LyingFile &l, FakeHost &) {
                      // The opposite case: success is reported but the result is not written, so
                      // the module must also check that it was given a stream.
                      l.shell.host.slots[HOST_STREAM_REQUEST] = reinterpret_cast<GenericRoutine>(
                          +[](HostStream **, uint32_t, void *, uint32_t) -> int32_t { return 0; });
                  },
                  PNGFILTER_RESULT_NO_DECODED_STREAM},
        LyingCase{"DecodedStreamWithoutRoutines",
                  [](LyingFile &l, FakeHost &) {
                      l.shell.host.slots[HOST_STREAM_REQUEST] = reinterpret_cast<GenericRoutine>(
                          +[](HostStream **result, uint32_t, void *, uint32_t) -> int32_t {
                              // Static because the address is handed out and used after the
                              // routine has returned.
                              static HostStream empty{};
                              *result = &empty;
                              return 0;
                          });
                  },
                  0}),
    [](const auto &info) { return std::string(info.param.name); });

// The host reads the chunk stream itself between calls of the instance, and
// its file routine calls back in: the instance is busy meanwhile, so the
// chunk stream's blocks and the instance stay.
TEST(CalledBack, FromTheFileWhileTheHostUsesTheChunkStream) {
    FakeHost host(PngOf(Rgba(), {7, 9}));
    LyingFile file(&host.file);
    ASSERT_EQ(
        VwStreamOpen(&file.shell.host, PNGFILTER_INTERFACE_VERSION, nullptr, &host.info, host.proc),
        0);
    ASSERT_EQ(VwStreamSection(&file.shell.host, host.proc), 0);
    int calledBack = 0;
    // Set after the section, so that the callback meets the host's chunk reads alone and not the
    // chunk walk.
    file.onRead = [&] {
        ++calledBack;
        // No read call of the instance is running; it is the ChunkRead of the host that marks the
        // instance busy for as long as the file is being read.
        EXPECT_EQ(Lifecycle(host), uint32_t{PNGFILTER_LIFECYCLE_BUSY_DECODING});
        EXPECT_EQ(VwStreamClose(&file.shell.host, host.proc), PNGFILTER_RESULT_BUSY);
        VwFreeProc(host.proc);
    };
    HostStream *chunk = reinterpret_cast<HostStream *>(&host.state()->chunk);
    uint8_t bytes[12];
    uint32_t got = 0;
    EXPECT_EQ(ChunkSeek(chunk, 0, 0), 0);
    // Twelve bytes are the 7 of the first chunk and 5 of the second, which takes at least one file
    // read on either side of the boundary. Hence the minimum of 2 callbacks below.
    EXPECT_EQ(ChunkRead(chunk, bytes, sizeof bytes, &got), 0);  // across the first chunk's end
    EXPECT_EQ(got, 12u);
    // Cleared before the host reads on, so that the count and the busy checks stay limited to the
    // chunk read.
    file.onRead = nullptr;
    EXPECT_GE(calledBack, 2);
    // The busy mark is taken off again when the read returns, and the refused close and free have
    // left nothing behind.
    EXPECT_EQ(Lifecycle(host), uint32_t{PNGFILTER_LIFECYCLE_SECTIONED});
    host.ReadToEnd();
    EXPECT_TRUE(DeliveredWhole(Rgba(), host.out));
}

// The decoded stream's close may still use its source (to drain it, or check
// the compressed tail) while VwStreamClose closes it, and only there: when
// VwStreamOpen releases an earlier stream, its file may be gone already.
std::function<void()> gOnDecodedClose;
// Takes the place of the decoded stream's close routine. Like the output routines above it is a
// plain function, so what it does comes from the global.
int32_t DecodedCloseCallingBack(HostStream *) {
    if (gOnDecodedClose) gOnDecodedClose();
    return 0;
}

TEST(CalledBack, FromTheDecodedStreamsClose) {
    struct Case {
        const char *closedBy;
        // Whether the source answers during the close: yes for VwStreamClose, no for the release
        // made by a new open.
        bool chunkStreamWorks;
    };
    for (const Case &c : {Case{"VwStreamClose", true}, Case{"VwStreamOpen", false}}) {
        SCOPED_TRACE(c.closedBy);
        Bytes data(20);
        // The values 0 to 19 make each byte tell its own position, so the tail can be compared
        // with a plain slice of the data.
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
        // Twenty bytes split as 7, 9 and the remaining 4, so the read from position 2 crosses two
        // chunk boundaries.
        FakeHost host(PngBuilder().Ihdr({1, 1, 8, 0}).SplitIdat(data, {7, 9}).Iend().Build());
        // The 20 bytes are no compressed data, so the host serves a decoded stream of its own: two
        // bytes, a filter byte and one pixel for a 1 by 1 image.
        host.file.ServeRawOnRequest({0, 0});
        host.file.onDecoded = [](DecodedStream &decoded) {
            decoded.stream()->slots[HOST_STREAM_CLOSE] =
                reinterpret_cast<GenericRoutine>(&DecodedCloseCallingBack);
        };
        ASSERT_EQ(host.Open(), 0);
        ASSERT_EQ(host.Section(), 0);
        // The source handed over with the request, which is the pointer that a real decoder would
        // still hold when it is closed.
        HostStream *chunk = host.file.requests().at(0).source;
        bool closed = false;
        gOnDecodedClose = [&] {
            closed = true;
            const int32_t works = c.chunkStreamWorks ? 0 : PNGFILTER_RESULT_STREAM_FAILED;
            uint32_t position = 99;
            EXPECT_EQ(ChunkTell(chunk, &position), works);
            // 0 because nothing has been read from the source so far. In the refused case the
            // marker 99 stays, as a failed tell writes nothing.
            EXPECT_EQ(position, c.chunkStreamWorks ? 0u : 99u);
            EXPECT_EQ(ChunkSeek(chunk, 0, 2), works);
            Bytes tail(30, 0xEE);
            uint32_t got = 99;
            // Asks for 30 bytes where 18 are left after position 2. The result is a failure either
            // way, but the count tells the cases apart: 18 bytes stored while the stream works, 0
            // when it is refused.
            EXPECT_EQ(ChunkRead(chunk, tail.data(), 30, &got), PNGFILTER_RESULT_STREAM_FAILED);
            tail.resize(got);
            EXPECT_EQ(tail, c.chunkStreamWorks ? Bytes(data.begin() + 2, data.end()) : Bytes{});
            // Everything else stays refused meanwhile.
            EXPECT_EQ(VwStreamClose(host.file.stream(), host.proc), PNGFILTER_RESULT_BUSY);
            EXPECT_EQ(VwStreamSeek(host.file.stream(), host.proc), PNGFILTER_RESULT_NO_POSITION);
        };
        if (c.chunkStreamWorks) {
            EXPECT_EQ(host.Close(), 0);
        } else {
            // The second open finds the earlier decoded stream still held and closes it, which
            // sets off the callback.
            EXPECT_EQ(host.Open(), 0);
        }
        // Cleared before the round's locals go out of scope, since the callback refers to them and
        // a later close could still reach it.
        gOnDecodedClose = nullptr;
        // The checks sit in the callback, so the test has to make sure that the close was really
        // called.
        EXPECT_TRUE(closed);
        uint32_t position = 0;
        // The address still lies within the living instance, so the call is allowed; the stream
        // behind it has ended, after a close as well as after a new open.
        EXPECT_EQ(ChunkTell(chunk, &position), PNGFILTER_RESULT_STREAM_FAILED) << "after the close";
    }
}

TEST(HostileStreams, FileWithoutRoutinesOpensNothing) {
    FakeHost host(PngOf(Rgba()));
    // Not a null file but one whose slots are all null, so the routines have to be checked as well
    // as the stream pointer before the first call.
    HostStream empty{};
    EXPECT_EQ(VwStreamOpen(&empty, PNGFILTER_INTERFACE_VERSION, nullptr, &host.info, host.proc),
              PNGFILTER_RESULT_UNREADABLE);
    EXPECT_EQ(VwStreamSection(&empty, host.proc), PNGFILTER_RESULT_UNREADABLE);
}

}  // namespace
}  // namespace pngtest
