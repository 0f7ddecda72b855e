// pngfilter info: what the filter told the host before the rows, next to
// what the file itself stores.
#include <memory>
#include <string>

#include "commands.h"
#include "damage_named_decode.h"
#include "facts/file_facts.h"
#include "info_print.h"
#include "module/driver.h"
#include "module/file_stream.h"
#include "module/host_error.h"

namespace pngfilter::cli {
namespace {

int Fail(const Options &options, const std::string &file, const std::string &message,
         FileReport &report) {
    // With --json a failed file still gets its own object on standard output, so a reader finds a
    // line for it; the message goes to standard error in both modes.
    if (options.json) report.Out(InfoJsonFailure(file, message));
    report.Complain(message);
    return 1;
}

}  // namespace

// Alpha changes only the names of the grey and RGB kinds; a kind outside the four cases gives
// "unknown" and is not an error.
std::string KindName(const host::FilterImageInfo &info) {
    switch (info.Kind()) {
        case IMAGE_KIND_GREY: return info.HasAlpha() ? "grey with alpha" : "grey";
        case IMAGE_KIND_BILEVEL: return "grey, 1 bit (bilevel)";
        case IMAGE_KIND_PALETTE: return "palette";
        case IMAGE_KIND_RGB: return info.HasAlpha() ? "RGB with alpha" : "RGB";
        default: return "unknown";
    }
}

// Counts the entries flagged true, not the length of the list: {true, false, true} gives 2.
uint32_t TransparentEntries(const host::FilterImageInfo &info) {
    uint32_t count = 0;
    for (bool clear : info.transparent) count += clear ? 1 : 0;
    return count;
}

int RunInfo(Worker &worker, const Options &options, const BatchFile &input, FileReport &report) {
    const std::string &file = input.path;
    if (!input.problem.empty()) return Fail(options, file, input.problem, report);
    std::unique_ptr<host::FileStream> stream;
    try {
        stream = host::FileStream::Open(file);
    } catch (const host::HostError &error) {
        return Fail(options, file, error.what(), report);
    }
    host::FileFacts facts;
    std::string factsProblem;
    host::FileStream &source = *stream;
    // A problem met here does not end the command. It is only handed to the printers through
    // factsProblem, and the decode below decides whether the file fails.
    facts.Read(
        [&source](uint64_t offset, uint8_t *out, size_t count) {
            return source.ReadBytes(static_cast<int64_t>(offset), out, count);
        },
        static_cast<uint64_t>(stream->Size()), factsProblem);
    host::DecodeOptions decode;
    decode.inflate.inflater = options.inflater;
    // Only what the filter reports before the rows is printed, so the rows are left unread.
    decode.readRows = false;
    host::DecodeResult result = DecodeNamingDamage(worker.module, *stream, decode);
    if (!result.Ok()) return Fail(options, file, result.message, report);
    // Looked at only after the decode succeeded, since the size comes from the result's info.
    std::string empty = EmptyImageProblem(stream->Name(), result.info);
    if (!empty.empty()) return Fail(options, file, empty, report);
    // An input that cannot seek has a size only once it has ended.
    const bool sizeKnown = !stream->InMemory() || stream->Size() != host::FileStream::kMaxPosition;
    // InfoInput holds references to file, result.info, facts and factsProblem, so it must be used
    // while these are alive.
    const InfoInput in{file, result.info, facts, factsProblem, options.chunks, sizeKnown};
    report.Out(options.json ? InfoJson(in) : InfoText(in));
    return 0;
}

}  // namespace pngfilter::cli
