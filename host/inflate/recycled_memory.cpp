#include "inflate/recycled_memory.h"

#include <array>
#include <new>

namespace pngfilter::host {
namespace {

struct Kept {
    std::array<uint8_t *, kKept> blocks{};
    std::array<size_t, kKept> sizes{};
    size_t next = 0;  // the slot a block goes into when all are taken
    ~Kept() {
        for (uint8_t *block : blocks) {
            ::operator delete(block);
        }
    }
};

thread_local Kept kept;

}  // namespace

uint8_t *TakeBlock(size_t bytes) {
    for (size_t i = 0; i < kKept; ++i) {
        if (kept.blocks[i] != nullptr && kept.sizes[i] == bytes) {
            uint8_t *block = kept.blocks[i];
            kept.blocks[i] = nullptr;
            return block;
        }
    }
    return static_cast<uint8_t *>(::operator new(bytes));
}

void GiveBack(uint8_t *block, size_t bytes) noexcept {
    if (block == nullptr) {
        return;
    }
    for (size_t i = 0; i < kKept; ++i) {
        if (kept.blocks[i] == nullptr) {
            kept.blocks[i] = block;
            kept.sizes[i] = bytes;
            return;
        }
    }
    // The oldest kept goes, so that blocks of sizes nobody asks for again do
    // not hold the slots for ever.
    const size_t slot = kept.next;
    kept.next = (kept.next + 1) % kKept;
    ::operator delete(kept.blocks[slot]);
    kept.blocks[slot] = block;
    kept.sizes[slot] = bytes;
}

}  // namespace pngfilter::host
