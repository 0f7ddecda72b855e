// One chunk's data read front to back through the facts reader, in pieces
// of at most 64 KiB, so that a length from the file never sizes a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "facts/file_facts.h"

namespace pngfilter::host {

class ChunkData {
public:
    // offset: of the first data byte in the file.
    ChunkData(const FactsReader &read, uint64_t offset, uint32_t length);

    // The next bytes, at most count (fewer only at the end of the data or on a
    // failed read); empty at the end.
    std::pair<const uint8_t *, size_t> Next(size_t count);
    // Reads up to the next NUL (consumed, not kept), at most limit bytes
    // before it; false when there is none within them.
    bool ReadTerminated(size_t limit, std::string &out);
    uint32_t Left() const { return static_cast<uint32_t>(length_ - consumed_); }
    // A read gave less than the data the chunk declares, or failed.
    bool Failed() const { return failed_; }

private:
    bool Fill();

    const FactsReader &read_;
    uint64_t offset_;
    uint64_t length_;
    uint64_t consumed_ = 0;  // data bytes handed out
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool failed_ = false;
};

}  // namespace pngfilter::host
