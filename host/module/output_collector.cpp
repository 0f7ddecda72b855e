/*
 * Receives the output calls of a filter instance and turns them into image information, rows for
 * the sink, call counts and trace lines. Install registers the static routines with the object's
 * address as user value; each routine gets the object back through Self and does its work inside
 * Guarded. BeginReadCall must precede each read call, because OnBreak measures the row quota from
 * there. Within a call, Row takes a row and the break that follows decides whether the filter goes
 * on. Once stop_ is set it stays set, so each later row break also asks the filter to end.
 */
#include "module/output_collector.h"

#include <cstdio>

namespace pngfilter::host {

// Rounds up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2. The width is widened first
// so that the product does not overflow 32 bits.
uint64_t FilterImageInfo::RowBytes() const {
    return (static_cast<uint64_t>(Width()) * BitsPerPixel() + 7) / 8;
}

std::string HexBytes(const uint8_t *bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text(count * 2, '0');
    for (size_t i = 0; i < count; ++i) {
        // High half first, so the byte 0x2F becomes "2f".
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    return text;
}

std::string DescriptorText(const ImageDescriptor &descriptor) {
    std::string text = "{";
    for (int i = 0; i < 13; ++i) {
        char word[16];
        // The flags and the transparent colour are printed in hex, the other words in decimal. The
        // longest, a ten-digit decimal, fits the buffer with its terminator.
        bool hex = i == IMAGE_WORD_FLAGS || i == IMAGE_WORD_TRANS_COLOR;
        std::snprintf(word, sizeof word, hex ? "0x%X" : "%u", descriptor.words[i]);
        text += (i > 0 ? ", " : "") + std::string(word);
    }
    return text + "}";
}

// The trace is kept as a plain pointer and not owned: it must outlive the collector, and null
// turns tracing off.
OutputCollector::OutputCollector(RowSink sink, CallTrace *trace)
    : sink_(std::move(sink)), trace_(trace) {}

// Each call rebuilds the one map it returns by reference, so iterators from an earlier call become
// invalid. Routines that were not called are left out.
const std::map<int, uint64_t> &OutputCollector::CallCounts() const {
    callCountMap_.clear();
    for (size_t id = 0; id < callCounts_.size(); ++id) {
        if (callCounts_[id] != 0) callCountMap_[static_cast<int>(id)] = callCounts_[id];
    }
    return callCountMap_;
}

// Statuses below kCountedStatuses are counted in the array and the others in otherBreaks_, so the
// two sets of keys cannot collide when they are merged here.
const std::map<uint32_t, uint64_t> &OutputCollector::BreakStatuses() const {
    breakStatusMap_ = otherBreaks_;
    for (uint32_t status = 0; status < kCountedStatuses; ++status) {
        if (breakCounts_[status] != 0) breakStatusMap_[status] = breakCounts_[status];
    }
    return breakStatusMap_;
}

void OutputCollector::Install(const FilterEntryPoints &calls, FilterProc *proc) {
    uint32_t location = 0;
    calls.localUp(0, &location, proc);
    // Casting each routine to its declared type before it gets here lets the compiler check the
    // signature; the cast to the generic type below would accept anything.
    auto set = [&](int16_t id, auto routine) {
        calls.setSoRtn(id, reinterpret_cast<GenericRoutine>(routine), proc);
    };
    set(OUT_BREAK, static_cast<OutBreakFn>(&OnBreak));
    set(OUT_SECTION_KIND, static_cast<OutSectionKindFn>(&OnSectionKind));
    set(OUT_IMAGE_HEADER, static_cast<OutImageHeaderFn>(&OnImageHeader));
    set(OUT_PALETTE_BEGIN, static_cast<OutUserOnlyFn>(&OnPaletteBegin));
    set(OUT_PALETTE_ENTRY, static_cast<OutPaletteEntryFn>(&OnPaletteEntry));
    set(OUT_PALETTE_END, static_cast<OutUserOnlyFn>(&OnPaletteEnd));
    set(OUT_SCAN_LINE, static_cast<OutScanLineFn>(&OnScanLine));
    set(OUT_SCAN_LINE_ALPHA, static_cast<OutScanLineAlphaFn>(&OnScanLineAlpha));
    set(OUT_MASK_BEGIN, static_cast<OutUserOnlyFn>(&OnMaskBegin));
    set(OUT_MASK_ENTRY, static_cast<OutMaskEntryFn>(&OnMaskEntry));
    set(OUT_MASK_END, static_cast<OutUserOnlyFn>(&OnMaskEnd));
    // The filter hands this address back as user1 on each call, so the collector must stay alive
    // for as long as the instance can call it.
    calls.setUser(reinterpret_cast<uintptr_t>(this), 0, proc);
}

// Resets only what belongs to one read call. rowsDelivered_ runs on over the whole image, so row
// numbers continue from call to call.
void OutputCollector::BeginReadCall(uint32_t rowsPerCall) {
    rowsPerCall_ = rowsPerCall;
    rowsThisCall_ = 0;
    endedWithoutRow_ = false;
    rowSinceBreak_ = false;
}

// The exception is not cleared, so a second call throws it again.
void OutputCollector::RethrowPending() const {
    if (pending_) {
        std::rethrow_exception(pending_);
    }
}

void OutputCollector::Trace(const std::string &text) {
    if (trace_ != nullptr) {
        trace_->Line(text);
    }
}

// Keeps the first fault only, since later ones are often just its consequences.
void OutputCollector::Fault(const std::string &what) {
    if (fault_.empty()) {
        fault_ = what;
    }
    stop_ = true;
}

// The routines are called from module code and are noexcept, so an exception that left the body
// would end the process. The first one is stored for RethrowPending and the filter is asked to
// stop.
template <typename Body>
void OutputCollector::Guarded(Body &&body) noexcept {
    try {
        body();
    } catch (...) {
        if (!pending_) {
            pending_ = std::current_exception();
        }
        stop_ = true;
    }
}

int16_t OutputCollector::OnBreak(uint32_t status, uint32_t zero, uintptr_t user1,
                                 uintptr_t) noexcept {
    OutputCollector *self = Self(user1);
    // Stands if the body throws before it has decided, so the read call ends in that case.
    int16_t answer = 1;
    self->Guarded([&] {
        self->Count(OUT_BREAK);
        self->CountBreak(status);
        if (status == BREAK_STATUS_ROW) {
            // Row sets this flag and every break clears it, so two row breaks with no row between
            // them are a fault.
            if (!self->rowSinceBreak_) {
                self->Fault("reported a delivered row (break status 8) without delivering one");
            }
            ++self->rowsThisCall_;
            // With 2 rows per call, the first row break answers 0 and the second 1. Zero rows per
            // call sets no quota, and then only stop_ ends the call on a row break.
            bool quota = self->rowsPerCall_ != 0 && self->rowsThisCall_ >= self->rowsPerCall_;
            answer = self->stop_ || quota ? 1 : 0;
        } else {
            // End of image, a failed row or a refused call: always end the call.
            self->endedWithoutRow_ = true;
            answer = 1;
        }
        self->rowSinceBreak_ = false;
        if (self->Tracing())
            self->Trace("OutBreak(" + std::to_string(status) + ", " + std::to_string(zero) +
                        ") = " + std::to_string(answer));
    });
    return answer;
}

void OutputCollector::OnSectionKind(uint32_t a, uint32_t b, uint32_t c, uintptr_t user1,
                                    uintptr_t) noexcept {
    OutputCollector *self = Self(user1);
    self->Guarded([&] {
        self->Count(OUT_SECTION_KIND);
        self->info_.sectionKinds.push_back({a, b, c});
        if (self->Tracing())
            self->Trace("OutSectionKind(" + std::to_string(a) + ", " + std::to_string(b) + ", " +
                        std::to_string(c) + ")");
    });
}

void OutputCollector::OnImageHeader(const ImageDescriptor *image, uintptr_t user1,
                                    uintptr_t) noexcept {
    OutputCollector *self = Self(user1);
    self->Guarded([&] {
        self->Count(OUT_IMAGE_HEADER);
        if (image == nullptr) {
            self->Fault("sent an image header without a descriptor");
            return;
        }
        // Copied by value, so nothing here depends on the caller's descriptor after the routine
        // returns.
        self->info_.descriptor = *image;
        // Row refuses rows until this is set, because the row size and the height come from the
        // descriptor.
        self->info_.haveDescriptor = true;
        if (self->Tracing()) self->Trace("OutImageHeader(" + DescriptorText(*image) + ")");
    });
}

void OutputCollector::OnPaletteBegin(uintptr_t user1, uintptr_t) noexcept {
    OutputCollector *self = Self(user1);
    self->Guarded([&] {
        self->Count(OUT_PALETTE_BEGIN);
        ++self->info_.palettes;
        // A new palette replaces the previous one, while the counter above still shows how many
        // were sent.
        self->info_.palette.clear();
        if (self->Tracing()) self->Trace("OutPaletteBegin()");
    });
}

void OutputCollector::OnPaletteEntry(uint8_t red, uint8_t green, uint8_t blue, uintptr_t user1,
                                     uintptr_t) noexcept {
    OutputCollector *self = Self(user1);
    self->Guarded([&] {
        self->Count(OUT_PALETTE_ENTRY);
        self->info_.palette.push_back({red, green, blue});
        if (self->Tracing())
            self->Trace("OutPaletteEntry(" + std::to_string(red) + ", " + std::to_string(green) +
                        ", " + std::to_string(blue) + ")");
    });
}

void OutputCollector::OnPaletteEnd(uintptr_t user1, uintptr_t) noexcept {
    OutputCollector *self = Self(user1);
    self->Guarded([&] {
        self->Count(OUT_PALETTE_END);
        if (self->Tracing()) self->Trace("OutPaletteEnd()");
    });
}

void OutputCollector::OnMaskBegin(uintptr_t user1, uintptr_t) noexcept {
    OutputCollector *self = Self(user1);
    self->Guarded([&] {
        self->Count(OUT_MASK_BEGIN);
        ++self->info_.masks;
        self->info_.transparent.clear();
        if (self->Tracing()) self->Trace("OutMaskBegin()");
    });
}

void OutputCollector::OnMaskEntry(int32_t a, int32_t b, int32_t c, uintptr_t user1,
                                  uintptr_t) noexcept {
    OutputCollector *self = Self(user1);
    self->Guarded([&] {
        self->Count(OUT_MASK_ENTRY);
        // One non-zero component is enough: (0, 0, 1) marks the entry as transparent, (0, 0, 0) as
        // opaque.
        self->info_.transparent.push_back(a != 0 || b != 0 || c != 0);
        if (self->Tracing())
            self->Trace("OutMaskEntry(" + std::to_string(a) + ", " + std::to_string(b) + ", " +
                        std::to_string(c) + ")");
    });
}

void OutputCollector::OnMaskEnd(uintptr_t user1, uintptr_t) noexcept {
    OutputCollector *self = Self(user1);
    self->Guarded([&] {
        self->Count(OUT_MASK_END);
        if (self->Tracing()) self->Trace("OutMaskEnd()");
    });
}

void OutputCollector::OnScanLine(const uint8_t *row, uintptr_t user1, uintptr_t) noexcept {
    OutputCollector *self = Self(user1);
    self->Guarded([&] {
        self->Count(OUT_SCAN_LINE);
        // A row without alpha goes the same way as one with it, marked by layout 0.
        self->Row(row, nullptr, 0);
    });
}

void OutputCollector::OnScanLineAlpha(const uint8_t *row, const uint8_t *alpha, uint32_t layout,
                                      uintptr_t user1, uintptr_t) noexcept {
    OutputCollector *self = Self(user1);
    self->Guarded([&] {
        self->Count(OUT_SCAN_LINE_ALPHA);
        self->Row(row, alpha, layout);
    });
}

void OutputCollector::Row(const uint8_t *row, const uint8_t *alpha, uint32_t layout) {
    // Set before the checks, so that a row rejected below still counts as a row for the next
    // break.
    rowSinceBreak_ = true;
    if (!info_.haveDescriptor) {
        Fault("delivered a row before the image header");
        return;
    }
    // Valid indexes run from 0 to height - 1, so for a height of 4 the fifth row is refused and
    // never reaches the sink.
    if (rowsDelivered_ >= info_.Height()) {
        Fault("delivered more rows than the image height of " + std::to_string(info_.Height()));
        return;
    }
    // Alpha may be null only with layout 0.
    if (row == nullptr || (layout != 0 && alpha == nullptr)) {
        Fault("delivered a row without its bytes");
        return;
    }
    DeliveredRow delivered{rowsDelivered_,
                           row,
                           static_cast<size_t>(info_.RowBytes()),
                           alpha,
                           alpha != nullptr ? static_cast<size_t>(info_.Width()) : 0,
                           layout};
    if (trace_ != nullptr) {
        std::string text =
            "row " + std::to_string(delivered.index) + ": " + HexBytes(row, delivered.colourBytes);
        if (layout == 0) {
            Trace("OutScanLine(" + text + ")");
        } else {
            Trace("OutScanLineAlpha(" + text + ", alpha: " + HexBytes(alpha, delivered.alphaBytes) +
                  ", " + std::to_string(layout) + ")");
        }
    }
    // Counted before the sink runs, so a row on which the sink stops or throws is included in
    // RowsDelivered; the index in delivered was taken before and is not affected.
    ++rowsDelivered_;
    // An empty sink is allowed: the rows are then only counted and traced.
    if (sink_ && !sink_(delivered)) {
        stop_ = true;
    }
}

}  // namespace pngfilter::host
