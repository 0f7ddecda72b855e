#include "decode/decoded_reads.h"

#include "filter/host_stream_calls.h"

namespace pngfilter {
namespace {

// One read asks for at most this much; rows longer than a signed 32-bit
// count are read in pieces.
constexpr uint64_t kLargestRead = uint64_t{1} << 30;

}  // namespace

bool ReadDecodedBytes(StreamState *state, uint64_t position, uint8_t *dest, uint64_t length,
                      bool checkSeek) {
    if (state->decodedStream == nullptr || position + length > UINT32_MAX + uint64_t{1}) {
        return false;
    }
    // The decoded stream takes the offset as an unsigned 32-bit position.
    const auto offset = static_cast<int32_t>(static_cast<uint32_t>(position));
    const int32_t seek = StreamSeek(state->decodedStream, 0, offset);
    if (checkSeek && seek != 0) return false;
    while (length > 0) {
        const uint64_t asked = length < kLargestRead ? length : kLargestRead;
        uint32_t got = 0;
        const int32_t result =
            StreamRead(state->decodedStream, dest, static_cast<int32_t>(asked), &got);
        if (result != 0 || got != asked) return false;
        dest += asked;
        length -= asked;
    }
    return true;
}

}  // namespace pngfilter
