// The host's output routines: the eleven ids the filter calls, installed into
// an instance with VwSetSoRtn under their declared types. They collect the
// image descriptor, the palette and the mask into a FilterImageInfo, hand
// each row to a callback (so a large image is never held whole), answer the
// break routine, and optionally describe every call on a CallTrace.
//
// The break routine answers non-zero to every status 2 (end of image, failed
// row and refused call look alike), after the caller's number of rows per
// read call, and when the row callback asks to stop.
#pragma once

#include <pngfilter/host/delivery.h>
#include <pngfilter/host_interface.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "module/module_loader.h"

namespace pngfilter::host {

// Lowercase hex, two digits a byte, no separators.
std::string HexBytes(const uint8_t *bytes, size_t count);
// The thirteen descriptor words as "{52, 8, 32, ...}".
std::string DescriptorText(const ImageDescriptor &descriptor);

class OutputCollector {
public:
    // Returns false to stop: the break routine then ends the read call.
    using RowSink = host::RowSink;

    explicit OutputCollector(RowSink sink = {}, CallTrace *trace = nullptr);
    OutputCollector(const OutputCollector &) = delete;
    OutputCollector &operator=(const OutputCollector &) = delete;

    // VwLocalUp, VwSetSoRtn for the eleven ids, VwSetUser with this object.
    void Install(const FilterEntryPoints &calls, FilterProc *proc);
    // Starts the count of rows for a read call; 0 means no limit.
    void BeginReadCall(uint32_t rowsPerCall);

    const FilterImageInfo &Info() const { return info_; }
    uint32_t RowsDelivered() const { return rowsDelivered_; }
    uint32_t RowsThisCall() const { return rowsThisCall_; }
    // The last read call ended on a status 2 (no row).
    bool CallEndedWithoutRow() const { return endedWithoutRow_; }
    // The row callback asked to stop, threw, or the module misbehaved.
    bool StopRequested() const { return stop_; }
    // How the module misbehaved, empty when it did not.
    const std::string &ModuleFault() const { return fault_; }
    // Rethrows what the row callback threw, if anything.
    void RethrowPending() const;
    // Calls per output routine id, and OutBreak calls per status (the maps
    // are made when asked for: the routines count in arrays, once a row).
    const std::map<int, uint64_t> &CallCounts() const;
    const std::map<uint32_t, uint64_t> &BreakStatuses() const;

private:
    static OutputCollector *Self(uintptr_t user1) {
        return reinterpret_cast<OutputCollector *>(user1);
    }
    static int16_t OnBreak(uint32_t status, uint32_t zero, uintptr_t user1,
                           uintptr_t user2) noexcept;
    static void OnSectionKind(uint32_t a, uint32_t b, uint32_t c, uintptr_t user1,
                              uintptr_t user2) noexcept;
    static void OnImageHeader(const ImageDescriptor *image, uintptr_t user1,
                              uintptr_t user2) noexcept;
    static void OnPaletteBegin(uintptr_t user1, uintptr_t user2) noexcept;
    static void OnPaletteEntry(uint8_t red, uint8_t green, uint8_t blue, uintptr_t user1,
                               uintptr_t user2) noexcept;
    static void OnPaletteEnd(uintptr_t user1, uintptr_t user2) noexcept;
    static void OnScanLine(const uint8_t *row, uintptr_t user1, uintptr_t user2) noexcept;
    static void OnScanLineAlpha(const uint8_t *row, const uint8_t *alpha, uint32_t layout,
                                uintptr_t user1, uintptr_t user2) noexcept;
    static void OnMaskBegin(uintptr_t user1, uintptr_t user2) noexcept;
    static void OnMaskEntry(int32_t a, int32_t b, int32_t c, uintptr_t user1,
                            uintptr_t user2) noexcept;
    static void OnMaskEnd(uintptr_t user1, uintptr_t user2) noexcept;

    void Count(int id) { ++callCounts_[static_cast<size_t>(id)]; }
    void CountBreak(uint32_t status) {
        if (status < kCountedStatuses) {
            ++breakCounts_[status];
        } else {
            ++otherBreaks_[status];
        }
    }
    void Trace(const std::string &text);
    // The text of a trace line is made only while someone reads it.
    bool Tracing() const { return trace_ != nullptr; }
    void Fault(const std::string &what);
    void Row(const uint8_t *row, const uint8_t *alpha, uint32_t layout);
    // Runs body, turning anything it throws into a stop.
    template <typename Body>
    void Guarded(Body &&body) noexcept;

    RowSink sink_;
    CallTrace *trace_;
    FilterImageInfo info_;
    uint32_t rowsDelivered_ = 0;
    uint32_t rowsPerCall_ = 0;
    uint32_t rowsThisCall_ = 0;
    bool rowSinceBreak_ = false;
    bool endedWithoutRow_ = false;
    bool stop_ = false;
    std::string fault_;
    std::exception_ptr pending_;
    static constexpr uint32_t kCountedStatuses = 16;  // the statuses the filter sends, and more
    std::array<uint64_t, OUT_ROUTINE_COUNT> callCounts_{};
    std::array<uint64_t, kCountedStatuses> breakCounts_{};
    std::map<uint32_t, uint64_t> otherBreaks_;
    mutable std::map<int, uint64_t> callCountMap_;
    mutable std::map<uint32_t, uint64_t> breakStatusMap_;
};

}  // namespace pngfilter::host
