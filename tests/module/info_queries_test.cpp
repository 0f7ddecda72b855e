// Information queries, save points, and VwStreamTell / VwStreamSeek.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "filter/filter_proc.h"
#include "support/fake_host.h"
#include "support/png_builder.h"

namespace {

using pngtest::Bytes;
using pngtest::FakeHost;

// Filler put into buffers before a call. A byte still holding 0xAA afterwards counts as not
// written, which is how the tests catch a write past the expected length.
constexpr uint8_t kUntouched = 0xAA;

// One row of the id table. Answers that are neither 2 nor 4 bytes long (ids 8 and 9) leave value
// at 0, and it is not compared.
struct InfoCase {
    uint32_t id;
    size_t bytes;    // bytes written
    uint32_t value;  // for 2- and 4-byte answers
};

class InfoQuery : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoQuery, WritesItsValueAndNothingBeyond) {
    const InfoCase c = GetParam();
    uint8_t out[32];
    std::memset(out, kUntouched, sizeof out);
    EXPECT_EQ(VwGetInfo(out, c.id), 1);
    // The answer is copied out with memcpy because a byte array promises no alignment for wider
    // types. The 12- and 9-byte answers pass both branches; here only their extent is checked, and
    // their text is checked in BuildDateAndTimeAreFormatted.
    if (c.bytes == 2) {
        uint16_t value;
        std::memcpy(&value, out, 2);
        EXPECT_EQ(value, c.value);
    } else if (c.bytes == 4) {
        uint32_t value;
        std::memcpy(&value, out, 4);
        EXPECT_EQ(value, c.value);
    }
    // The loop starts at the first byte past the answer: for a 2-byte answer it checks out[2] to
    // out[31]. An implementation that wrote 4 bytes for a 2-byte id would fail at index 2.
    for (size_t i = c.bytes; i < sizeof out; ++i) EXPECT_EQ(out[i], kUntouched) << i;
}

// Id 2 is tied to sizeof, so its expected answer follows any change to StreamState, while the 40
// of id 1 is fixed. In the wide ids the upper half is dropped: 0x2000C becomes 0x000C, which is id
// 12.
INSTANTIATE_TEST_SUITE_P(
    Ids, InfoQuery,
    ::testing::Values(InfoCase{1, 2, 40},
                      InfoCase{2, 2, static_cast<uint32_t>(sizeof(pngfilter::StreamState))},
                      InfoCase{3, 2, 10880}, InfoCase{4, 2, 400}, InfoCase{5, 2, 440},
                      InfoCase{6, 2, 1}, InfoCase{7, 2, 0x0626}, InfoCase{10, 2, 0},
                      InfoCase{11, 2, 0}, InfoCase{12, 4, 0x12345678}, InfoCase{13, 4, 0},
                      // only the low 16 bits of the id count
                      InfoCase{0x10001, 2, 40}, InfoCase{0xFFFF0007, 2, 0x0626},
                      InfoCase{0x2000C, 4, 0x12345678}, InfoCase{8, 12, 0}, InfoCase{9, 9, 0}));

// The date takes 11 characters and a terminator, 12 bytes; the time takes 8 and a terminator, 9
// bytes. The buffers start uninitialised, so ASSERT ends the test before they are read as strings
// if a call fails. The day pattern accepts a leading space, as in "Jan  5 2020".
TEST(InfoQueries, BuildDateAndTimeAreFormatted) {
    char date[16], time[16];
    ASSERT_EQ(VwGetInfo(date, 8), 1);
    ASSERT_EQ(VwGetInfo(time, 9), 1);
    EXPECT_EQ(date[11], '\0');
    EXPECT_EQ(time[8], '\0');
    EXPECT_TRUE(std::regex_match(std::string(date),
                                 std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
                                            " [ 1-3][0-9] [0-9]{4}")))
        << date;
    EXPECT_TRUE(std::regex_match(std::string(time), std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << time;
}

TEST(InfoQueries, UnknownIdsWriteNothing) {
    // The ids sit just outside the known range 1 to 13, both directly and after the upper 16 bits
    // are dropped: 0x10000 becomes 0 and 0x1000E becomes 14.
    for (uint32_t id : {0u, 14u, 15u, 0xFFFFu, 0x10000u, 0x1000Eu}) {
        uint8_t out[16];
        std::memset(out, kUntouched, sizeof out);
        EXPECT_EQ(VwGetInfo(out, id), 0) << id;
        for (uint8_t byte : out) EXPECT_EQ(byte, kUntouched) << id;
    }
}

TEST(InfoQueries, NullAddressIsNeverFollowed) {
    // Covers the known ids and one unknown id on either side. With a null address even a known id
    // must answer 0, the same as an unknown one.
    for (uint32_t id = 0; id <= 14; ++id) EXPECT_EQ(VwGetInfo(nullptr, id), 0) << id;
}

// 8-bit grey, 3 x 12, every row filter type 0, byte (r, x) = 16 r + x.
Bytes GreyImage(uint32_t height = 12) {
    Bytes raw;
    for (uint32_t r = 0; r < height; ++r) {
        // Row 2, byte 1 gives 33, so a byte names its own row and column. With the default 12 rows
        // the largest value is 16 * 11 + 2 = 178; from row 16 on the cast wraps and rows repeat.
        for (uint32_t x = 0; x < 3; ++x) raw.push_back(static_cast<uint8_t>(16 * r + x));
    }
    return pngtest::SimplePng({3, height, 8, 0}, pngtest::FilterNone(raw, 3));
}

// The object is filled first, so bytes that VwGetData leaves alone come back as 0xAA instead of
// stack leftovers, and two results can be compared byte by byte.
SavePoint GetData(FilterProc *proc) {
    SavePoint save;
    std::memset(&save, kUntouched, sizeof save);
    VwGetData(&save, proc);
    return save;
}

bool Same(const SavePoint &a, const SavePoint &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Neither Open nor Section is called: the copy needs only the state itself. The fields get
// distinct values so that a wrong offset shows, and the last 8 bytes of out stand guard behind the
// 40.
TEST(SavePoints, GetDataCopiesTheFirst40BytesOfTheStreamState) {
    FakeHost host(GreyImage());
    pngfilter::StreamState *state = host.state();
    state->decodedPos = 0x11111111;
    state->curRow = 2;
    for (int i = 0; i < 7; ++i) state->passRow[i] = 100 + i;
    state->readCalls = 9;
    uint8_t out[48];
    std::memset(out, kUntouched, sizeof out);
    VwGetData(out, host.proc);
    EXPECT_EQ(std::memcmp(out, state, 40), 0);
    for (int i = 40; i < 48; ++i) EXPECT_EQ(out[i], kUntouched);
}

TEST(SavePoints, SetDataCopies40BytesAndNothingMore) {
    FakeHost host(GreyImage());
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    // The whole state is kept, both to compare the part behind the first 40 bytes and to restore
    // what the input pattern overwrites.
    pngfilter::StreamState before = *host.state();
    uint8_t in[48];
    for (int i = 0; i < 48; ++i) in[i] = static_cast<uint8_t>(i + 1);
    VwSetData(in, host.proc);
    EXPECT_EQ(std::memcmp(host.state(), in, 40), 0);
    // The input has 48 bytes, so copying all of it would change state bytes 40 to 47 and fail
    // here.
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t *>(host.state()) + 40,
                          reinterpret_cast<uint8_t *>(&before) + 40, sizeof before - 40),
              0);
    VwSetData(&before, host.proc);  // put the state back for the close
}

// Each pointer is tested alone. A null save address must leave the state as it was, seen through
// GetData before and after; a null proc must leave the save point at its filler.
TEST(SavePoints, NullAddressesAreNeverFollowed) {
    FakeHost host(GreyImage());
    const SavePoint before = GetData(host.proc);
    VwGetData(nullptr, host.proc);
    VwSetData(nullptr, host.proc);
    EXPECT_TRUE(Same(GetData(host.proc), before));
    SavePoint save;
    std::memset(&save, kUntouched, sizeof save);
    VwGetData(&save, nullptr);
    VwSetData(&save, nullptr);
    for (size_t i = 0; i < sizeof save; ++i) {
        EXPECT_EQ(reinterpret_cast<uint8_t *>(&save)[i], kUntouched);
    }
}

// A save point taken before the first read is all zero, which covers curRow, passRow, readCalls
// and decodedPos.
TEST(SavePoints, AllZeroRightAfterTheSection) {
    FakeHost host(GreyImage());
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    SavePoint zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_TRUE(Same(GetData(host.proc), zero));
}

TEST(SavePoints, RoundTripLeavesTheStateUnchanged) {
    FakeHost host(GreyImage());
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    // Stopping after 5 of the 12 rows gives a state in the middle of the image, so the round trip
    // is tried on more than zeros.
    host.out.breaks.rowsPerCall = 5;
    host.Read();
    const pngfilter::StreamState before = *host.state();
    const SavePoint save = GetData(host.proc);
    VwSetData(&save, host.proc);
    EXPECT_EQ(std::memcmp(host.state(), &before, sizeof before), 0);
}

TEST(SavePoints, AfterAFirstCallOfTenRows) {
    FakeHost host(GreyImage());
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    host.out.breaks.rowsPerCall = 10;
    host.Read();
    ASSERT_EQ(host.out.rows.size(), 10u);
    const SavePoint save = GetData(host.proc);
    // After ten rows curRow is 10, while passRow[0] is 9, the index of the tenth row counted from
    // 0. readCalls counts calls, not rows, so it is 1.
    EXPECT_EQ(save.curRow, 10u);
    EXPECT_EQ(save.passRow[0], 9u);
    EXPECT_EQ(save.readCalls, 1u);
}

TEST(StreamTellSeek, WithoutDecodedStreamReturnOneAndChangeNothing) {
    FakeHost host(GreyImage());
    host.state()->decodedPos = 1234;
    EXPECT_EQ(VwStreamTell(host.file.stream(), host.proc), 1);
    EXPECT_EQ(VwStreamSeek(host.file.stream(), host.proc), 1);
    ASSERT_EQ(host.Open(), 0);  // open, no section yet
    // The marker is set again after Open, so the check below does not depend on what Open does to
    // the state. A Tell that recorded anything would replace 1234.
    host.state()->decodedPos = 1234;
    EXPECT_EQ(VwStreamTell(host.file.stream(), host.proc), 1);
    EXPECT_EQ(VwStreamSeek(host.file.stream(), host.proc), 1);
    EXPECT_EQ(host.state()->decodedPos, 1234u);
    EXPECT_EQ(VwStreamTell(nullptr, nullptr), 1);
    EXPECT_EQ(VwStreamSeek(nullptr, nullptr), 1);
}

// A header and an end chunk without image data still let Section succeed. Its 0 therefore does not
// prove that a decoded stream exists; Tell and Seek answer 1, as they do before a section.
TEST(StreamTellSeek, FileWithoutImageDataHasNoDecodedStream) {
    FakeHost host(pngtest::PngBuilder().Ihdr({3, 2, 8, 0}).Iend().Build());
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    EXPECT_EQ(VwStreamTell(host.file.stream(), host.proc), 1);
    EXPECT_EQ(VwStreamSeek(host.file.stream(), host.proc), 1);
}

TEST(StreamTellSeek, TellRecordsAndSeekReturnsToTheDecodedPosition) {
    FakeHost host(GreyImage());
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    pngtest::DecodedStream *decoded = host.decoded();
    ASSERT_NE(decoded, nullptr);
    decoded->position = 17;
    EXPECT_EQ(VwStreamTell(nullptr, host.proc), 0);  // the file argument is not used
    EXPECT_EQ(host.state()->decodedPos, 17u);
    // The stream is moved away from the recorded 17, so that Seek has to bring it back rather than
    // find it there already.
    decoded->position = 30;
    EXPECT_EQ(VwStreamSeek(nullptr, host.proc), 0);
    EXPECT_EQ(decoded->position, 17u);
    const pngtest::StreamCall &seek = decoded->calls().back();
    EXPECT_EQ(seek.kind, pngtest::StreamCall::kSeek);
    EXPECT_EQ(seek.arg1, 0);  // from the start
}

TEST(StreamTellSeek, PositionsBeyond2GiBTravelAsUnsigned) {
    FakeHost host(GreyImage());
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    // Read as a signed 32-bit number this is -16. A signed conversion in either direction would
    // give a negative offset instead of a position near 4 GiB.
    host.state()->decodedPos = 0xFFFFFFF0u;
    EXPECT_EQ(VwStreamSeek(host.file.stream(), host.proc), 0);
    EXPECT_EQ(host.decoded()->position, 0xFFFFFFF0u);
    EXPECT_EQ(VwStreamTell(host.file.stream(), host.proc), 0);
    EXPECT_EQ(host.state()->decodedPos, 0xFFFFFFF0u);
}

TEST(StreamTellSeek, FailingTellRecordsZeroAndFailingSeekIsNotReported) {
    FakeHost host(GreyImage());
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    pngtest::DecodedStream *decoded = host.decoded();
    decoded->position = 21;
    host.state()->decodedPos = 5;
    // Counting from the tells made so far makes the very next one fail, however many Section used.
    // The old 5 must be replaced by 0, not kept.
    decoded->FailTell(decoded->tells() + 1);
    EXPECT_EQ(VwStreamTell(host.file.stream(), host.proc), 0);
    EXPECT_EQ(host.state()->decodedPos, 0u);
    decoded->FailSeek(decoded->seeks() + 1);
    // The result is 0 although the stream stays at 21. A 0 from Tell or Seek says that a decoded
    // stream was there, not that the operation worked.
    EXPECT_EQ(VwStreamSeek(host.file.stream(), host.proc), 0);
    EXPECT_EQ(decoded->position, 21u);
}

TEST(StreamTellSeek, SavePointTakenAndSetBackRereadsTheSameRows) {
    FakeHost host(GreyImage());
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    host.out.breaks.rowsPerCall = 4;
    host.Read();
    const SavePoint save = host.TakeSavePoint();
    host.Read();
    // The first read gave rows 0 to 3; this keeps what the second read added from index 4 on, to
    // compare with the rows read again after the restore.
    const std::vector<std::vector<uint8_t>> first(host.out.rows.begin() + 4, host.out.rows.end());
    host.RestoreSavePoint(save);
    host.out.rows.clear();
    host.Read();
    EXPECT_EQ(host.out.rows, first);
    // The read after the restore delivers rows but leaves decodedPos at the saved value.
    EXPECT_EQ(host.state()->decodedPos, save.decodedPos);
}

}  // namespace
