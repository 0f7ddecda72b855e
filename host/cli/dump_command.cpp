// pngfilter dump: the exact rows and output routine calls the host received,
// for host developers checking their own integration. With --trace, every
// entry point and output routine call, one per line, as it happens.
#include <cstdio>
#include <map>
#include <string>

#include "commands.h"
#include "module/driver.h"

namespace pngfilter::cli {
namespace {

class StdoutTrace final : public host::CallTrace {
public:
    void Line(const std::string &text) override { std::printf("%s\n", text.c_str()); }
};

const char *RoutineName(int id) {
    switch (id) {
        case OUT_BREAK: return "OutBreak";
        case OUT_SECTION_KIND: return "OutSectionKind";
        case OUT_IMAGE_HEADER: return "OutImageHeader";
        case OUT_PALETTE_BEGIN: return "OutPaletteBegin";
        case OUT_PALETTE_ENTRY: return "OutPaletteEntry";
        case OUT_PALETTE_END: return "OutPaletteEnd";
        case OUT_SCAN_LINE: return "OutScanLine";
        case OUT_SCAN_LINE_ALPHA: return "OutScanLineAlpha";
        case OUT_MASK_BEGIN: return "OutMaskBegin";
        case OUT_MASK_ENTRY: return "OutMaskEntry";
        case OUT_MASK_END: return "OutMaskEnd";
        default: return "unknown";
    }
}

void PrintHeader(const host::FilterImageInfo &info) {
    for (const auto &kind : info.sectionKinds) {
        std::printf("section kind: %u, %u, %u\n", kind[0], kind[1], kind[2]);
    }
    std::printf("image descriptor: %s\n", host::DescriptorText(info.descriptor).c_str());
    if (info.palettes != 0) {
        std::printf("palette: %zu entries\n", info.palette.size());
        for (size_t i = 0; i < info.palette.size(); ++i) {
            const host::Rgb &e = info.palette[i];
            std::printf("  %zu: %u %u %u\n", i, e.red, e.green, e.blue);
        }
    }
    if (info.masks != 0) {
        std::printf("mask: %zu entries, transparent:", info.transparent.size());
        for (size_t i = 0; i < info.transparent.size(); ++i) {
            if (info.transparent[i]) {
                std::printf(" %zu", i);
            }
        }
        std::printf("\n");
    }
}

void PrintSummary(const host::DecodeResult &result) {
    std::string text = "calls:";
    for (const auto &[id, count] : result.callCounts) {
        text += " " + std::string(RoutineName(id)) + " " + std::to_string(count) + ",";
    }
    text += " read calls " + std::to_string(result.readCalls);
    std::string statuses;
    for (const auto &[status, count] : result.breakStatuses) {
        statuses += (statuses.empty() ? "" : ", ") + std::string("status ") +
                    std::to_string(status) + ": " + std::to_string(count);
    }
    if (!statuses.empty()) {
        text += " (OutBreak " + statuses + ")";
    }
    std::printf("%s\n", text.c_str());
}

}  // namespace

int RunDump(const host::Module &module, const Options &options) {
    const std::string &file = options.operands[0];
    StdoutTrace trace;
    host::DecodeOptions decode;
    decode.rowsPerCall = options.rowsPerCall;
    decode.inflate.inflater = options.inflater;
    if (options.trace) {
        decode.trace = &trace;
    } else {
        decode.onHeader = [](const host::FilterImageInfo &info) { PrintHeader(info); };
        decode.onRow = [](const host::DeliveredRow &row) {
            std::printf("row %u: %s\n", row.index,
                        host::HexBytes(row.colour, row.colourBytes).c_str());
            if (row.alpha != nullptr) {
                std::printf("row %u alpha: %s\n", row.index,
                            host::HexBytes(row.alpha, row.alphaBytes).c_str());
            }
            return true;
        };
    }
    host::DecodeResult result = host::DecodeFile(module, file, decode);
    if (!options.trace && result.info.haveDescriptor) {
        PrintSummary(result);
    }
    std::fflush(stdout);
    if (!result.Ok()) {
        Complain(result.message);
        return 1;
    }
    return 0;
}

}  // namespace pngfilter::cli
