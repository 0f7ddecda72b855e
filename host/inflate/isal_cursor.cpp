// The ISA-L inflate cursor.
#include "inflate/isal_cursor.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "inflate/recycled_memory.h"
#include "inflate/zlib_takeover.h"

namespace pngfilter::host {
namespace {

const char kTruncated[] =
    "the compressed image data stops before the image is complete (the file may be truncated)";
const char kUnreachable[] =
    "the compressed image data cannot be read again (the file cannot be sought to it)";
const char kDictionary[] =
    "the compressed image data asks for a preset dictionary, which PNG does not allow";

std::string Damaged(const char *what) {
    return std::string("the compressed image data is damaged (") + what + ")";
}

// zlib's reading of the two header bytes, in zlib's words; empty when they
// are acceptable.
std::string HeaderProblem(uint8_t cmf, uint8_t flg) {
    if (((cmf << 8) | flg) % 31 != 0) return Damaged("incorrect header check");
    if ((cmf & 0x0f) != 8) return Damaged("unknown compression method");
    if ((cmf >> 4) + 8 > 15) return Damaged("invalid window size");
    if ((flg & 0x20) != 0) return kDictionary;
    return {};
}

std::string IsalProblem(int rc) {
    switch (rc) {
        case ISAL_NEED_DICT: return kDictionary;
        case ISAL_INVALID_BLOCK: return Damaged("invalid block");
        case ISAL_INVALID_SYMBOL: return Damaged("invalid code");
        case ISAL_INVALID_LOOKBACK: return Damaged("invalid distance too far back");
        case ISAL_INVALID_WRAPPER: return Damaged("incorrect header check");
        case ISAL_UNSUPPORTED_METHOD: return Damaged("unknown compression method");
        case ISAL_INCORRECT_CHECKSUM: return Damaged("incorrect data check");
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
          fallback_(other.fallback_ ? other.fallback_->Clone(withInput) : nullptr) {
        state_->next_in = nullptr;
        state_->avail_in = 0;
        state_->next_out = nullptr;
        state_->avail_out = 0;
    }

    uint64_t Position() const override { return fallback_ ? fallback_->Position() : position_; }

    CursorStatus Produce(uint8_t *out, size_t count, size_t *produced) override {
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
            // ISA-L may hold decoded bytes back after taking the last input,
            // so the end of the input is only the end once it stops producing.
            if (input_.Available() == 0 && !inputEnded_) {
                SourceStatus status = input_.Refill();
                if (status == SourceStatus::kUnreachable) {
                    return Fail(*produced, count, kUnreachable);
                }
                inputEnded_ = status == SourceStatus::kEnd;
            }
            std::string problem = CheckHeader();
            if (!problem.empty()) {
                return Damage(out, count, produced, std::move(problem));
            }
            size_t room = std::min<size_t>(count - *produced, UINT32_MAX);
            auto offered = static_cast<uint32_t>(std::min<size_t>(input_.Available(), UINT32_MAX));
            inflate_state &state = *state_;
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
            if (state.block_state == ISAL_BLOCK_FINISH) {
                streamEnded_ = true;
            } else if (made == 0 && state.avail_in == offered) {
                if (inputEnded_) {
                    return Damage(out, count, produced, kTruncated);
                }
                if (offered != 0) {
                    return Damage(out, count, produced,
                                  "ISA-L stopped decompressing the image data");
                }
            }
        }
        return CursorStatus::kOk;
    }

    const std::string &Failure() const override {
        return fallback_ ? fallback_->Failure() : failure_;
    }

    std::unique_ptr<InflateCursor> Clone(bool withInput) const override {
        return std::make_unique<IsalCursor>(*this, withInput);
    }

    size_t MemoryUse() const override {
        return sizeof(*this) + sizeof(inflate_state) + input_.MemoryUse() +
               (fallback_ ? fallback_->MemoryUse() : 0);
    }

private:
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
        return headerHave_ == 2 ? HeaderProblem(header_[0], header_[1]) : std::string();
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
};

}  // namespace

std::unique_ptr<InflateCursor> MakeIsalCursor(CompressedSource &source) {
    return std::make_unique<IsalCursor>(source);
}

}  // namespace pngfilter::host
