// Memory blocks: the allocator every buffer of the filter comes from.
//
// A block is reached through a handle, which is not an address: LockBlock
// gives the block's address and counts the lock; UnlockBlock ends it. A
// movable block's address is valid only while it is locked. Debug builds
// (PNGFILTER_CHECKED_BLOCKS) move a movable block and poison its old bytes on
// its last unlock, so code that keeps an address too long fails its tests,
// and they stop the process with a message on a double free, on freeing a
// locked block and on unlocking a block that is not locked.
//
// Counters and the allocation-failure hook are per thread, so separate
// instances on separate threads share no writable state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pngfilter {

using BlockHandle = uintptr_t;  // 0 is "no block"

enum BlockFlags : uint32_t {
    kBlockFixed = 0x0000,
    kBlockMovable = 0x0002,
    kBlockZeroFill = 0x0040,
};

// A block of size bytes, or 0 when it cannot be had.
BlockHandle AllocBlock(uint32_t flags, uint64_t size);
// The block's address (null for handle 0); counts one lock.
void *LockBlock(BlockHandle handle);
// Ends one lock; true while locks remain.
bool UnlockBlock(BlockHandle handle);
// Frees the block; always returns 0. Handle 0 is ignored.
BlockHandle FreeBlock(BlockHandle handle);
uint64_t BlockSize(BlockHandle handle);
// A word the block's owner keeps beside its bytes (0 when allocated), such as
// what the bytes were made for. Handle 0 holds 0 and keeps nothing.
void SetBlockTag(BlockHandle handle, uint32_t tag);
uint32_t BlockTag(BlockHandle handle);

// Test hooks, per thread. Allocation number n (counted from 1 since the last
// call) fails; 0 turns failures off.
void FailAllocationNumber(uint64_t n);
uint64_t AllocationsMade();  // since the last FailAllocationNumber
uint64_t LiveBlockCount();
uint64_t LiveBlockBytes();
uint64_t PeakBlockBytes();
void ResetPeakBlockBytes();

// Locks a block for the life of a scope.
class LockedBlock {
public:
    explicit LockedBlock(BlockHandle handle)
        : handle_(handle), data_(static_cast<uint8_t *>(LockBlock(handle))) {}
    ~LockedBlock() {
        if (handle_ != 0) UnlockBlock(handle_);
    }
    LockedBlock(const LockedBlock &) = delete;
    LockedBlock &operator=(const LockedBlock &) = delete;
    uint8_t *data() const { return data_; }

private:
    BlockHandle handle_;
    uint8_t *data_;
};

}  // namespace pngfilter
