// A host for the conformance tests, built on the reference host library: the
// module is loaded with host::Module (dlopen, entry points by name), the file
// is read through host::FileStream and its request 19 (the zlib decoded
// stream). Only the output routines are its own, since they check each row
// as it arrives against the expected row of its position, and a return to a
// save point moves that position back.
#pragma once

#include <pngfilter/host_interface.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "conformance/chunk_reader.h"
#include "module/file_stream.h"
#include "module/module_loader.h"
#include "support/reference_decoder.h"

namespace pngconformance {

// The module under test: PNGFILTER_MODULE when set, else the one built
// beside the tests.
const pngfilter::host::Module &TheModule();

// What one read call produced.
struct ReadCall {
    uint32_t rows = 0;         // rows delivered
    uint32_t breaks = 0;       // OutBreak calls
    uint32_t noRowBreaks = 0;  // of them with status 2
};

// One stream on one instance, from VwAllocProc to VwFreeProc.
class Session {
public:
    // rows: what each delivered row must equal, by position; null to only
    // count rows (they must stay within the image height).
    Session(const std::string &path, const pngtest::reference::Format &format,
            const std::vector<pngtest::reference::DeliveredRow> *rows);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    int16_t Open();
    int16_t Section();
    // One VwStreamRead whose break routine ends the call after `quota` rows
    // (and at every status 2).
    ReadCall Read(uint32_t quota);
    // VwStreamTell alone: 0, or 1 without a decoded stream.
    int16_t Tell();
    // VwStreamTell, which must find the decoded stream, then VwGetData.
    SavePoint Take();
    // VwSetData, then VwStreamSeek; the next row delivered is row `row`.
    void Return(const SavePoint &point, uint32_t row);

    uint32_t NextRow() const { return nextRow_; }
    const OpenInfo &Info() const { return openInfo_; }

    // What the filter told the host before the rows.
    std::vector<std::array<uint32_t, 3>> sectionKinds;
    uint32_t imageHeaders = 0;
    ImageDescriptor descriptor{};
    std::vector<std::vector<PaletteEntry>> palettes;
    std::vector<std::vector<bool>> masks;

    // Everything that did not match, in order; the first few only.
    std::vector<std::string> problems;
    void Problem(const std::string &text);

private:
    static Session *Self(uintptr_t user1, uintptr_t user2);
    static int16_t OnBreak(uint32_t status, uint32_t zero, uintptr_t user1, uintptr_t user2);
    static void OnSectionKind(uint32_t a, uint32_t b, uint32_t c, uintptr_t user1, uintptr_t user2);
    static void OnImageHeader(const ImageDescriptor *image, uintptr_t user1, uintptr_t user2);
    static void OnPaletteBegin(uintptr_t user1, uintptr_t user2);
    static void OnPaletteEntry(uint8_t red, uint8_t green, uint8_t blue, uintptr_t user1,
                               uintptr_t user2);
    static void OnPaletteEnd(uintptr_t user1, uintptr_t user2);
    static void OnScanLine(const uint8_t *row, uintptr_t user1, uintptr_t user2);
    static void OnScanLineAlpha(const uint8_t *row, const uint8_t *alpha, uint32_t layout,
                                uintptr_t user1, uintptr_t user2);
    static void OnMaskBegin(uintptr_t user1, uintptr_t user2);
    static void OnMaskEntry(int32_t a, int32_t b, int32_t c, uintptr_t user1, uintptr_t user2);
    static void OnMaskEnd(uintptr_t user1, uintptr_t user2);

    void Row(const uint8_t *colour, const uint8_t *alpha, uint32_t layout);

    const pngfilter::host::FilterEntryPoints &calls_;
    std::unique_ptr<pngfilter::host::FileStream> file_;
    FilterProc *proc_ = nullptr;
    bool opened_ = false;
    OpenInfo openInfo_{};
    pngtest::reference::Format format_;
    const std::vector<pngtest::reference::DeliveredRow> *rows_;
    uint32_t nextRow_ = 0;
    uint32_t quota_ = 0;
    ReadCall call_;
    bool rowSinceBreak_ = false;
    bool inPalette_ = false;
    bool inMask_ = false;
    size_t problemCount_ = 0;
};

}  // namespace pngconformance
