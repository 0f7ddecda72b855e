// Memory one decode frees and the next on the same thread takes again: the
// file stream's buffer, the cursors' input buffers and inflater states. A
// process that decodes many small files then allocates (and clears) none of
// them per file. Each thread keeps at most kKept blocks, the largest about
// 256 KiB, freed when the thread ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pngfilter::host {

inline constexpr size_t kKept = 6;

// A block of bytes bytes, not cleared: one kept of that size, or a new one.
// Throws std::bad_alloc.
uint8_t *TakeBlock(size_t bytes);
// Keeps the block for the next TakeBlock of that size, or frees it.
void GiveBack(uint8_t *block, size_t bytes) noexcept;

struct GiveBackDeleter {
    size_t bytes = 0;
    void operator()(uint8_t *block) const noexcept { GiveBack(block, bytes); }
};
using RecycledBlock = std::unique_ptr<uint8_t[], GiveBackDeleter>;

inline RecycledBlock TakeRecycled(size_t bytes) {
    return RecycledBlock(TakeBlock(bytes), GiveBackDeleter{bytes});
}

}  // namespace pngfilter::host
