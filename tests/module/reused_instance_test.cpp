// One instance, two files: the second stream decodes as on a fresh instance,
// whatever the first left in the record (snapshot slots of every read call,
// previous rows of other sizes, a stream stopped half-way), and nothing of
// the first is left allocated once the instance is freed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory_blocks.h"
#include "support/delivery_check.h"
#include "support/fake_host.h"
#include "support/reference_decoder.h"

namespace pngtest {
namespace {

namespace ref = reference;

struct ReuseCase {
    const char *name;
    ref::Format first;
    uint32_t firstRowsPerCall;  // one row a call fills a snapshot slot a call
    bool firstToTheEnd;         // else stopped after two read calls
    bool closeBetween;          // else the second open follows the first stream directly
    ref::Format second;
    uint32_t secondRowsPerCall;
};

const ReuseCase kCases[] = {
    {"InterlacedThenPlainWithoutClose",
     {9, 14, 8, 6, true},
     1,
     true,
     false,
     {5, 6, 8, 6, false},
     1},
    {"PlainThenInterlacedWithoutClose",
     {12, 20, 8, 2, false},
     1,
     true,
     false,
     {7, 9, 8, 2, true},
     2},
    {"WideThenNarrowStoppedHalfWay",
     {40, 30, 16, 6, false},
     1,
     false,
     false,
     {3, 30, 16, 6, false},
     1},
    {"NarrowThenWideStoppedHalfWay", {3, 25, 8, 0, true}, 1, false, true, {33, 25, 8, 0, true}, 1},
    {"PaletteAfterGreyAlphaClosed", {6, 8, 8, 4, false}, 2, true, true, {6, 8, 4, 3, false}, 3},
};

class ReusedInstance : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(ReusedInstance, SecondFileDecodesAsOnAFreshInstance) {
    const ReuseCase &c = GetParam();
    const ref::RawImage first = RandomImage(c.first, 31);
    const ref::RawImage second = RandomImage(c.second, 32);
    const uint64_t blocksBefore = pngfilter::LiveBlockCount();
    {
        FakeHost host(PngOf(first));
        ASSERT_NE(host.proc, nullptr);
        ASSERT_EQ(host.Open(), 0);
        ASSERT_EQ(host.Section(), 0);
        host.out.breaks.rowsPerCall = c.firstRowsPerCall;
        if (c.firstToTheEnd) {
            host.ReadToEnd();
            ASSERT_TRUE(DeliveredWhole(first, host.out));
        } else {
            host.Read();
            host.Read();
            ASSERT_EQ(host.out.rows.size(), 2 * c.firstRowsPerCall);
        }
        if (c.closeBetween) {
            ASSERT_EQ(host.Close(), 0);
        }

        const std::vector<uint8_t> secondFile = PngOf(second);
        host.out.Clear();
        host.out.SetRowShape(c.second.width, c.second.bitDepth, c.second.colorType);
        host.file.SetBytes(secondFile);
        ASSERT_EQ(host.Open(), 0);
        ASSERT_EQ(host.Section(), 0);
        host.out.breaks.rowsPerCall = c.secondRowsPerCall;
        host.ReadToEnd();
        EXPECT_TRUE(DeliveredWhole(second, host.out));  // against the reference decoder
    }
    EXPECT_EQ(pngfilter::LiveBlockCount(), blocksBefore);
}

INSTANTIATE_TEST_SUITE_P(Reopen, ReusedInstance, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pngtest
