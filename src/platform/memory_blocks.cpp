/*
 * Implements blocks as a malloc'ed record that points to separately allocated bytes, with the
 * record's scrambled address as the handle. Because the handle names the record, the bytes can
 * move while the handle stays the same. Lock, unlock, size and tag calls all reach the record
 * through RecordOf, which checks its mark in checked builds only. Allocation and free also keep
 * the calling thread's counters.
 */
#include "platform/memory_blocks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pngfilter {
namespace {

constexpr uint32_t kLiveMagic = 0x424C4B31;   // "BLK1"
constexpr uint32_t kFreedMagic = 0x46524545;  // "FREE"
// Handles are record addresses scrambled, so that no code can use one as an
// address by mistake.
constexpr uintptr_t kHandleKey = static_cast<uintptr_t>(0x5A5A5A5A5A5A5A5AULL);

struct BlockRecord {
    uint32_t magic;
    uint32_t flags;
    uint32_t lockCount;
    uint32_t tag;  // in what would be padding before size on 64-bit platforms
    uint64_t size;
    uint8_t *data;
};

#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(BlockRecord) == 32, "the tag takes the padding, not more memory");
#endif

struct ThreadCounters {
    uint64_t failAt = 0;
    uint64_t made = 0;
    uint64_t liveCount = 0;
    uint64_t liveBytes = 0;
    uint64_t peakBytes = 0;
};

thread_local ThreadCounters counters;

#ifdef PNGFILTER_CHECKED_BLOCKS
constexpr bool kChecked = true;
#else
constexpr bool kChecked = false;
#endif

[[noreturn]] void BlockFault(const char *what) {
    std::fprintf(stderr, "pngfilter memory blocks: %s\n", what);
    std::abort();
}

// Freed records of checked builds wait here a while, so that a second free
// of the same handle finds the freed mark instead of reused memory.
struct FreedRecords {
    static constexpr int kKept = 64;
    BlockRecord *records[kKept] = {};
    int next = 0;
    // A ring of 64 records: the 65th record kept frees the first. Until the ring has filled, the
    // slot is null and the free does nothing.
    void Keep(BlockRecord *record) {
        std::free(records[next]);
        records[next] = record;
        next = (next + 1) % kKept;
    }
    ~FreedRecords() {
        for (BlockRecord *record : records) std::free(record);
    }
};

thread_local FreedRecords freedRecords;

// Undoes the XOR made in AllocBlock. Callers must rule out handle 0 first, since it would
// unscramble to the key itself, which is no record's address.
BlockRecord *RecordOf(BlockHandle handle) {
    auto *record = reinterpret_cast<BlockRecord *>(handle ^ kHandleKey);
    if (kChecked && record->magic != kLiveMagic) {
        BlockFault(record->magic == kFreedMagic ? "use of a freed block" : "not a block handle");
    }
    return record;
}

uint8_t *AllocData(uint64_t size, bool zeroFill) {
    // malloc(0) may return null, which would look like a failure, so an empty block gets one byte.
    const size_t bytes = size == 0 ? 1 : static_cast<size_t>(size);
    return static_cast<uint8_t *>(zeroFill ? std::calloc(bytes, 1) : std::malloc(bytes));
}

// A movable block leaves its address behind on its last unlock: the bytes
// move to fresh memory and the old ones are poisoned and freed.
void MoveBlock(BlockRecord *record) {
    uint8_t *moved = AllocData(record->size, false);
    // Without fresh memory the block stays where it is, and its contents remain valid.
    if (moved == nullptr) return;
    std::memcpy(moved, record->data, record->size);
    std::memset(record->data, 0xDD, record->size);
    std::free(record->data);
    record->data = moved;
}

}  // namespace

BlockHandle AllocBlock(uint32_t flags, uint64_t size) {
    ThreadCounters &c = counters;
    // Attempts are counted, failed ones included, so a failure number hits exactly one call: with
    // failAt 3, the third fails and the fourth goes ahead.
    ++c.made;
    if (c.failAt != 0 && c.made == c.failAt) return 0;
    // Keeps the size within size_t, to which AllocData narrows it; on a 32-bit platform a larger
    // size would be cut short.
    if (size > SIZE_MAX - 16) return 0;
    auto *record = static_cast<BlockRecord *>(std::malloc(sizeof(BlockRecord)));
    if (record == nullptr) return 0;
    record->data = AllocData(size, (flags & kBlockZeroFill) != 0);
    if (record->data == nullptr) {
        std::free(record);
        return 0;
    }
    record->magic = kLiveMagic;
    record->flags = flags;
    record->lockCount = 0;
    record->tag = 0;
    record->size = size;
    ++c.liveCount;
    c.liveBytes += size;
    if (c.liveBytes > c.peakBytes) c.peakBytes = c.liveBytes;
    return reinterpret_cast<uintptr_t>(record) ^ kHandleKey;
}

void *LockBlock(BlockHandle handle) {
    if (handle == 0) return nullptr;
    BlockRecord *record = RecordOf(handle);
    ++record->lockCount;
    return record->data;
}

bool UnlockBlock(BlockHandle handle) {
    if (handle == 0) return false;
    BlockRecord *record = RecordOf(handle);
    if (record->lockCount == 0) {
        if (kChecked) BlockFault("unlock of a block that is not locked");
        return false;
    }
    --record->lockCount;
    // Only the unlock that ends the last lock moves the bytes: with two locks, the first unlock
    // leaves the address valid.
    if (kChecked && record->lockCount == 0 && (record->flags & kBlockMovable) != 0) {
        MoveBlock(record);
    }
    return record->lockCount != 0;
}

BlockHandle FreeBlock(BlockHandle handle) {
    if (handle == 0) return 0;
    BlockRecord *record = RecordOf(handle);
    // Only movable blocks must be unlocked before the free; a fixed block may still be locked.
    if (kChecked && record->lockCount != 0 && (record->flags & kBlockMovable) != 0) {
        BlockFault("free of a locked movable block");
    }
    ThreadCounters &c = counters;
    if (c.liveCount > 0) --c.liveCount;
    // Counters belong to the thread that frees, which may not be the one that allocated, so both
    // stop at 0 instead of wrapping round.
    c.liveBytes = c.liveBytes >= record->size ? c.liveBytes - record->size : 0;
    std::free(record->data);
    record->data = nullptr;
    if (kChecked) {
        record->magic = kFreedMagic;
        // Only the record is kept for detecting a second free; the bytes have already been
        // released.
        freedRecords.Keep(record);
    } else {
        std::free(record);
    }
    return 0;
}

uint64_t BlockSize(BlockHandle handle) {
    return handle == 0 ? 0 : RecordOf(handle)->size;
}

void SetBlockTag(BlockHandle handle, uint32_t tag) {
    if (handle != 0) RecordOf(handle)->tag = tag;
}

uint32_t BlockTag(BlockHandle handle) {
    return handle == 0 ? 0 : RecordOf(handle)->tag;
}

// Restarts the count as well, so n = 1 fails the very next allocation. Live and peak figures are
// untouched.
void FailAllocationNumber(uint64_t n) {
    counters.failAt = n;
    counters.made = 0;
}
uint64_t AllocationsMade() {
    return counters.made;
}
uint64_t LiveBlockCount() {
    return counters.liveCount;
}
uint64_t LiveBlockBytes() {
    return counters.liveBytes;
}
uint64_t PeakBlockBytes() {
    return counters.peakBytes;
}
// The peak restarts from the bytes still live, not from 0, so it is never below the current use.
void ResetPeakBlockBytes() {
    counters.peakBytes = counters.liveBytes;
}

}  // namespace pngfilter
