// Allocation failures: every allocation a decode makes is made to fail in
// turn, the first, the second, ... up to the last. Each such decode either
// reports the failure (a result of -6, a null instance, or status 2 while rows
// remain) or delivers every row exactly; a row it delivers is always right;
// after VwStreamClose only the instance's block is left, after VwFreeProc
// none. A snapshot slot that cannot be allocated costs nothing unless a
// return to its save point needs it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/memory_blocks.h"
#include "support/delivery_check.h"
#include "support/fake_host.h"
#include "support/reference_decoder.h"

namespace pngtest {
namespace {

namespace ref = reference;

// How the host reads: rowsPerCall rows a call; with returnAfterCall >= 0 it
// takes a save point after that call (counted from 0), reads to the end,
// sets the save point back and reads to the end again.
struct ReadPath {
    const char *name;
    uint32_t rowsPerCall;
    int returnAfterCall;
};

constexpr ReadPath kPaths[] = {
    {"Straight", 2, -1},
    {"Return", 2, 0},
    {"LateReturn", 1, 2},
};

struct Outcome {
    int16_t open = 0, section = 0;
    bool instance = true;
    bool failureReported = false;
    std::vector<std::pair<uint32_t, ref::DeliveredRow>> rows;  // image row, row as received
    std::vector<uint32_t> breakStatuses;
    int64_t blocksAfterClose = 0;  // live blocks, less those before the decode
    int64_t blocksAfterFree = 0;
    // Allocation numbers of the snapshot slots, by slot: those made after a
    // call's last OutBreak.
    std::map<uint32_t, std::set<uint64_t>> slotAllocations;
    std::set<uint32_t> slotsRestored;  // slots the returns of the path need
    uint64_t allocations = 0;          // allocations the decode asked for
};

SavePoint SaveOf(FakeHost &host) {
    SavePoint save{};
    VwGetData(&save, host.proc);
    return save;
}

// The whole decode, with allocation number `failing` made to fail (0: none).
Outcome Decode(const std::vector<uint8_t> &png, uint32_t height, const ReadPath &path,
               uint64_t failing) {
    Outcome outcome;
    const auto blocksBefore = static_cast<int64_t>(pngfilter::LiveBlockCount());
    AllocationFailure failure(failing);
    {
        FakeHost host(png);
        outcome.instance = host.proc != nullptr;
        outcome.failureReported = !outcome.instance;
        uint32_t rowsThisCall = 0;
        uint64_t allocationsAtBreak = 0;
        host.out.breaks.custom = [&](uint32_t status, uint32_t) -> int16_t {
            allocationsAtBreak = pngfilter::AllocationsMade();
            if (status != BREAK_STATUS_ROW) return 1;
            return ++rowsThisCall >= path.rowsPerCall ? 1 : 0;
        };
        if (outcome.instance) {
            outcome.open = host.Open();
            if (outcome.open == 0) outcome.section = host.Section();
            outcome.failureReported = outcome.open != 0 || outcome.section != 0;
        }
        SavePoint save{};
        bool returned = false;
        for (int call = 0; !outcome.failureReported && call < 64; ++call) {
            const SavePoint before = SaveOf(host);
            const size_t recorded = host.out.rows.size();
            rowsThisCall = 0;
            allocationsAtBreak = pngfilter::AllocationsMade();
            host.Read();
            EXPECT_LE(host.out.rows.size(), recorded + path.rowsPerCall);
            for (size_t i = recorded; i < host.out.rows.size(); ++i) {
                outcome.rows.emplace_back(before.curRow + uint32_t(i - recorded),
                                          RecordedRow(host.out, i));
            }
            for (uint64_t n = allocationsAtBreak + 1; n <= pngfilter::AllocationsMade(); ++n) {
                outcome.slotAllocations[before.readCalls].insert(n);
            }
            if (call == path.returnAfterCall) save = host.TakeSavePoint();
            const bool complete = SaveOf(host).curRow >= height;
            if (host.out.breakStatuses.back() != BREAK_STATUS_ROW && !complete) {
                outcome.failureReported = true;
            } else if (complete) {
                if (path.returnAfterCall < 0 || returned) break;
                host.RestoreSavePoint(save);
                outcome.slotsRestored.insert(save.readCalls - 1);
                returned = true;
            }
        }
        outcome.breakStatuses = host.out.breakStatuses;
        EXPECT_FALSE(host.out.runaway);
        if (outcome.instance) {
            EXPECT_EQ(host.Close(), 0);
            outcome.blocksAfterClose =
                static_cast<int64_t>(pngfilter::LiveBlockCount()) - blocksBefore;
            host.Free();
        }
    }
    outcome.blocksAfterFree = static_cast<int64_t>(pngfilter::LiveBlockCount()) - blocksBefore;
    outcome.allocations = pngfilter::AllocationsMade();
    return outcome;
}

struct SweepCase {
    PixelFormat pixels;
    bool interlaced;
    ReadPath path;
};

std::string CaseName(const testing::TestParamInfo<SweepCase> &info) {
    return FormatName(info.param.pixels) + (info.param.interlaced ? "Interlaced" : "Plain") +
           info.param.path.name;
}

std::vector<SweepCase> AllCases() {
    std::vector<SweepCase> cases;
    for (const PixelFormat &pixels : AllPixelFormats()) {
        for (bool interlaced : {false, true}) {
            for (const ReadPath &path : kPaths) cases.push_back({pixels, interlaced, path});
        }
    }
    return cases;
}

class AllocationSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweep, EveryFailureReportedOrHarmless) {
    const SweepCase &c = GetParam();
    const ref::Format format{5, 6, c.pixels.bitDepth, c.pixels.colorType, c.interlaced};
    // Interlaced grey and colour images map their samples through gamma rows.
    const ref::RawImage image =
        RandomImage(format, 7, c.interlaced ? std::optional<uint32_t>(45455) : std::nullopt);
    const std::vector<uint8_t> png = PngOf(image);
    const std::vector<ref::DeliveredRow> expected = ref::ExpectedDelivery(image);

    const Outcome clean = Decode(png, format.height, c.path, 0);
    ASSERT_FALSE(clean.failureReported);
    ASSERT_EQ(clean.blocksAfterClose, 1);
    ASSERT_EQ(clean.blocksAfterFree, 0);
    ASSERT_GE(clean.rows.size(), format.height);
    for (const auto &[index, row] : clean.rows) {
        std::string why;
        ASSERT_TRUE(ref::SameDeliveredRow(expected[index], row, format, &why))
            << "clean decode, row " << index << ": " << why;
    }
    // Every allocation the clean decode makes, and one more that never comes.
    const uint64_t total = clean.allocations;
    ASSERT_GT(total, 3u);

    for (uint64_t n = 1; n <= total + 1; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) + " fails");
        const Outcome failed = Decode(png, format.height, c.path, n);
        if (failed.instance) {
            EXPECT_EQ(failed.blocksAfterClose, 1) << "blocks left after VwStreamClose";
        }
        EXPECT_EQ(failed.blocksAfterFree, 0) << "blocks left after VwFreeProc";
        EXPECT_TRUE(failed.open == 0 || failed.open == PNGFILTER_RESULT_NO_MEMORY) << failed.open;
        EXPECT_TRUE(failed.section == 0 || failed.section == PNGFILTER_RESULT_NO_MEMORY)
            << failed.section;
        for (uint32_t status : failed.breakStatuses) {
            EXPECT_TRUE(status == BREAK_STATUS_ROW || status == BREAK_STATUS_NO_ROW) << status;
        }
        for (const auto &[index, row] : failed.rows) {
            std::string why;
            ASSERT_LT(index, expected.size());
            EXPECT_TRUE(ref::SameDeliveredRow(expected[index], row, format, &why))
                << "row " << index << ": " << why;
        }
        // A failed snapshot slot that no return of the path needs changes nothing.
        bool harmless = n > total;
        for (const auto &[slot, numbers] : clean.slotAllocations) {
            if (numbers.count(n) != 0 && clean.slotsRestored.count(slot) == 0) harmless = true;
        }
        if (harmless) {
            EXPECT_FALSE(failed.failureReported) << "an unneeded slot was reported";
        }
        if (!failed.failureReported) {
            EXPECT_EQ(failed.rows.size(), clean.rows.size()) << "rows lost without a report";
            EXPECT_EQ(failed.breakStatuses, clean.breakStatuses);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, AllocationSweep, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace pngtest
