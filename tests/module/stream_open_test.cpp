// VwStreamOpen: the interface version, OpenInfo, the IHDR chunk and what each
// result leaves behind; ReadChunkHeader.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "filter/filter_proc.h"
#include "png/chunk_header.h"
#include "support/fake_host.h"
#include "support/png_builder.h"

namespace {

using pngfilter::StreamState;
using pngtest::Bytes;
using pngtest::ChunkOptions;
using pngtest::FakeHost;
using pngtest::IhdrFields;
using pngtest::PngBuilder;

// Chunk types are compared as the four ASCII letters read as one big-endian number: 49 48 44 52 is
// I, H, D, R.
constexpr uint32_t kIHDR = 0x49484452;
// ReadChunkHeader also reports this type, with length 0, when the file has fewer than 8 bytes left
// for a header.
constexpr uint32_t kIEND = 0x49454E44;

// The first byte of the record at which two states differ, or -1.
ptrdiff_t FirstDifference(const StreamState &a, const StreamState &b) {
    // The comparison covers the raw record, padding included, so a write to an unexpected field
    // shows up without being listed. The result is a byte offset, from which the field can be
    // looked up.
    const auto *pa = reinterpret_cast<const uint8_t *>(&a);
    const auto *pb = reinterpret_cast<const uint8_t *>(&b);
    for (size_t i = 0; i < sizeof a; ++i) {
        if (pa[i] != pb[i]) return static_cast<ptrdiff_t>(i);
    }
    return -1;
}

StreamState Zeroed() {
    StreamState state;
    // The memset also clears padding bytes, which FirstDifference compares; setting the members
    // one by one would leave them undefined.
    std::memset(&state, 0, sizeof state);
    return state;
}

// What every failure after the chunk buffer leaves: the file, the buffer, the header.
StreamState AfterHeader(const FakeHost &host, const StreamState &actual, uint32_t type,
                        int32_t length) {
    // The buffer's handle and address differ from run to run, so they are copied from the actual
    // state and the comparison proves nothing about them. ExpectLockedChunkBuffer checks them
    // instead.
    StreamState expected = Zeroed();
    expected.file = const_cast<FakeHost &>(host).file.stream();
    expected.chunkBufHandle = actual.chunkBufHandle;
    expected.chunkBuf = actual.chunkBuf;
    expected.chunkType = type;
    expected.chunkLen = length;
    return expected;
}

// The chunk buffer is allocated, 4096 bytes, and locked at chunkBuf.
void ExpectLockedChunkBuffer(const StreamState &state) {
    // An ASSERT in a helper returns from the helper and not from the test, so the calling test
    // goes on after a failure here.
    ASSERT_NE(state.chunkBufHandle, 0u);
    EXPECT_EQ(pngfilter::BlockSize(state.chunkBufHandle), 4096u);
    // Locking again must give the address already stored in chunkBuf. The unlock that follows
    // balances this extra lock, and its true result shows that the lock taken by the open is still
    // held.
    EXPECT_EQ(pngfilter::LockBlock(state.chunkBufHandle), state.chunkBuf);
    EXPECT_TRUE(pngfilter::UnlockBlock(state.chunkBufHandle));  // a lock remains
}

Bytes Png(const IhdrFields &fields) {
    return PngBuilder().Ihdr(fields).Iend().Build();
}

TEST(StreamOpen, FillsOpenInfoAndItsTwelveBytesOnly) {
    FakeHost host(Png({}));
    // The buffer is 8 bytes longer than the 12-byte record and filled with a pattern, so a write
    // past the end of OpenInfo is seen in bytes 12 to 19.
    uint8_t info[20];
    std::memset(info, 0xAA, sizeof info);
    ASSERT_EQ(VwStreamOpen(host.file.stream(), 0x0626, nullptr, reinterpret_cast<OpenInfo *>(info),
                           host.proc),
              0);
    OpenInfo written;
    std::memcpy(&written, info, sizeof written);
    EXPECT_EQ(written.word0, 4u);
    EXPECT_EQ(written.word1, 0x00010100u);
    // Four bytes are compared, so the terminating zero after PNG counts too.
    EXPECT_EQ(std::memcmp(written.typeName, "PNG", 4), 0);
    for (int i = 12; i < 20; ++i) EXPECT_EQ(info[i], 0xAA) << i;
}

TEST(StreamOpen, WrongVersionTouchesNothing) {
    // The version must match 0x0626 exactly: its two neighbours and the byte-swapped 0x2606 are
    // refused like 0 and 0xFFFF.
    for (uint16_t version : {0x0000, 0x0625, 0x0627, 0x2606, 0xFFFF}) {
        FakeHost host(Png({}));
        // Marks in the record show that the refusal comes before the state is cleared; a refused
        // open must leave a stream already in that instance as it was.
        host.state()->curRow = 77;
        host.state()->width = 55;
        OpenInfo info;
        std::memset(&info, 0xAA, sizeof info);
        EXPECT_EQ(VwStreamOpen(host.file.stream(), version, nullptr, &info, host.proc),
                  PNGFILTER_RESULT_UNSUPPORTED);
        for (size_t i = 0; i < sizeof info; ++i) {
            EXPECT_EQ(reinterpret_cast<uint8_t *>(&info)[i], 0xAA);
        }
        EXPECT_EQ(host.state()->curRow, 77u);
        EXPECT_EQ(host.state()->width, 55u);
        EXPECT_EQ(host.file.reads(), 0u);
    }
}

// Both pointers are checked before anything is written. With a null instance the OpenInfo keeps
// its pattern, and with a null OpenInfo no chunk buffer is allocated and nothing is read.
TEST(StreamOpen, NullOpenInfoOrInstanceIsRefused) {
    FakeHost host(Png({}));
    const uint64_t live = pngfilter::LiveBlockCount();
    EXPECT_EQ(VwStreamOpen(host.file.stream(), 0x0626, nullptr, nullptr, host.proc),
              PNGFILTER_RESULT_UNSUPPORTED);
    OpenInfo info;
    std::memset(&info, 0xAA, sizeof info);
    EXPECT_EQ(VwStreamOpen(host.file.stream(), 0x0626, nullptr, &info, nullptr),
              PNGFILTER_RESULT_UNSUPPORTED);
    EXPECT_EQ(info.word0, 0xAAAAAAAAu);
    EXPECT_EQ(host.state()->chunkBufHandle, 0u);
    EXPECT_EQ(pngfilter::LiveBlockCount(), live);
    EXPECT_EQ(host.file.reads(), 0u);
}

TEST(StreamOpen, ChunkBufferThatCannotBeHadGivesMinus6) {
    FakeHost host(Png({}));
    host.state()->curRow = 77;  // cleared all the same
    const uint64_t live = pngfilter::LiveBlockCount();
    {
        pngtest::AllocationFailure failure(1);
        EXPECT_EQ(host.Open(), PNGFILTER_RESULT_NO_MEMORY);
    }
    // OpenInfo is filled before the chunk buffer is requested, so it is valid even when the open
    // runs out of memory.
    EXPECT_EQ(host.info.word0, 4u);
    // The record has been cleared and its file field set by the time the allocation fails, so
    // curRow is 0 again and file is the one field that is not zero.
    StreamState expected = Zeroed();
    expected.file = host.file.stream();
    EXPECT_EQ(FirstDifference(*host.state(), expected), -1);
    EXPECT_EQ(pngfilter::LiveBlockCount(), live);
}

struct HeaderFailure {
    const char *name;
    Bytes file;
    uint32_t failRead;  // file read call to fail (0: none)
    pngtest::ReadFault fault;
    bool checkHeader;  // chunkType / chunkLen as below
    uint32_t type;
    int32_t length;
};

class OpenHeaderFailure : public ::testing::TestWithParam<HeaderFailure> {};

TEST_P(OpenHeaderFailure, GivesMinus2AndKeepsTheChunkBuffer) {
    const HeaderFailure &c = GetParam();
    FakeHost host(c.file);
    // Read call 1 fetches the 8-byte chunk header and call 2 the 13 bytes of IHDR data, so the
    // number chooses which of the two goes wrong.
    if (c.failRead != 0) host.file.SetReadFault(c.failRead, c.fault);
    EXPECT_EQ(host.Open(), PNGFILTER_RESULT_UNREADABLE);
    EXPECT_EQ(host.info.word0, 4u);
    ExpectLockedChunkBuffer(*host.state());
    // Type and length are taken from the actual state, so this comparison does not test them;
    // checkHeader does. It shows that nothing from the IHDR data, not even the width, has reached
    // the record after such a failure.
    StreamState expected =
        AfterHeader(host, *host.state(), host.state()->chunkType, host.state()->chunkLen);
    if (c.checkHeader) {
        EXPECT_EQ(host.state()->chunkType, c.type);
        EXPECT_EQ(host.state()->chunkLen, c.length);
    }
    EXPECT_EQ(FirstDifference(*host.state(), expected), -1);
}

// Thirteen valid data bytes, so that in the cases built on them the chunk's type or its length
// field is the one thing wrong.
const Bytes kGoodIhdr = pngtest::IhdrData({});

// A header cut short reads as IEND with length 0: the file of 15 bytes has 8 signature bytes and 7
// of the 8 header bytes. When the read delivers the whole header but reports an error, type and
// length are stored and the open still fails. The file of 16 + 10 bytes has a whole header but 10
// of its 13 data bytes. A length field above 2 GiB has no fixed stored value, so its header is not
// checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenHeaderFailure,
    ::testing::Values(
        HeaderFailure{"FirstChunkNotIhdr",
                      PngBuilder().Chunk("IHDX", kGoodIhdr).Build(),
                      0,
                      {},
                      true,
                      0x49484458,
                      13},
        HeaderFailure{
            "Length12", PngBuilder().Chunk("IHDR", Bytes(12, 1)).Build(), 0, {}, true, kIHDR, 12},
        HeaderFailure{
            "Length14", PngBuilder().Chunk("IHDR", Bytes(14, 1)).Build(), 0, {}, true, kIHDR, 14},
        HeaderFailure{"LengthFieldSays14",
                      PngBuilder().Chunk("IHDR", kGoodIhdr, ChunkOptions{14, {}, false}).Build(),
                      0,
                      {},
                      true,
                      kIHDR,
                      14},
        HeaderFailure{"FileOf15Bytes",
                      pngtest::Head(PngBuilder().Ihdr({}).Build(), 15),
                      0,
                      {},
                      true,
                      kIEND,
                      0},
        HeaderFailure{"EmptyFile", Bytes{}, 0, {}, true, kIEND, 0},
        HeaderFailure{"HeaderReadFails", PngBuilder().Ihdr({}).Build(), 1,
                      pngtest::ReadFault{-3, pngtest::kUnlimited, 0}, true, kIHDR, 13},
        HeaderFailure{"HeaderReadShort", PngBuilder().Ihdr({}).Build(), 1,
                      pngtest::ReadFault::Short(7), true, kIEND, 0},
        HeaderFailure{
            "LengthAbove2GiB",
            PngBuilder().Chunk("IHDR", kGoodIhdr, ChunkOptions{0x8000000D, {}, false}).Build(),
            0,
            {},
            false,
            0,
            0},
        HeaderFailure{"IhdrDataReadFails", PngBuilder().Ihdr({}).Build(), 2,
                      pngtest::ReadFault::Fail(-4), true, kIHDR, 13},
        HeaderFailure{"IhdrDataShort", PngBuilder().Ihdr({}).Build(), 2,
                      pngtest::ReadFault::Short(12), true, kIHDR, 13},
        HeaderFailure{"FileEndsInIhdrData",
                      pngtest::Head(PngBuilder().Ihdr({}).Build(), 16 + 10),
                      0,
                      {},
                      true,
                      kIHDR,
                      13}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StreamOpen, MissingOrWrongCrcAloneIsAccepted) {
    const Bytes wrongCrc = PngBuilder().Ihdr({}, ChunkOptions{{}, 0x12345678, false}).Build();
    const Bytes noCrc = PngBuilder().Ihdr({}, ChunkOptions{{}, {}, true}).Build();
    // Signature 8, length and type 8, data 13 and CRC 4 make 33 bytes; cutting 2 leaves half of
    // the CRC.
    const Bytes shortCrc = pngtest::Head(PngBuilder().Ihdr({}).Build(), 33 - 2);
    for (const Bytes &file : {wrongCrc, noCrc, shortCrc}) {
        FakeHost host(file);
        EXPECT_EQ(host.Open(), 0);
    }
}

TEST(StreamOpen, CompressionMethodOtherThanZeroGivesMinus7) {
    for (uint8_t compression : {1, 2, 255}) {
        // Each byte of width and height is different, so a wrong byte order would show. Filter
        // method and interlace are 1 in the file but stay 0 in the expected record, because the
        // open stops at the compression byte, which comes before them.
        IhdrFields fields{0x01020304, 0x0A0B0C0D, 8, 0, compression, 1, 1};
        FakeHost host(Png(fields));
        EXPECT_EQ(host.Open(), PNGFILTER_RESULT_BAD_COMPRESSION);
        ExpectLockedChunkBuffer(*host.state());
        StreamState expected = AfterHeader(host, *host.state(), kIHDR, 13);
        expected.image.words[IMAGE_WORD_SIZE] = 52;
        expected.width = 0x01020304;
        expected.height = 0x0A0B0C0D;
        expected.bitDepth = 8;
        expected.colorType = 0;
        expected.compression = compression;
        EXPECT_EQ(FirstDifference(*host.state(), expected), -1);
    }
}

// What the colour-type -1 row leaves: everything up to the fixed descriptor fields.
StreamState AfterColourTypeRefusal(const FakeHost &host, const StreamState &actual,
                                   const IhdrFields &f) {
    // KIND, BITS_PER_PIXEL and FLAGS stay 0 here because they depend on the pixel format that was
    // refused. The test of accepted formats starts from this same record and adds just those three
    // words.
    StreamState expected = AfterHeader(host, actual, kIHDR, 13);
    expected.width = f.width;
    expected.height = f.height;
    expected.bitDepth = f.bitDepth;
    expected.colorType = f.colorType;
    expected.filterMethod = f.filterMethod;
    expected.interlace = f.interlace;
    uint32_t *w = expected.image.words;
    w[IMAGE_WORD_SIZE] = 52;
    w[IMAGE_WORD_WIDTH] = f.width;
    w[IMAGE_WORD_HEIGHT] = f.height;
    w[IMAGE_WORD_WIDTH2] = f.width;
    w[IMAGE_WORD_ONE1] = 1;
    w[IMAGE_WORD_ONE2] = 1;
    w[IMAGE_WORD_X_DPI] = 72;
    w[IMAGE_WORD_Y_DPI] = 72;
    return expected;
}

struct Refusal {
    uint8_t colorType;
    uint8_t bitDepth;
};

class OpenRefusesPixelFormat : public ::testing::TestWithParam<Refusal> {};

TEST_P(OpenRefusesPixelFormat, WithMinus1AfterTheFixedFields) {
    const Refusal c = GetParam();
    // Filter method and interlace are 1 so that the comparison can tell that they were copied
    // before the refusal.
    const IhdrFields fields{7, 5, c.bitDepth, c.colorType, 0, 1, 1};
    FakeHost host(Png(fields));
    EXPECT_EQ(host.Open(), PNGFILTER_RESULT_UNSUPPORTED);
    ExpectLockedChunkBuffer(*host.state());
    EXPECT_EQ(FirstDifference(*host.state(), AfterColourTypeRefusal(host, *host.state(), fields)),
              -1);
}

// Bit depth 8 is valid for every colour type PNG defines, so the unknown type alone causes the
// refusal here.
INSTANTIATE_TEST_SUITE_P(UnknownColourTypes, OpenRefusesPixelFormat,
                         ::testing::Values(Refusal{1, 8}, Refusal{5, 8}, Refusal{7, 8},
                                           Refusal{8, 8}, Refusal{255, 8}));
// These colour types are known, but PNG does not allow the depth with them: RGB, for example,
// takes 8 or 16 bits, so 4 is refused.
INSTANTIATE_TEST_SUITE_P(BitDepthsNotAllowed, OpenRefusesPixelFormat,
                         ::testing::Values(Refusal{0, 0}, Refusal{0, 3}, Refusal{0, 32},
                                           Refusal{2, 1}, Refusal{2, 4}, Refusal{2, 2},
                                           Refusal{3, 16}, Refusal{3, 0}, Refusal{4, 4},
                                           Refusal{4, 1}, Refusal{6, 2}, Refusal{6, 32}));

// A pixel format and the three descriptor words that the open must derive from it.
struct Accepted {
    uint8_t colorType;
    uint8_t bitDepth;
    uint32_t kind;
    uint32_t bitsPerPixel;
    uint32_t flags;
};

class OpenAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(OpenAccepts, FillsTheDescriptorDefaultsAndTheIhdrFields) {
    const Accepted c = GetParam();
    const IhdrFields fields{300, 200, c.bitDepth, c.colorType, 0, 0, 0};
    FakeHost host(Png(fields));
    ASSERT_EQ(host.Open(), 0);
    // The refusal's record serves as the base, since an accepted format sets the same fixed fields
    // first.
    StreamState expected = AfterColourTypeRefusal(host, *host.state(), fields);
    uint32_t *w = expected.image.words;
    w[IMAGE_WORD_KIND] = c.kind;
    w[IMAGE_WORD_BITS_PER_PIXEL] = c.bitsPerPixel;
    w[IMAGE_WORD_FLAGS] = c.flags;
    EXPECT_EQ(FirstDifference(*host.state(), expected), -1);
    ExpectLockedChunkBuffer(*host.state());
    // 8 signature bytes, 8 of chunk header, 13 of data and 4 of CRC make 33, so the next header
    // read starts exactly at the following chunk.
    EXPECT_EQ(host.file.position(), 33u);  // behind the IHDR chunk's CRC
}

// The bits per pixel describe the colour samples after conversion: 16-bit grey gives 8 and 16-bit
// RGB 24. Alpha is not counted, so 8-bit RGBA also gives 24 and is told apart by its flags. Depth
// 2 is still stated as 2 here.
INSTANTIATE_TEST_SUITE_P(
    AllowedFormats, OpenAccepts,
    ::testing::Values(Accepted{0, 1, 4, 1, 0}, Accepted{0, 2, 2, 2, 0}, Accepted{0, 4, 2, 4, 0},
                      Accepted{0, 8, 2, 8, 0}, Accepted{0, 16, 2, 8, 0}, Accepted{2, 8, 16, 24, 0},
                      Accepted{2, 16, 16, 24, 0}, Accepted{3, 1, 8, 1, 0}, Accepted{3, 2, 8, 2, 0},
                      Accepted{3, 4, 8, 4, 0}, Accepted{3, 8, 8, 8, 0},
                      Accepted{4, 8, 2, 8, 0x1020}, Accepted{4, 16, 2, 8, 0x1020},
                      Accepted{6, 8, 16, 24, 0x1001}, Accepted{6, 16, 16, 24, 0x1001}));

TEST(StreamOpen, SignatureIsNeitherReadNorCompared) {
    FakeHost host(PngBuilder(false).WrongSignature().Ihdr({}).Iend().Build());
    EXPECT_EQ(host.Open(), 0);
    // The first call on the file must be the seek past the 8 signature bytes, and the loop below
    // makes sure that no read starts before them.
    const pngtest::StreamCall &first = host.file.calls().at(0);
    EXPECT_EQ(first.kind, pngtest::StreamCall::kSeek);
    EXPECT_EQ(first.arg1, 0);  // from the start
    EXPECT_EQ(first.arg2, 8);
    for (const pngtest::StreamCall &call : host.file.calls()) {
        if (call.kind == pngtest::StreamCall::kRead) {
            EXPECT_GE(call.positionBefore, 8u);
        }
    }
}

// The open copies these fields into the record without judging them, so code that uses them later
// must be ready for zero sizes, the largest sizes and unknown filter or interlace methods.
TEST(StreamOpen, FieldsNotCheckedHereOpenWithZero) {
    const IhdrFields cases[] = {
        {1, 1, 8, 0, 0, 1, 0},  // filter method 1
        {1, 1, 8, 0, 0, 0, 2},  // interlace method 2
        {0, 5, 8, 0, 0, 0, 0},  // width 0
        {5, 0, 8, 0, 0, 0, 0},  // height 0
        {0xFFFFFFFF, 0xFFFFFFFF, 16, 6, 0, 0, 1},
    };
    for (const IhdrFields &fields : cases) {
        FakeHost host(Png(fields));
        EXPECT_EQ(host.Open(), 0);
        EXPECT_EQ(host.state()->width, fields.width);
        EXPECT_EQ(host.state()->height, fields.height);
        EXPECT_EQ(host.state()->filterMethod, fields.filterMethod);
        EXPECT_EQ(host.state()->interlace, fields.interlace);
    }
}

TEST(StreamOpen, ClearsTheStateOfThePreviousStream) {
    FakeHost host(Png({9, 9, 8, 2, 0, 0, 0}));
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    // The close has to come before the next open: the open clears the whole record, and the
    // handles of blocks still held would be lost with it.
    host.Close();
    // Set by hand after the close, so that zeros found later can come from the second open alone.
    // That file is grey where the first was RGB, so the descriptor's kind must change as well.
    host.state()->curRow = 5;
    host.state()->gamma = 7;
    host.state()->paletteCount = 3;
    host.file.SetBytes(Png({}));
    ASSERT_EQ(host.Open(), 0);
    EXPECT_EQ(host.state()->curRow, 0u);
    EXPECT_EQ(host.state()->gamma, 0u);
    EXPECT_EQ(host.state()->paletteCount, 0u);
    EXPECT_EQ(host.state()->image.words[IMAGE_WORD_KIND], uint32_t{IMAGE_KIND_GREY});
}

// ReadChunkHeader, on a stream state whose file is the fake file.
struct HeaderCase {
    const char *name;
    Bytes bytes;
    pngtest::ReadFault fault;
    int32_t result;  // 0, the read's result, or non-zero (any)
    bool anyNonZero;
    uint32_t type;
    int32_t length;
};

class ReadChunkHeaderCase : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ReadChunkHeaderCase, SetsLengthAndTypeAndReturnsTheReadsResult) {
    const HeaderCase &c = GetParam();
    pngtest::MemoryFile file(c.bytes);
    file.SetReadFault(1, c.fault);
    StreamState state = Zeroed();
    state.file = file.stream();
    // A value that no case expects, so a length of 0 has to be written and cannot be left over
    // from the clearing.
    state.chunkLen = 99;
    const int32_t result = pngfilter::ReadChunkHeader(&state);
    if (c.anyNonZero) {
        // Type and length are not looked at for such a case, because a caller may not rely on them
        // after this failure.
        EXPECT_NE(result, 0);  // a failed header read, whatever the read said
    } else {
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(state.chunkLen, c.length);
        EXPECT_EQ(state.chunkType, c.type);
    }
    // The header must be fetched with one read of 8 bytes, not with separate reads for length and
    // type.
    EXPECT_EQ(file.reads(), 1u);
    EXPECT_EQ(file.calls().at(0).arg1, 8);
}

// A big-endian length with four different bytes, then the type, so that swapped bytes or swapped
// fields would show.
const Bytes kHeader = pngtest::Concat({pngtest::Be32(0x01020304), {'t', 'E', 'X', 't'}});

// Fewer than 8 bytes count as the end of the file and give IEND with length 0, while the read's
// own result, 0 or -5, is passed on. A whole header is stored even when the read reports -6, and a
// reported count above 8 still counts as whole. 0x7FFFFFFF is the largest length an int32_t can
// hold; 0x80000000 does not fit, so it must give a non-zero result although the read itself
// succeeded.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadChunkHeaderCase,
    ::testing::Values(
        HeaderCase{"Whole", kHeader, {}, 0, false, 0x74455874, 0x01020304},
        HeaderCase{"MaximumLength",
                   pngtest::Concat({pngtest::Be32(0x7FFFFFFF), {'I', 'D', 'A', 'T'}}),
                   {},
                   0,
                   false,
                   0x49444154,
                   0x7FFFFFFF},
        HeaderCase{"EndOfFile", Bytes{}, {}, 0, false, kIEND, 0},
        HeaderCase{
            "SevenBytes", Bytes(kHeader.begin(), kHeader.begin() + 7), {}, 0, false, kIEND, 0},
        HeaderCase{"ShortAndFailed", kHeader, pngtest::ReadFault{-5, 3, 0}, -5, false, kIEND, 0},
        HeaderCase{"WholeButFailed", kHeader, pngtest::ReadFault{-6, pngtest::kUnlimited, 0}, -6,
                   false, 0x74455874, 0x01020304},
        HeaderCase{"OverReported", kHeader, pngtest::ReadFault::OverReport(100), 0, false,
                   0x74455874, 0x01020304},
        HeaderCase{"LengthAbove2GiB",
                   pngtest::Concat({pngtest::Be32(0x80000000), {'I', 'D', 'A', 'T'}}),
                   {},
                   0,
                   true,
                   0x49444154,
                   0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
