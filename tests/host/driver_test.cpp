// The calling sequence against the real module, on small hand-made files
// whose outcome is worked out by hand.
#include "module/driver.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "test_support.h"

namespace hosttest {
namespace {

using pngfilter::host::CallTrace;
using pngfilter::host::DecodeFile;
using pngfilter::host::DecodeOptions;
using pngfilter::host::DecodeResult;
using pngfilter::host::DecodeStatus;
using pngfilter::host::DeliveredRow;

// An 8-bit grey image of the given size with pattern rows.
Bytes GreyPng(uint32_t width, uint32_t height) {
    // FilteredRows takes the number of rows first and the bytes per row second, the reverse of
    // Ihdr's width and height. At 8-bit grey a pixel is one byte, so the width serves as the row
    // length, and the filter byte is added to it.
    return PngFile({Ihdr(width, height, 8, 0), Chunk("IDAT", Zlib(FilteredRows(height, width))),
                    Chunk("IEND", {})});
}

// Decodes with the default options apart from the rows per call. Leaving that at 0 lets the driver
// pick the number itself.
DecodeResult Decode(const std::string &path, uint32_t rowsPerCall = 0) {
    DecodeOptions options;
    options.rowsPerCall = rowsPerCall;
    return DecodeFile(TheModule(), path, options);
}

// The number of calls is the height divided by the rows per call, rounded up: 10 rows at 3 per
// call are read as 3, 3, 3 and 1, which makes 4 calls. Asking for 11 is no error and takes one
// call, and 0 also reads this image in one.
TEST(Driver, RowsPerCallDecideTheNumberOfReadCalls) {
    TempDir dir;
    std::string path = dir.Write("ten.png", GreyPng(3, 10));
    struct Case {
        uint32_t rowsPerCall;
        uint32_t readCalls;
    };
    for (Case c : {Case{1, 10}, Case{3, 4}, Case{10, 1}, Case{11, 1}, Case{0, 1}}) {
        SCOPED_TRACE("rows per call " + std::to_string(c.rowsPerCall));
        DecodeResult result = Decode(path, c.rowsPerCall);
        EXPECT_EQ(result.status, DecodeStatus::kComplete) << result.message;
        EXPECT_EQ(result.rowsDelivered, 10u);
        EXPECT_EQ(result.readCalls, c.readCalls);
    }
}

// At one row per call, a 300-row image hits the limit after 256 rows; those rows count as
// delivered, but the status is not complete. The advice in the message is 300 / 256 rounded up, so
// 2 rows per call, and following it takes 150 calls.
TEST(Driver, The256ReadCallsEndAnImageThatNeedsMore) {
    TempDir dir;
    std::string path = dir.Write("tall.png", GreyPng(1, 300));
    DecodeResult limited = Decode(path, 1);
    EXPECT_EQ(limited.status, DecodeStatus::kCallLimit);
    EXPECT_EQ(limited.rowsDelivered, 256u);
    EXPECT_EQ(limited.message, path +
                                   ": stopped after 256 read calls at row 256 of 300: the filter "
                                   "delivers an image in at most 256 read calls; ask for at "
                                   "least 2 rows per call (--rows-per-call 2)");
    DecodeResult enough = Decode(path, 2);
    EXPECT_EQ(enough.status, DecodeStatus::kComplete) << enough.message;
    EXPECT_EQ(enough.readCalls, 150u);
    // With no number given, the driver must choose one large enough to stay within the limit by
    // itself.
    EXPECT_EQ(Decode(path).status, DecodeStatus::kComplete);
}

// 20 rows of 1 + 99 bytes in stored blocks of 1000 bytes: 10 whole rows a
// block.
TEST(Driver, DamagedOrCutShortDataEndTheImageAtTheLastWholeRow) {
    TempDir dir;
    Bytes stored = StoredZlib(FilteredRows(20, 99), 1000);
    Bytes damaged = stored;
    // The first block takes 5 bytes of header and 1000 of data after the 2-byte zlib header, so
    // the second block starts at 1007. Its header is a type byte, a two-byte length and the
    // complement of that length; offset 3 is the complement's first byte, and one flipped bit
    // makes the two disagree before any of that block's rows are read.
    damaged[2 + 1005 + 3] ^= 0x01;  // the second block's length check
    Bytes cut(stored.begin(), stored.begin() + 2 + 1005 + 5 + 650);  // 16.5 rows
    Bytes ihdr = Ihdr(99, 20, 8, 0);
    struct Case {
        const char *name;
        Bytes file;
        // The part of the message after the path, which is not known until the file is written.
        std::string tail;
    };
    const Case cases[] = {
        {"damaged.png", PngFile({ihdr, Chunk("IDAT", damaged), Chunk("IEND", {})}),
         ": image data ends at row 10 of 20: the compressed image data is damaged (invalid "
         "stored block lengths)"},
        {"cut-idat.png", PngFile({ihdr, Chunk("IDAT", cut), Chunk("IEND", {})}),
         ": image data ends at row 16 of 20: the compressed image data stops before the image "
         "is complete (the file may be truncated)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.Write(c.name, c.file);
        // The result must not depend on how the rows are asked for. At 7 rows per call the damage
        // falls inside a call: 10 rows are 7 and then 3, and 16 are 7, 7 and 2, so rows from an
        // unfinished call have to be counted too.
        for (uint32_t rowsPerCall : {0u, 1u, 7u}) {
            DecodeResult result = Decode(path, rowsPerCall);
            EXPECT_EQ(result.status, DecodeStatus::kDataEnds);
            EXPECT_EQ(result.message, path + c.tail);
        }
    }
}

// Here the file itself ends while the IDAT chunk still declares its full length. The cut in the
// test above differs in that the chunk is well formed and merely holds too little data.
TEST(Driver, AFileCutInsideItsImageDataEndsAtTheLastWholeRow) {
    TempDir dir;
    Bytes whole =
        PngFile({Ihdr(99, 20, 8, 0), Chunk("IDAT", StoredZlib(FilteredRows(20, 99), 1000)),
                 Chunk("IEND", {})});
    // Signature 8, IHDR 25, IDAT header 8, zlib header 2, block header 5:
    // 48 bytes before the first row; 5 whole rows and a part follow.
    Bytes cut(whole.begin(), whole.begin() + 48 + 5 * 100 + 40);
    std::string path = dir.Write("cut.png", cut);
    DecodeResult result = Decode(path);
    EXPECT_EQ(result.status, DecodeStatus::kDataEnds);
    EXPECT_EQ(result.rowsDelivered, 5u);
    // Compares the beginning alone; the reason that follows is checked word for word in
    // cli_test.cpp.
    EXPECT_EQ(result.message.rfind(path + ": image data ends at row 5 of 20", 0), 0u)
        << result.message;
}

// Gives the driver files that it must turn down before any row, and checks both the status and the
// message after the path.
TEST(Driver, FilesTheFilterRefusesGetAPlainMessage) {
    TempDir dir;
    // Valid data for a 1 x 1 grey image, shared by the cases below so that the fault lies in the
    // header or in the chunk's absence.
    Bytes idat = Chunk("IDAT", Zlib(FilteredRows(1, 1)));
    Bytes iend = Chunk("IEND", {});
    struct Case {
        const char *name;
        Bytes file;
        DecodeStatus status;
        std::string tail;
    };
    // Text and an empty file share one message here, while the command words them differently in
    // cli_test.cpp. A sound header without image data has a status of its own, kNoImageData, so
    // callers can tell it from a file that could not be opened as an image.
    const Case cases[] = {
        {"text.png", Bytes(40, 'a'), DecodeStatus::kFailed,
         ": not a PNG image: the first chunk is not an IHDR chunk of 13 bytes (the file is not "
         "a PNG file, or too short to be one)"},
        {"empty.png",
         {},
         DecodeStatus::kFailed,
         ": not a PNG image: the first chunk is not an IHDR chunk of 13 bytes (the file is not "
         "a PNG file, or too short to be one)"},
        {"colour5.png", PngFile({Ihdr(1, 1, 8, 5), idat, iend}), DecodeStatus::kFailed,
         ": cannot be read: unsupported interface version, colour type or bit depth (the IHDR "
         "chunk names a colour type or bit depth that PNG does not define, or the filter module "
         "expects another host)"},
        {"method1.png", PngFile({Ihdr(1, 1, 8, 0, 0, 1), idat, iend}), DecodeStatus::kFailed,
         ": cannot be read: the IHDR chunk names a compression method other than 0 (deflate), "
         "the only one PNG defines"},
        {"no-idat.png", PngFile({Ihdr(1, 1, 8, 0), iend}), DecodeStatus::kNoImageData,
         ": the file holds no image data: no IDAT chunk comes before the IEND chunk or the end "
         "of the file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.Write(c.name, c.file);
        DecodeResult result = Decode(path);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, path + c.tail);
    }
    // This path is never written, so the failure comes from opening the file, and the message
    // carries the system's own reason.
    EXPECT_EQ(Decode(dir.File("missing.png")).message,
              dir.File("missing.png") + ": cannot open the file: No such file or directory");
}

// The callback returns false on the row with index 3. That row has already been handed over, so it
// counts and 4 rows are delivered, not 3.
TEST(Driver, TheRowCallbackCanStopTheDecode) {
    TempDir dir;
    std::string path = dir.Write("ten.png", GreyPng(3, 10));
    DecodeOptions options;
    options.onRow = [](const DeliveredRow &row) { return row.index < 3; };
    DecodeResult result = DecodeFile(TheModule(), path, options);
    EXPECT_EQ(result.status, DecodeStatus::kStopped);
    EXPECT_EQ(result.rowsDelivered, 4u);
    // Stopping early must still close the inflate stream, as a complete decode does.
    EXPECT_TRUE(result.inflate.closed);
}

// Ten rows of 1 + 3 bytes are 40 bytes inflated, whether they are read in ten calls or in three. A
// larger figure, or a rewind, would mean that a later call started the data over instead of
// carrying on where the last one stopped.
TEST(Driver, ANonInterlacedImageIsInflatedOnceAndNoFurther) {
    TempDir dir;
    std::string path = dir.Write("ten.png", GreyPng(3, 10));
    for (uint32_t rowsPerCall : {1u, 4u}) {
        DecodeResult result = Decode(path, rowsPerCall);
        EXPECT_EQ(result.inflate.bytesInflated, 10u * 4u);
        EXPECT_EQ(result.inflate.rewinds, 0u);
        EXPECT_TRUE(result.inflate.closed);
    }
}

// A file of a few MiB that inflates to almost 4 GB of zero rows: one
// segment of zeros deflated with a full flush (byte-aligned and independent
// of what came before) repeated, then an empty final block.
Bytes ZeroBomb(uint64_t *decodedSize) {
    // 240 segments of 16 MiB make 4026531840 bytes, which stays just below 2^32. Raising either
    // number needs a look at the image height and the 32-bit values computed from the total.
    const size_t segment = 16u << 20;
    const int copies = 240;
    Bytes zeros(segment, 0);
    // Room for the worst case plus the flush marker, so that a single deflate call can write
    // everything.
    Bytes out(compressBound(segment) + 64);
    z_stream z{};
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(segment);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // A full flush ends on a byte boundary and forgets the earlier data, but does not mark a final
    // block. That is what allows the same bytes to be repeated end to end.
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    size_t first = out.size() - z.avail_out;
    // The stream was never finished, so zlib reports that here; the result is ignored because the
    // end of the stream is written by hand below.
    deflateEnd(&z);
    // Leaves out the 2-byte zlib header, which may stand once at the start of the stream and not
    // before each copy.
    Bytes body(out.begin() + 2, out.begin() + static_cast<long>(first));
    Bytes stream = {out[0], out[1]};
    for (int i = 0; i < copies; ++i) {
        stream.insert(stream.end(), body.begin(), body.end());
    }
    stream.insert(stream.end(), {0x03, 0x00});  // final fixed block, end of block only
    *decodedSize = static_cast<uint64_t>(segment) * copies;
    // Adler-32 keeps two sums modulo 65521. Zero bytes leave the low one at its starting value of
    // 1, and the high one grows by 1 per byte, so it is the length modulo 65521: 4026531840 gives
    // 4306.
    uint32_t adler = static_cast<uint32_t>((*decodedSize % 65521) << 16 | 1);  // zeros
    // The zlib trailer stores the checksum with its highest byte first.
    for (int shift = 24; shift >= 0; shift -= 8) {
        stream.push_back(static_cast<uint8_t>(adler >> shift));
    }
    return stream;
}

TEST(Driver, ASmallFileThatInflatesToGigabytesCostsNothingUntilItsRowsAreRead) {
    TempDir dir;
    uint64_t decoded = 0;
    Bytes idat = ZeroBomb(&decoded);
    const uint32_t width = 65535;  // RGB: rows of 1 + 196605 bytes
    const uint32_t row = 1 + 3 * width;
    // Rounding down gives 20480 rows of 196606 bytes and leaves 40960 bytes of the stream over, so
    // the image never runs out of data.
    const uint32_t height = static_cast<uint32_t>(decoded / row);
    std::string path = dir.Write(
        "bomb.png", PngFile({Ihdr(width, height, 8, 2), Chunk("IDAT", idat), Chunk("IEND", {})}));
    // Guards the premise of the test: the compressed data has to be small for its inflated size to
    // matter.
    ASSERT_LT(idat.size(), 8u << 20);

    // With readRows off, the height is still known from the header, and not one byte of image data
    // may be inflated.
    DecodeOptions headerOnly;
    headerOnly.readRows = false;
    DecodeResult info = DecodeFile(TheModule(), path, headerOnly);
    EXPECT_EQ(info.status, DecodeStatus::kHeaderOnly) << info.message;
    EXPECT_EQ(info.info.Height(), height);
    EXPECT_EQ(info.inflate.bytesInflated, 0u);

    // Without working ahead, exactly the rows read are inflated; working
    // ahead adds at most its ring.
    for (bool workAhead : {false, true}) {
        SCOPED_TRACE(workAhead ? "working ahead" : "without working ahead");
        DecodeOptions twoRows;
        twoRows.inflate.workAhead = workAhead;
        twoRows.inflate.workAheadAfter = 0;
        twoRows.inflate.threads = 2;
        // Returning false on index 1 stops the decode after two rows, 393212 bytes out of nearly 4
        // GB.
        twoRows.onRow = [](const DeliveredRow &r) { return r.index < 1; };
        DecodeResult rows = DecodeFile(TheModule(), path, twoRows);
        EXPECT_EQ(rows.status, DecodeStatus::kStopped) << rows.message;
        EXPECT_EQ(rows.rowsDelivered, 2u);
        // How far the work ahead gets before the stop is not fixed, so this case has a range where
        // the other has an exact figure. The lower bound holds because the two rows must be
        // inflated before they can be delivered.
        if (workAhead) {
            EXPECT_GE(rows.inflate.bytesInflated, 2u * row);
            EXPECT_LE(rows.inflate.bytesInflated, 2u * row + twoRows.inflate.workAheadBytes);
        } else {
            EXPECT_EQ(rows.inflate.bytesInflated, 2u * row);
        }
    }
}

// Collects the trace in the order in which the driver reports it. The options hold a plain pointer
// to it, so it has to outlive the decode.
class Lines final : public CallTrace {
public:
    void Line(const std::string &text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// A 2 x 2 palette image of 1-bit indices with a 2-entry palette whose first
// entry is transparent, read one row per call.
TEST(Driver, TheTraceShowsEveryCallInOrder) {
    TempDir dir;
    Bytes rows = {0, 0x40, 0, 0x80};  // indices 0 1, then 1 0
    std::string path = dir.Write(
        "p.png", PngFile({Ihdr(2, 2, 1, 3), Chunk("PLTE", {1, 2, 3, 4, 5, 6}), Chunk("tRNS", {0}),
                          Chunk("IDAT", Zlib(rows)), Chunk("IEND", {})}));
    Lines trace;
    DecodeOptions options;
    // One row per call makes the two rows take two read calls, so the trace shows how a second
    // call follows the first.
    options.rowsPerCall = 1;
    options.trace = &trace;
    DecodeResult result = DecodeFile(TheModule(), path, options);
    ASSERT_EQ(result.status, DecodeStatus::kComplete) << result.message;
    // The order is part of the expectation: palette, mask and image header come before the section
    // is opened, and close and free come last. The tRNS chunk holds one byte for two palette
    // entries; its 0 makes the first mask entry -1, and the second, which has no byte, counts as
    // opaque and gets 0. Rows appear without their filter byte, as 40 and 80.
    const std::vector<std::string> want = {
        "VwAllocProc() = proc",
        "VwLocalUp, VwSetSoRtn(5, 18, 26, 27, 28, 29, 30, 109, 110, 111, 112), VwSetUser",
        "VwStreamOpen(file, 0x0626, NULL, info, proc) = 0",
        "OutSectionKind(4, 0, 0)",
        "OutPaletteBegin()",
        "OutPaletteEntry(1, 2, 3)",
        "OutPaletteEntry(4, 5, 6)",
        "OutPaletteEnd()",
        "OutMaskBegin()",
        "OutMaskEntry(-1, -1, -1)",
        "OutMaskEntry(0, 0, 0)",
        "OutMaskEnd()",
        "OutImageHeader({52, 8, 2, 2, 2, 1, 1, 1, 72, 72, 0x4, 0x0, 0})",
        "VwStreamSection(file, proc) = 0",
        "VwStreamRead(file, proc) call 1",
        "OutScanLine(row 0: 40)",
        "OutBreak(8, 0) = 1",
        "VwStreamRead = 0, 1 rows",
        "VwStreamRead(file, proc) call 2",
        "OutScanLine(row 1: 80)",
        "OutBreak(8, 0) = 1",
        "VwStreamRead = 0, 1 rows",
        "VwStreamClose(file, proc) = 0",
        "VwFreeProc(proc)",
    };
    EXPECT_EQ(trace.lines, want);
}

}  // namespace
}  // namespace hosttest
