// The ISA-L inflate cursor.
#include "inflate/isal_cursor.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "inflate/cursor_failures.h"
#include "inflate/recycled_memory.h"
#include "inflate/zlib_takeover.h"

namespace pngfilter::host {
namespace {

// The header bytes as zlib reads them, the preset dictionary included.
std::string IsalHeaderProblem(uint8_t cmf, uint8_t flg) {
    std::string problem = HeaderProblem(cmf, flg);
    if (problem.empty() && (flg & 0x20) != 0) return kDictionaryData;
    return problem;
}

std::string IsalProblem(int rc) {
    switch (rc) {
        case ISAL_NEED_DICT: return kDictionaryData;
        case ISAL_INVALID_BLOCK: return DamagedData("invalid block");
        case ISAL_INVALID_SYMBOL: return DamagedData("invalid code");
        case ISAL_INVALID_LOOKBACK: return DamagedData("invalid distance too far back");
        case ISAL_INVALID_WRAPPER: return DamagedData("incorrect header check");
        case ISAL_UNSUPPORTED_METHOD: return DamagedData("unknown compression method");
        case ISAL_INCORRECT_CHECKSUM: return DamagedData("incorrect data check");
        default: return "ISA-L failed while decompressing the image data";
    }
}

// States are taken from the memory the last decode on this thread gave
// back, and not cleared: isal_inflate_init sets what a stream needs.
struct StateGiveBack {
    void operator()(inflate_state *state) const noexcept {
        GiveBack(reinterpret_cast<uint8_t *>(state), sizeof(inflate_state));
    }
};
using StatePointer = std::unique_ptr<inflate_state, StateGiveBack>;

StatePointer NewState() {
    return StatePointer(new (TakeBlock(sizeof(inflate_state))) inflate_state);
}

StatePointer CopyState(const inflate_state &other) {
    StatePointer state = NewState();
    *state = other;
    return state;
}

class IsalCursor final : public InflateCursor {
public:
    explicit IsalCursor(CompressedSource &source)
        : source_(&source), input_(source), state_(NewState()) {
        isal_inflate_init(state_.get());
        state_->crc_flag = ISAL_ZLIB;
    }

    // The state record holds everything but the input: the bit buffer, the
    // Huffman tables, the window. Its input and output addresses are set
    // anew before every call.
    IsalCursor(const IsalCursor &other, bool withInput)
        : source_(other.source_),
          input_(other.input_, withInput),
          state_(CopyState(*other.state_)),
          position_(other.position_),
          header_(other.header_),
          headerHave_(other.headerHave_),
          streamEnded_(other.streamEnded_),
          inputEnded_(other.inputEnded_),
          failure_(other.failure_),
          fallback_(other.fallback_ ? other.fallback_->Clone(withInput) : nullptr),
          storedLeft_(other.storedLeft_),
          windowKept_(other.windowKept_),
          inStored_(other.inStored_) {
        if (other.Unserved() > 0) {
            ahead_ = TakeRecycled(kAheadBytes);
            aheadEnd_ = other.Unserved();
            std::memcpy(ahead_.get(), other.ahead_.get() + other.aheadAt_, aheadEnd_);
        }
        state_->next_in = nullptr;
        state_->avail_in = 0;
        state_->next_out = nullptr;
        state_->avail_out = 0;
    }

    // What the cursor delivered: what it inflated less what it holds ahead.
    uint64_t Position() const override {
        return (fallback_ ? fallback_->Position() : position_) - Unserved();
    }

    // Small reads (short rows) are served from bytes inflated ahead in one
    // larger call; ISA-L's per-call cost would otherwise be paid per row.
    // Large reads go straight to out. Whatever the fill met (the end,
    // damage) shows only once its bytes are served.
    CursorStatus Produce(uint8_t *out, size_t count, size_t *produced) override {
        *produced = 0;
        if (count == 0 && Unserved() == 0) {
            return Inflate(out, 0, produced);
        }
        for (;;) {
            *produced += Serve(out + *produced, count - *produced);
            const size_t rest = count - *produced;
            if (rest == 0) {
                return CursorStatus::kOk;
            }
            if (rest >= kSmallestDirectInflate || fallback_ || inStored_ || InStoredCopy()) {
                size_t made = 0;
                CursorStatus status = Inflate(out + *produced, rest, &made);
                *produced += made;
                return status;
            }
            if (!ahead_) {
                ahead_ = TakeRecycled(kAheadBytes);
            }
            size_t made = 0;
            CursorStatus status = Inflate(ahead_.get(), kAheadBytes, &made);
            aheadAt_ = 0;
            aheadEnd_ = made;
            if (made == 0) {
                return status;
            }
        }
    }

    const std::string &Failure() const override {
        static const std::string kNone;
        if (Unserved() > 0) {
            return kNone;
        }
        return fallback_ ? fallback_->Failure() : failure_;
    }

    std::unique_ptr<InflateCursor> Clone(bool withInput) const override {
        return std::make_unique<IsalCursor>(*this, withInput);
    }

    size_t MemoryUse() const override {
        return sizeof(*this) + sizeof(inflate_state) + input_.MemoryUse() +
               (ahead_ ? kAheadBytes : 0) + (fallback_ ? fallback_->MemoryUse() : 0);
    }

private:
    static constexpr int64_t kWindow = ISAL_DEF_HIST_SIZE;
    // The bit or bits left of a byte, the block type, LEN and NLEN.
    static constexpr size_t kStoredHeaderBytes = 5;
    // Below this an output that leaves a stored block unfinished is served
    // from the input buffer.
    static constexpr size_t kSmallestDirectRead = 1024;
    // Reads below this are served from bytes inflated ahead, kAheadBytes at
    // a time.
    static constexpr size_t kAheadBytes = 32 * 1024;
    static constexpr size_t kSmallestDirectInflate = kAheadBytes / 8;

    size_t Unserved() const { return aheadEnd_ - aheadAt_; }

    size_t Serve(uint8_t *out, size_t count) {
        size_t n = std::min(count, Unserved());
        if (n > 0) {
            std::memcpy(out, ahead_.get() + aheadAt_, n);
            aheadAt_ += n;
        }
        return n;
    }

    // Inflates up to count bytes into out, as Produce() would without
    // bytes held ahead; position_ counts what it made.
    CursorStatus Inflate(uint8_t *out, size_t count, size_t *produced) {
        *produced = 0;
        if (fallback_) {
            return fallback_->Produce(out, count, produced);
        }
        if (!failure_.empty()) {
            return CursorStatus::kFailed;
        }
        while (*produced < count) {
            if (streamEnded_) {
                return CursorStatus::kEnd;
            }
            size_t room = std::min<size_t>(count - *produced, UINT32_MAX);
            // ISA-L may hold decoded bytes back after taking the last input,
            // so the end of the input is only the end once it stops producing.
            if (input_.Available() == 0 && !inputEnded_) {
                size_t got = 0;
                size_t direct = DirectStored(room, count);
                SourceStatus status = direct > 0 ? input_.ReadPast(out + *produced, direct, &got)
                                                 : input_.Refill(RefillSize());
                if (status == SourceStatus::kUnreachable) {
                    return Fail(*produced, count, kUnreachableData);
                }
                inputEnded_ = status == SourceStatus::kEnd || (direct > 0 && got == 0);
                if (got > 0) {
                    TakeStored(out + *produced, got);
                    *produced += got;
                    position_ += got;
                    continue;
                }
            }
            std::string problem = CheckHeader();
            if (!problem.empty()) {
                return Damage(out, count, produced, std::move(problem));
            }
            if (size_t copied = CopyStored(out + *produced, room); copied > 0) {
                *produced += copied;
                position_ += copied;
                continue;
            }
            inflate_state &state = *state_;
            auto offered =
                static_cast<uint32_t>(std::min<size_t>(input_.Available(), StoredOffer()));
            state.next_in = const_cast<uint8_t *>(input_.Data());
            state.avail_in = offered;
            state.next_out = out + *produced;
            state.avail_out = static_cast<uint32_t>(room);
            int rc = isal_inflate(&state);
            if (rc < 0 || rc == ISAL_NEED_DICT || state.avail_in > offered) {
                // On an error ISA-L's counts need not describe what it took.
                // What this call made may include bytes from beyond the damage.
                return Damage(out, count, produced, IsalProblem(rc));
            }
            input_.Consume(offered - state.avail_in);
            size_t made = room - state.avail_out;
            *produced += made;
            position_ += made;
            if (state.block_state == ISAL_BLOCK_TYPE0 || state.block_state == ISAL_BLOCK_CODED) {
                inStored_ = state.block_state == ISAL_BLOCK_TYPE0;
            }
            if (state.block_state == ISAL_BLOCK_FINISH) {
                streamEnded_ = true;
            } else if (made == 0 && state.avail_in == offered) {
                if (inputEnded_) {
                    return Damage(out, count, produced, kTruncatedData);
                }
                if (offered != 0) {
                    return Damage(out, count, produced,
                                  "ISA-L stopped decompressing the image data");
                }
            }
        }
        return CursorStatus::kOk;
    }

    // ISA-L copies a stored block through its own output buffer when the
    // output asked for is small (a row); once it has handed out what it
    // decoded ahead, the rest of the block goes to out without it: from the
    // input buffer, or when that is empty straight from the source. The
    // state is left as ISA-L's own copy leaves it: the block's length left,
    // the output count, the Adler-32 (ISA-L keeps its low half less one) and
    // its window. Of the block only the bytes that end up in the last 32 KiB
    // go to the window, written where they will stand when the block ends.
    bool InStoredCopy() const {
        const inflate_state &state = *state_;
        return state.block_state == ISAL_BLOCK_TYPE0 && state.type0_block_len > 0 &&
               state.read_in_length == 0 && state.tmp_in_size == 0 &&
               state.tmp_out_valid == state.tmp_out_processed;
    }

    // Copies block bytes from the input buffer; returns the bytes copied, 0
    // when ISA-L goes on itself (bits or output of its own held back, no
    // input).
    size_t CopyStored(uint8_t *out, size_t room) {
        if (!InStoredCopy() || input_.Available() == 0) {
            storedLeft_ = 0;
            return 0;
        }
        size_t n =
            std::min({room, input_.Available(), static_cast<size_t>(state_->type0_block_len)});
        std::memcpy(out, input_.Data(), n);
        input_.Consume(n);
        TakeStored(out, n);
        return n;
    }

    // With the input buffer empty inside a stored block: how many of its
    // bytes to read from the source straight into out (room of the count
    // asked for is left), 0 to refill the buffer instead. Small outputs
    // that leave the block unfinished go through the buffer, so that one
    // read of the source serves many of them.
    size_t DirectStored(size_t room, size_t count) const {
        if (!InStoredCopy()) {
            return 0;
        }
        auto left = static_cast<size_t>(state_->type0_block_len);
        return room >= left || count >= kSmallestDirectRead ? std::min(room, left) : 0;
    }

    // Books n block bytes now in out as ISA-L's own copy would.
    void TakeStored(const uint8_t *out, size_t n) {
        inflate_state &state = *state_;
        if (storedLeft_ == 0) {
            // The first copy in this block: keep the window bytes the block
            // does not push out, at the front of ISA-L's buffer.
            int64_t left = state.type0_block_len;
            int64_t keep =
                std::min<int64_t>(state.tmp_out_valid, std::max<int64_t>(0, kWindow - left));
            std::memmove(state.tmp_out_buffer, state.tmp_out_buffer + state.tmp_out_valid - keep,
                         static_cast<size_t>(keep));
            storedLeft_ = left;
            windowKept_ = keep;
        }
        // Block bytes at index i (from where copying began) land in the
        // window at windowKept_ + i - skipped, if at all.
        int64_t done = storedLeft_ - state.type0_block_len;
        int64_t skipped = std::max<int64_t>(0, storedLeft_ - kWindow);
        int64_t from = std::max<int64_t>(done, skipped);
        int64_t to = done + static_cast<int64_t>(n);
        if (to > from) {
            std::memcpy(state.tmp_out_buffer + windowKept_ + from - skipped, out + (from - done),
                        static_cast<size_t>(to - from));
        }
        state.type0_block_len -= static_cast<int32_t>(n);
        state.total_out += static_cast<uint32_t>(n);
        uint32_t adler = (state.crc & 0xffff0000u) | (((state.crc & 0xffffu) + 1) % 65521);
        adler = isal_adler32(adler, out, n);
        state.crc = (adler & 0xffff0000u) | (((adler & 0xffffu) + 65520) % 65521);
        if (state.type0_block_len == 0) {
            auto window = static_cast<int32_t>(windowKept_ + storedLeft_ - skipped);
            state.tmp_out_valid = state.tmp_out_processed = window;
            storedLeft_ = 0;
        }
    }

    // At the header of a block that follows a stored one, the buffer takes
    // just the header, so that the block's bytes can go straight to out.
    size_t RefillSize() const {
        return StoredOffer() == kStoredHeaderBytes ? kStoredHeaderBytes : CursorInput::kRefillBytes;
    }

    // How much input ISA-L gets while the data is stored: none while it
    // still holds decoded bytes of the block (it would copy more of it into
    // its buffer), and at the next block's start just enough for a stored
    // block's header, so that CopyStored() takes the block's bytes.
    size_t StoredOffer() const {
        const inflate_state &state = *state_;
        if (state.block_state == ISAL_BLOCK_TYPE0 &&
            state.tmp_out_valid != state.tmp_out_processed) {
            return 0;
        }
        if (inStored_ && (state.block_state == ISAL_BLOCK_NEW_HDR ||
                          (state.block_state == ISAL_BLOCK_TYPE0 && state.type0_block_len == 0))) {
            return kStoredHeaderBytes;
        }
        return UINT32_MAX;
    }

    // Takes the header bytes from the input before ISA-L consumes them; the
    // problem once both are known, else empty.
    std::string CheckHeader() {
        if (headerHave_ >= 2) {
            return {};
        }
        while (headerHave_ < 2 && input_.Position() <= headerHave_ &&
               headerHave_ - input_.Position() < input_.Available()) {
            header_[headerHave_] = input_.Data()[headerHave_ - input_.Position()];
            ++headerHave_;
        }
        return headerHave_ == 2 ? IsalHeaderProblem(header_[0], header_[1]) : std::string();
    }

    // ISA-L reports some damage only after it has written bytes that follow
    // it (a distance too far back comes out as bytes from before the data),
    // and some before it has delivered everything that precedes it. So on
    // damaged data the cursor hands over to zlib, inflating again from the
    // start up to where this cursor stands: from there on, bytes and failure
    // are exactly zlib's. This runs only on damaged data.
    CursorStatus Damage(uint8_t *out, size_t count, size_t *produced, std::string why) {
        CursorStatus status = CursorStatus::kFailed;
        if (TakeOverWithZlib(*source_, position_, &fallback_, out, count, produced, &status)) {
            return status;
        }
        // Without zlib, what this cursor has delivered stands; it fails.
        return Fail(*produced, count, std::move(why));
    }

    // Damage may show just behind the last byte asked for, in the call that
    // produced it; the bytes produced are whole, so the call succeeds and the
    // next one fails.
    CursorStatus Fail(size_t produced, size_t wanted, std::string why) {
        failure_ = std::move(why);
        return produced == wanted ? CursorStatus::kOk : CursorStatus::kFailed;
    }

    CompressedSource *source_;
    CursorInput input_;
    StatePointer state_;
    uint64_t position_ = 0;
    std::array<uint8_t, 2> header_{};
    uint64_t headerHave_ = 0;  // header bytes seen; they are the first of the input
    bool streamEnded_ = false;
    bool inputEnded_ = false;  // the source has no more bytes for this cursor
    std::string failure_;
    std::unique_ptr<InflateCursor> fallback_;  // zlib, once the data proved damaged
    int64_t storedLeft_ = 0;  // the stored block's length where copying it began; 0: not copying
    int64_t windowKept_ = 0;  // window bytes from before that kept at the buffer's front
    bool inStored_ = false;   // the last block ISA-L entered was stored
    RecycledBlock ahead_;     // bytes inflated ahead for small reads
    size_t aheadAt_ = 0;      // the next of them to serve
    size_t aheadEnd_ = 0;     // the end of those inflated
};

}  // namespace

std::unique_ptr<InflateCursor> MakeIsalCursor(CompressedSource &source) {
    return std::make_unique<IsalCursor>(source);
}

}  // namespace pngfilter::host
