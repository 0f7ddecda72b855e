/*
 * Settles which inflater a stream gets by weighing the caller's explicit choice, the cores at hand
 * and the hint about the data, and gives each choice a printable name.
 */
#include "inflate/inflater_choice.h"

namespace pngfilter::host {

// An unknown compressed size of 0 gives ratio 0.0, which avoids the division and fails the lower
// bound.
bool ParallelPaysFor(const DataHint &hint) {
    // Between 1.05 and 2 decoded bytes a compressed one: below, the data is
    // mostly stored blocks, which ISA-L copies; above, it compresses well.
    const double ratio = hint.compressedBytes == 0 ? 0.0
                                                   : static_cast<double>(hint.decodedBytes) /
                                                         static_cast<double>(hint.compressedBytes);
    const bool compressesLittle = ratio >= 1.05 && ratio <= 2.0;
    // For example, 12 MiB decoded from 8 MiB compressed is ratio 1.5 and passes unless interlaced.
    return !hint.interlaced && hint.compressedBytes >= kParallelSmallestData && compressesLittle;
}

InflateOptions::Inflater ChooseInflater(const InflateOptions &options, uint32_t idleCores,
                                        bool parallelBusy) {
    using Inflater = InflateOptions::Inflater;
    // An explicit choice skips every check below, even kParallel on few cores.
    if (options.inflater != Inflater::kAuto) {
        return options.inflater;
    }
    // With threads 2 and 16 idle cores this is 2, too few for kParallel.
    const uint32_t cores = options.threads != 0 ? options.threads : idleCores;
    if (cores >= kParallelFewestCores && !parallelBusy && ParallelPaysFor(options.hint)) {
        return Inflater::kParallel;
    }
    return InflateOptions::kFastest;
}

const char *InflaterName(InflateOptions::Inflater inflater) {
    switch (inflater) {
        case InflateOptions::Inflater::kZlib: return "zlib";
        case InflateOptions::Inflater::kIsal: return "isal";
        case InflateOptions::Inflater::kParallel: return "parallel";
        case InflateOptions::Inflater::kAuto: return "auto";
    }
    // Reached only by a value outside the enumerators above.
    return "zlib";
}

}  // namespace pngfilter::host
