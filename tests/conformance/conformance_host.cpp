/*
 * Drives one filter instance through its entry points and checks what it sends back while the
 * calls are still running. The constructor registers static output routines and passes the
 * Session's own address as the first user value; each routine gets the object back through Self
 * and records or checks its arguments. Rows from both scan line routines meet in Row, which
 * compares them with the expected row at nextRow_, while OnBreak decides when a read call ends.
 * Mismatches are collected by Problem instead of stopping the run. The calls go Open, Section,
 * then Read, with Take and Return to save a position and go back to it.
 */
#include "conformance/conformance_host.h"

#include <cstdlib>

namespace pngconformance {
namespace ref = pngtest::reference;
namespace {

// The second user value: the filter must hand both back unchanged.
constexpr uintptr_t kUser2 = 0x5EC0DE;
// A broken decoder can fail on every row, so only the first messages are kept.
constexpr size_t kProblemsKept = 12;

// An empty variable counts as unset and falls back to the path fixed at build time.
std::string ModulePath() {
    const char *path = std::getenv("PNGFILTER_MODULE");
    return path != nullptr && *path != '\0' ? path : PNGFILTER_CONFORMANCE_MODULE;
}

// setSoRtn takes every routine as one generic pointer type, so this cast drops the signature. The
// static_cast at each call site has the compiler check the routine against its declared type
// first.
template <typename Routine>
GenericRoutine Generic(Routine routine) {
    return reinterpret_cast<GenericRoutine>(routine);
}

}  // namespace

const pngfilter::host::Module &TheModule() {
    // Loaded on the first call and shared by every Session, whose calls_ refers into it; being
    // static, it stays loaded until the program exits.
    static const pngfilter::host::Module module(ModulePath());
    return module;
}

// The format is copied, but rows is kept as a pointer, so the caller's vector must outlive the
// Session.
Session::Session(const std::string &path, const ref::Format &format,
                 const std::vector<ref::DeliveredRow> *rows)
    : calls_(TheModule().Calls()),
      file_(pngfilter::host::FileStream::Open(path)),
      format_(format),
      rows_(rows) {
    proc_ = calls_.allocProc();
    if (proc_ == nullptr) {
        Problem("VwAllocProc gave no instance");
        return;
    }
    uint32_t location = 0;
    calls_.localUp(0, &location, proc_);
    calls_.setSoRtn(OUT_BREAK, Generic(static_cast<OutBreakFn>(&OnBreak)), proc_);
    calls_.setSoRtn(OUT_SECTION_KIND, Generic(static_cast<OutSectionKindFn>(&OnSectionKind)),
                    proc_);
    calls_.setSoRtn(OUT_IMAGE_HEADER, Generic(static_cast<OutImageHeaderFn>(&OnImageHeader)),
                    proc_);
    calls_.setSoRtn(OUT_PALETTE_BEGIN, Generic(static_cast<OutUserOnlyFn>(&OnPaletteBegin)), proc_);
    calls_.setSoRtn(OUT_PALETTE_ENTRY, Generic(static_cast<OutPaletteEntryFn>(&OnPaletteEntry)),
                    proc_);
    calls_.setSoRtn(OUT_PALETTE_END, Generic(static_cast<OutUserOnlyFn>(&OnPaletteEnd)), proc_);
    calls_.setSoRtn(OUT_SCAN_LINE, Generic(static_cast<OutScanLineFn>(&OnScanLine)), proc_);
    calls_.setSoRtn(OUT_SCAN_LINE_ALPHA, Generic(static_cast<OutScanLineAlphaFn>(&OnScanLineAlpha)),
                    proc_);
    calls_.setSoRtn(OUT_MASK_BEGIN, Generic(static_cast<OutUserOnlyFn>(&OnMaskBegin)), proc_);
    calls_.setSoRtn(OUT_MASK_ENTRY, Generic(static_cast<OutMaskEntryFn>(&OnMaskEntry)), proc_);
    calls_.setSoRtn(OUT_MASK_END, Generic(static_cast<OutUserOnlyFn>(&OnMaskEnd)), proc_);
    // The filter holds this address from here on, so the object must not move; the deleted copy
    // operations see to that.
    calls_.setUser(reinterpret_cast<uintptr_t>(this), kUser2, proc_);
}

Session::~Session() {
    if (proc_ == nullptr) return;
    // The stream is closed before the instance is freed, because the close call still needs the
    // instance. opened_ is set before streamOpen runs, so a failed open is closed as well.
    if (opened_) calls_.streamClose(file_->Handle(), proc_);
    calls_.freeProc(proc_);
}

void Session::Problem(const std::string &text) {
    // The count goes up even when the text is dropped: the twelfth problem is stored, the
    // thirteenth only counted.
    if (problemCount_++ < kProblemsKept) problems.push_back(text);
}

int16_t Session::Open() {
    // -100 is this class's own result for a missing instance, not one from the filter.
    if (proc_ == nullptr) return -100;
    opened_ = true;
    return calls_.streamOpen(file_->Handle(), PNGFILTER_INTERFACE_VERSION, nullptr, &openInfo_,
                             proc_);
}

int16_t Session::Section() {
    return calls_.streamSection(file_->Handle(), proc_);
}

ReadCall Session::Read(uint32_t quota) {
    // Everything OnBreak and Row count per call is reset before the filter runs, since they are
    // called from inside streamRead. nextRow_ is left alone, so the next call goes on with the
    // following row.
    quota_ = quota;
    call_ = {};
    rowSinceBreak_ = false;
    int16_t result = calls_.streamRead(file_->Handle(), proc_);
    if (result != 0) Problem("VwStreamRead returned " + std::to_string(result) + ", not 0");
    // OnBreak clears the flag, so finding it still set means that the last row had no break after
    // it.
    if (rowSinceBreak_) Problem("a row was delivered after the last OutBreak of a read call");
    return call_;
}

int16_t Session::Tell() {
    return calls_.streamTell(file_->Handle(), proc_);
}

// A save point does not carry the host's row position. The caller must note NextRow() alongside it
// and give that number to Return.
SavePoint Session::Take() {
    SavePoint point{};
    int16_t told = Tell();
    if (told != 0) Problem("VwStreamTell returned " + std::to_string(told) + " with image data");
    calls_.getData(&point, proc_);
    return point;
}

void Session::Return(const SavePoint &point, uint32_t row) {
    // The saved data must be back in the instance before the seek, which takes no position of its
    // own.
    calls_.setData(&point, proc_);
    int16_t sought = calls_.streamSeek(file_->Handle(), proc_);
    if (sought != 0)
        Problem("VwStreamSeek returned " + std::to_string(sought) + " with image data");
    // Set only after the seek, and even if that failed, so later rows are compared from the
    // position the caller asked for.
    nextRow_ = row;
}

// The first value has to be right for anything to work, as it is turned straight into a pointer; a
// wrong second value can then be reported on that Session.
Session *Session::Self(uintptr_t user1, uintptr_t user2) {
    auto *self = reinterpret_cast<Session *>(user1);
    if (user2 != kUser2) self->Problem("an output routine received user2 " + std::to_string(user2));
    return self;
}

// Returns 0 to let the read call go on and 1 to end it. With a quota of 2, the break after the
// first row returns 0 and the one after the second returns 1. A quota of 0 still lets one row
// through, as the test comes after the row.
int16_t Session::OnBreak(uint32_t status, uint32_t zero, uintptr_t user1, uintptr_t user2) {
    Session *self = Self(user1, user2);
    ++self->call_.breaks;
    if (zero != 0) self->Problem("OutBreak's second argument is " + std::to_string(zero));
    bool row = self->rowSinceBreak_;
    self->rowSinceBreak_ = false;
    if (status == BREAK_STATUS_ROW) {
        if (!row) self->Problem("OutBreak(8) after no row");
        return self->call_.rows >= self->quota_ ? 1 : 0;
    }
    if (status != BREAK_STATUS_NO_ROW) {
        self->Problem("OutBreak status " + std::to_string(status));
    } else if (row) {
        self->Problem("OutBreak(2) right after a delivered row");
    }
    // An unknown status is counted here too and ends the call like status 2.
    ++self->call_.noRowBreaks;
    return 1;
}

void Session::OnSectionKind(uint32_t a, uint32_t b, uint32_t c, uintptr_t user1, uintptr_t user2) {
    Self(user1, user2)->sectionKinds.push_back({a, b, c});
}

void Session::OnImageHeader(const ImageDescriptor *image, uintptr_t user1, uintptr_t user2) {
    Session *self = Self(user1, user2);
    ++self->imageHeaders;
    if (image == nullptr) {
        self->Problem("OutImageHeader without a descriptor");
        return;
    }
    // Copied, so that the words can be compared after the routine has returned; a second header
    // would replace the first, which imageHeaders reveals.
    self->descriptor = *image;
}

void Session::OnPaletteBegin(uintptr_t user1, uintptr_t user2) {
    Session *self = Self(user1, user2);
    if (self->inPalette_) self->Problem("OutPaletteBegin inside a palette");
    self->inPalette_ = true;
    // A new list is started even when the previous palette was not ended, so its entries do not
    // mix with the earlier ones.
    self->palettes.emplace_back();
}

void Session::OnPaletteEntry(uint8_t red, uint8_t green, uint8_t blue, uintptr_t user1,
                             uintptr_t user2) {
    Session *self = Self(user1, user2);
    // Without an open palette, back() would have no list to use or would extend a finished one.
    if (!self->inPalette_) {
        self->Problem("OutPaletteEntry outside a palette");
        return;
    }
    self->palettes.back().push_back({red, green, blue});
}

void Session::OnPaletteEnd(uintptr_t user1, uintptr_t user2) {
    Session *self = Self(user1, user2);
    if (!self->inPalette_) self->Problem("OutPaletteEnd without OutPaletteBegin");
    self->inPalette_ = false;
}

void Session::OnMaskBegin(uintptr_t user1, uintptr_t user2) {
    Session *self = Self(user1, user2);
    if (self->inMask_) self->Problem("OutMaskBegin inside a mask");
    self->inMask_ = true;
    self->masks.emplace_back();
}

void Session::OnMaskEntry(int32_t a, int32_t b, int32_t c, uintptr_t user1, uintptr_t user2) {
    Session *self = Self(user1, user2);
    if (!self->inMask_) {
        self->Problem("OutMaskEntry outside a mask");
        return;
    }
    bool transparent = a == -1 && b == -1 && c == -1;
    if (!transparent && !(a == 0 && b == 0 && c == 0)) {
        self->Problem("OutMaskEntry(" + std::to_string(a) + ", " + std::to_string(b) + ", " +
                      std::to_string(c) + "): neither all -1 nor all 0");
    }
    // A mixed triple is reported but still stored as not transparent, which keeps the later
    // entries at their right indexes.
    self->masks.back().push_back(transparent);
}

void Session::OnMaskEnd(uintptr_t user1, uintptr_t user2) {
    Session *self = Self(user1, user2);
    if (!self->inMask_) self->Problem("OutMaskEnd without OutMaskBegin");
    self->inMask_ = false;
}

void Session::OnScanLine(const uint8_t *row, uintptr_t user1, uintptr_t user2) {
    // Layout 0 stands for a row without alpha, so Row notices when an image with alpha arrives
    // through this routine.
    Self(user1, user2)->Row(row, nullptr, 0);
}

void Session::OnScanLineAlpha(const uint8_t *row, const uint8_t *alpha, uint32_t layout,
                              uintptr_t user1, uintptr_t user2) {
    Session *self = Self(user1, user2);
    if (alpha == nullptr) {
        self->Problem("OutScanLineAlpha without an alpha row");
        return;
    }
    self->Row(row, alpha, layout);
}

void Session::Row(const uint8_t *colour, const uint8_t *alpha, uint32_t layout) {
    // The position moves on before any check can return early, so one bad row does not shift the
    // comparison of those after it.
    uint32_t index = nextRow_++;
    ++call_.rows;
    if (rowSinceBreak_)
        Problem("row " + std::to_string(index) + " came without an OutBreak before it");
    rowSinceBreak_ = true;
    if (index >= format_.height) {
        Problem("row " + std::to_string(index) + " delivered; the image has " +
                std::to_string(format_.height) + " rows");
        return;
    }
    // Only colour types 4 and 6 carry an alpha row; a wrong layout ends the check, as the bytes
    // could not be compared sensibly.
    uint32_t wantLayout = format_.colorType == 4   ? ALPHA_LAYOUT_GREY
                          : format_.colorType == 6 ? ALPHA_LAYOUT_RGB
                                                   : 0;
    if (layout != wantLayout) {
        Problem("row " + std::to_string(index) + " came with layout " + std::to_string(layout) +
                ", want " + std::to_string(wantLayout) + " (0: OutScanLine)");
        return;
    }
    if (rows_ == nullptr) return;
    // The expected rows can be fewer than the height when the image data ends early, so this limit
    // is separate from the one above.
    if (index >= rows_->size()) {
        Problem("row " + std::to_string(index) + " delivered; the image data holds only " +
                std::to_string(rows_->size()) + " rows");
        return;
    }
    if (colour == nullptr) {
        Problem("row " + std::to_string(index) + " without its bytes");
        return;
    }
    const ref::DeliveredRow &want = (*rows_)[index];
    ref::DeliveredRow have;
    // The filter passes bare pointers without a length, so the expected row decides how many bytes
    // are read.
    have.colour.assign(colour, colour + want.colour.size());
    if (alpha != nullptr) have.alpha.assign(alpha, alpha + want.alpha.size());
    std::string why;
    if (!ref::SameDeliveredRow(want, have, format_, &why)) {
        Problem("row " + std::to_string(index) + ": " + why);
    }
}

}  // namespace pngconformance
