// pngfilter dump: the exact rows and output routine calls the host received,
// for host developers checking their own integration. With --trace, every
// entry point and output routine call, one per line, as it happens.
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>

#include "commands.h"
#include "damage_named_decode.h"
#include "module/driver.h"
#include "module/file_stream.h"
#include "module/host_error.h"
#include "row_limit.h"

namespace pngfilter::cli {
namespace {

// Sends trace lines through the file's own report, so that with several jobs they stay with that
// file's output. It keeps a reference, so the report has to outlive it.
class ReportTrace final : public host::CallTrace {
public:
    explicit ReportTrace(FileReport &report) : report_(report) {}
    void Line(const std::string &text) override { report_.Out(text + "\n"); }

private:
    FileReport &report_;
};

// The attribute makes the compiler check the arguments against the format. It stands on a separate
// declaration because GCC does not accept it in this place on a definition.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
    // Longer text is cut at 255 characters, which is enough for the short lines of numbers built
    // here; the descriptor's text is appended without passing through it.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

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
        // An id without a name still gets its count printed in the summary.
        default: return "unknown";
    }
}

std::string PrintHeader(const host::FilterImageInfo &info) {
    std::string out;
    for (const auto &kind : info.sectionKinds) {
        out += Format("section kind: %u, %u, %u\n", kind[0], kind[1], kind[2]);
    }
    out += "image descriptor: " + host::DescriptorText(info.descriptor) + "\n";
    // Tests how many palettes were announced, not whether entries came, so a palette without
    // entries still shows as "palette: 0 entries". The mask below is handled the same way.
    if (info.palettes != 0) {
        out += Format("palette: %zu entries\n", info.palette.size());
        for (size_t i = 0; i < info.palette.size(); ++i) {
            const host::Rgb &e = info.palette[i];
            out += Format("  %zu: %u %u %u\n", i, e.red, e.green, e.blue);
        }
    }
    if (info.masks != 0) {
        out += Format("mask: %zu entries, transparent:", info.transparent.size());
        for (size_t i = 0; i < info.transparent.size(); ++i) {
            // Prints the indexes whose flag is set: flags 1, 0, 1 give "mask: 3 entries,
            // transparent: 0 2".
            if (info.transparent[i]) {
                out += Format(" %zu", i);
            }
        }
        out += "\n";
    }
    return out;
}

// Gives one line such as "calls: OutImageHeader 1, OutScanLine 4, read calls 3 (OutBreak status 0:
// 4)". Each routine can end in a comma because the read calls always follow; the part in brackets
// is left out when no status was recorded.
std::string PrintSummary(const host::DecodeResult &result) {
    std::string text = "calls:";
    for (const auto &[id, count] : result.callCounts) {
        // Appended piece by piece: g++ 12 misreads "literal" + std::string&& (-Wrestrict).
        text.append(" ")
            .append(RoutineName(id))
            .append(" ")
            .append(std::to_string(count))
            .append(",");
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
    return text + "\n";
}

}  // namespace

// Prints while the decode runs, through callbacks that write to the report, so what came before a
// failure stays in the output and the complaint follows it. With trace set, the header, row and
// summary output is replaced by the call lines, and just the width check is hooked in.
int RunDump(Worker &worker, const Options &options, const BatchFile &input, FileReport &report) {
    ReportTrace trace(report);
    if (options.severalFiles) {
        report.Out(input.path + ":\n");  // where each file's dump begins
    }
    std::string empty;
    std::string tooWide;
    host::DecodeOptions decode;
    decode.rowsPerCall = options.rowsPerCall;
    decode.inflate.inflater = options.inflater;
    // Each row's text: two hex digits a byte, the alpha row's too.
    auto checkWidth = [&](const host::FilterImageInfo &info) {
        // Alpha adds one byte per pixel: 300 colour bytes at width 100 with alpha give 2 * (300 +
        // 100) = 800 characters.
        uint64_t text = 2 * (info.RowBytes() + (info.HasAlpha() ? info.Width() : 0));
        tooWide = RowLimitProblem(host::FileStream::NameFor(input.path), info.Width(), text,
                                  "as text", "dump");
        if (!tooWide.empty()) {
            // The header callback returns nothing it could stop the decode with, so it throws; the
            // catch around the decode below turns this into a complaint and status 1.
            throw host::HostError(tooWide);
        }
    };
    if (options.trace) {
        decode.trace = &trace;
        decode.onHeader = checkWidth;
    } else {
        decode.onHeader = [&](const host::FilterImageInfo &info) {
            // Printed before the width check can throw, so an image too wide to dump still shows
            // its descriptor, palette and mask.
            report.Out(PrintHeader(info));
            empty = EmptyImageProblem(host::FileStream::NameFor(input.path), info);
            checkWidth(info);
        };
        decode.onRow = [&](const host::DeliveredRow &row) {
            report.Out("row " + std::to_string(row.index) + ": " +
                       host::HexBytes(row.colour, row.colourBytes) + "\n");
            // A row without alpha has a null pointer here and gets a single line.
            if (row.alpha != nullptr) {
                report.Out("row " + std::to_string(row.index) +
                           " alpha: " + host::HexBytes(row.alpha, row.alphaBytes) + "\n");
            }
            // Ends the decode once standard output has failed, as further rows could not be
            // written.
            return StandardOutputError() == 0;
        };
    }
    host::DecodeResult result;
    try {
        result = DecodeNamingDamage(worker.module, input.path, decode);
    } catch (const host::HostError &error) {
        report.Complain(error.what());
        return 1;
    }
    // A decode that failed after the descriptor arrived still gets its summary, since the counts
    // show how far it came.
    if (!options.trace && result.info.haveDescriptor) {
        report.Out(PrintSummary(result));
    }
    // No pixels explains a failed read better than the read does.
    if (!empty.empty() || !result.Ok()) {
        report.Complain(!empty.empty() ? empty : result.message);
        return 1;
    }
    return 0;
}

}  // namespace pngfilter::cli
