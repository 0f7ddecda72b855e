// The memory a stream holds is bounded by a few rows (image rows, pass rows,
// the alpha row) and the snapshot slots of its read calls (at most 256 rows,
// or 256 rows per pass), however tall the image: measured with the block
// allocator's peak, and printed, for a very wide and a very tall image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/memory_blocks.h"
#include "support/fake_host.h"
#include "support/png_builder.h"
#include "support/reference_decoder.h"

namespace pngtest {
namespace {

namespace ref = reference;

// Output routines that only count, so that a tall image costs the test no memory.
struct Counter {
    uint64_t rows = 0;
    uint32_t rowsThisCall = 0;
    uint32_t rowsPerCall = 0;  // 0: all in one call
};
thread_local Counter *counter = nullptr;

void CountRow(const uint8_t *, uintptr_t, uintptr_t) {
    ++counter->rows;
}
void CountAlphaRow(const uint8_t *, const uint8_t *, uint32_t, uintptr_t, uintptr_t) {
    ++counter->rows;
}
int16_t CountBreak(uint32_t status, uint32_t, uintptr_t, uintptr_t) {
    if (status != BREAK_STATUS_ROW) return 1;
    return counter->rowsPerCall != 0 && ++counter->rowsThisCall >= counter->rowsPerCall ? 1 : 0;
}

struct Measure {
    uint64_t rows = 0;
    uint32_t readCalls = 0;
    uint64_t peakBytes = 0;  // of the stream's blocks, the instance not counted
};

// Decodes with `rowsPerCall` rows a call (0: one call) and measures.
Measure Decode(const ref::Format &f, uint32_t rowsPerCall) {
    const uint64_t rowBytes = ref::RowBytes(f.width, ref::BitsPerPixel(f));
    const Bytes raw(rowBytes, 0x5A);
    Bytes filtered;
    const uint64_t rows = f.interlaced ? 0 : f.height;
    for (uint64_t y = 0; y < rows; ++y) {
        filtered.push_back(uint8_t(y % 5));
        filtered.insert(filtered.end(), raw.begin(), raw.end());
    }
    if (f.interlaced) {
        filtered = ref::EncodeImageData(ref::RandomRows(f, 5), f);
    }
    const std::vector<uint8_t> png = PngBuilder()
                                         .Ihdr({.width = f.width,
                                                .height = f.height,
                                                .bitDepth = f.bitDepth,
                                                .colorType = f.colorType,
                                                .interlace = uint8_t(f.interlaced)})
                                         .ImageData(filtered, 1, {1000, 0, 70000})
                                         .Iend()
                                         .Build();
    Counter count;
    count.rowsPerCall = rowsPerCall;
    counter = &count;
    Measure measure;
    FakeHost host(png);
    VwSetSoRtn(OUT_SCAN_LINE, reinterpret_cast<GenericRoutine>(&CountRow), host.proc);
    VwSetSoRtn(OUT_SCAN_LINE_ALPHA, reinterpret_cast<GenericRoutine>(&CountAlphaRow), host.proc);
    VwSetSoRtn(OUT_BREAK, reinterpret_cast<GenericRoutine>(&CountBreak), host.proc);
    const uint64_t before = pngfilter::LiveBlockBytes();
    pngfilter::ResetPeakBlockBytes();
    EXPECT_EQ(host.Open(), 0);
    EXPECT_EQ(host.Section(), 0);
    while (count.rows < f.height && measure.readCalls < 300) {
        const uint64_t rowsBefore = count.rows;
        count.rowsThisCall = 0;
        host.Read();
        ++measure.readCalls;
        if (count.rows == rowsBefore) break;
    }
    measure.peakBytes = pngfilter::PeakBlockBytes() - before;
    measure.rows = count.rows;
    host.Close();
    EXPECT_EQ(pngfilter::LiveBlockBytes(), before);
    counter = nullptr;
    return measure;
}

// What the stream may hold, by the PNG standard's row sizes: the chunk
// buffer and a chunk index of a few KiB, two blocks per image row (doubled
// for 2-bit rows) and per pass row, the alpha row, and one slot per read call.
uint64_t Bound(const ref::Format &f, uint32_t slots) {
    const uint32_t bits = ref::BitsPerPixel(f);
    const uint64_t rowBytes = ref::RowBytes(f.width, bits);
    uint64_t rows = 2 * ((f.bitDepth == 2 ? 2 * rowBytes : rowBytes) + 1);
    uint64_t slot = rowBytes + 1;
    if (f.interlaced) {
        slot = 0;
        for (int pass = 0; pass < 7; ++pass) {
            const uint64_t bytes = ref::RowBytes(ref::PassWidth(pass, f.width), bits);
            rows += 2 * (bytes + 1);
            slot += bytes + 1;
        }
    }
    const uint64_t alpha = (f.colorType & 4) ? f.width : 0;
    return (12u << 10) + rows + alpha + uint64_t{slots} * slot;
}

void Report(const char *what, const ref::Format &f, const Measure &m) {
    std::printf("[ resource ] %-26s %s: %llu rows in %u read calls, peak %llu bytes\n", what,
                ref::Describe(f).c_str(), static_cast<unsigned long long>(m.rows), m.readCalls,
                static_cast<unsigned long long>(m.peakBytes));
}

TEST(ResourceBounds, VeryWideImage) {
    for (bool interlaced : {false, true}) {
        const ref::Format f{1u << 16, 4, 16, 6, interlaced};  // rows of 512 KiB
        const Measure whole = Decode(f, 0);
        Report("wide, one read call", f, whole);
        EXPECT_EQ(whole.rows, f.height);
        EXPECT_LE(whole.peakBytes, Bound(f, 1));
        const Measure rowByRow = Decode(f, 1);
        Report("wide, a read call per row", f, rowByRow);
        EXPECT_EQ(rowByRow.rows, f.height);
        EXPECT_LE(rowByRow.peakBytes, Bound(f, rowByRow.readCalls));
    }
}

TEST(ResourceBounds, VeryTallImageHoldsNoMoreThanAShortOne) {
    for (bool interlaced : {false, true}) {
        const ref::Format tall{16, interlaced ? 6000u : 40000u, 8, 6, interlaced};
        const ref::Format shortOne{16, 16, 8, 6, interlaced};
        const Measure t = Decode(tall, 0), s = Decode(shortOne, 0);
        Report("tall, one read call", tall, t);
        Report("short, one read call", shortOne, s);
        EXPECT_EQ(t.rows, tall.height);
        EXPECT_EQ(t.peakBytes, s.peakBytes) << "memory grew with the height";
        EXPECT_LE(t.peakBytes, Bound(tall, 1));
        // 256 read calls fill every snapshot slot; the slots are the only growth.
        const Measure slots = Decode(tall, tall.height / 255 + 1);
        Report("tall, 255 read calls", tall, slots);
        EXPECT_EQ(slots.rows, tall.height);
        EXPECT_LE(slots.peakBytes, Bound(tall, 256));
    }
}

}  // namespace
}  // namespace pngtest
