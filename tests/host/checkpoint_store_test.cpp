// The checkpoint store on its own, with stand-in cursors of a fixed size:
// lookups, and how thinning shapes what is kept within the budget.
#include "inflate/checkpoint_store.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace hosttest {
namespace {

using pngfilter::host::CheckpointStore;
using pngfilter::host::CursorStatus;
using pngfilter::host::InflateCursor;

constexpr size_t kCheckpointBytes = 1000;

class StandIn final : public InflateCursor {
public:
    explicit StandIn(uint64_t position) : position_(position) {}
    uint64_t Position() const override { return position_; }
    CursorStatus Produce(uint8_t *, size_t, size_t *) override {
        throw std::logic_error("a checkpoint is never inflated with");
    }
    const std::string &Failure() const override { return failure_; }
    std::unique_ptr<InflateCursor> Clone(bool) const override {
        return std::make_unique<StandIn>(position_);
    }
    size_t MemoryUse() const override { return kCheckpointBytes; }

private:
    uint64_t position_;
    std::string failure_;
};

std::unique_ptr<InflateCursor> At(uint64_t position) {
    return std::make_unique<StandIn>(position);
}

TEST(CheckpointStore, FindsTheNearestAtOrBefore) {
    CheckpointStore store(100, 10 * kCheckpointBytes);
    store.Add(At(100));
    store.Add(At(250));
    struct Case {
        uint64_t position;
        uint64_t found;  // 0: none
        uint64_t due;
    };
    for (const Case &c : {Case{0, 0, 100}, Case{99, 0, 100}, Case{100, 100, 200},
                          Case{249, 100, 200}, Case{250, 250, 350}, Case{9999, 250, 350}}) {
        SCOPED_TRACE(c.position);
        const InflateCursor *found = store.AtOrBefore(c.position);
        EXPECT_EQ(found != nullptr ? found->Position() : 0, c.found);
        EXPECT_EQ(store.DueAt(c.position), c.due);
    }
    EXPECT_TRUE(store.Holds(250));
    EXPECT_FALSE(store.Holds(251));
}

TEST(CheckpointStore, WithoutAnIntervalNothingIsEverDue) {
    CheckpointStore store(0, 10 * kCheckpointBytes);
    EXPECT_EQ(store.DueAt(0), UINT64_MAX);
    store.Add(At(5));
    EXPECT_EQ(store.DueAt(10), UINT64_MAX);
}

TEST(CheckpointStore, ACheckpointAtTheSamePlaceReplacesTheOldOne) {
    CheckpointStore store(100, 10 * kCheckpointBytes);
    store.Add(At(100));
    store.Add(At(100));
    EXPECT_EQ(store.Count(), 1u);
    EXPECT_EQ(store.MemoryUse(), kCheckpointBytes);
}

TEST(CheckpointStore, ABudgetSmallerThanOneCheckpointKeepsNone) {
    CheckpointStore store(100, kCheckpointBytes - 1);
    EXPECT_EQ(store.Add(At(100)), 1u);
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_EQ(store.AtOrBefore(1000), nullptr);
}

// One sweep of 1000 intervals into room for 40 checkpoints.
std::vector<uint64_t> Sweep(CheckpointStore &store, uint64_t intervals) {
    for (uint64_t i = 1; i <= intervals; ++i) {
        store.Add(At(i * 100));
        EXPECT_LE(store.MemoryUse(), 40 * kCheckpointBytes);
    }
    return store.Positions();
}

TEST(CheckpointStore, ThinningKeepsTheBudgetAndTheFarthest) {
    CheckpointStore store(100, 40 * kCheckpointBytes);
    std::vector<uint64_t> kept = Sweep(store, 1000);
    EXPECT_EQ(kept.size(), 40u);
    EXPECT_EQ(kept.back(), 100000u);
}

// Near the farthest point the checkpoints stay one interval apart; further
// back the gaps grow with the distance, and no stretch is left bare.
TEST(CheckpointStore, ThinningLeavesGapsThatGrowWithTheDistanceBack) {
    CheckpointStore store(100, 40 * kCheckpointBytes);
    std::vector<uint64_t> kept = Sweep(store, 1000);
    const uint64_t farthest = kept.back();
    EXPECT_EQ(kept[kept.size() - 2], farthest - 100);
    EXPECT_EQ(kept[kept.size() - 3], farthest - 200);
    uint64_t before = 0;
    for (uint64_t position : kept) {
        uint64_t gap = position - before;
        uint64_t behind = farthest - position;
        // The gaps are about a sixth of the distance back: a return costs
        // inflating a fixed share of the way back, never the whole of it.
        EXPECT_LE(gap, 100 + behind / 4) << "gap before " << position;
        before = position;
    }
}

TEST(CheckpointStore, SavePointsOutliveTheirNeighbours) {
    CheckpointStore store(100, 40 * kCheckpointBytes);
    store.Add(At(150), true);
    Sweep(store, 1000);
    std::vector<uint64_t> kept = store.Positions();
    EXPECT_TRUE(store.Holds(150));
    EXPECT_FALSE(store.Holds(100));
    EXPECT_FALSE(store.Holds(200));
}

TEST(CheckpointStore, MarkingAPeriodicCheckpointMakesItASavePoint) {
    CheckpointStore store(100, 40 * kCheckpointBytes);
    store.Add(At(300));
    store.MarkSavePoint(300);
    Sweep(store, 1000);
    EXPECT_TRUE(store.Holds(300));
}

}  // namespace
}  // namespace hosttest
