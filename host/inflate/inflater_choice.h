// Which inflater a decoded stream asked for InflateOptions::Inflater::kAuto
// uses. The parallel inflater wins only on large data that compresses
// little (photographs and the like) with four cores or more to run on; on
// data that compresses well its own decoder is slower than ISA-L, on
// interlaced images only its first pass cursor has workers, on two cores
// ISA-L with a worker inflating ahead is as fast, and where other work keeps
// the cores busy (several decodes in several processes) its extra work per
// byte would slow everything down. Everywhere else: kFastest.
#pragma once

#include <pngfilter/host/inflate_options.h>

#include <cstdint>

namespace pngfilter::host {

// Compressed data below this leaves too few spans for the workers to pay.
inline constexpr uint64_t kParallelSmallestData = uint64_t{6} << 20;
// Cores the parallel inflater wants: its workers and the reader's thread.
inline constexpr uint32_t kParallelFewestCores = 4;

// The data is the kind the parallel inflater wins on (the cores aside).
bool ParallelPaysFor(const DataHint &hint);

// options.inflater unless it is kAuto. idleCores: cores the process may run
// on that nothing else keeps busy now (options.threads counts instead when
// set); parallelBusy: another stream of the process inflates in parallel
// already, so its workers are taken.
InflateOptions::Inflater ChooseInflater(const InflateOptions &options, uint32_t idleCores,
                                        bool parallelBusy);

// The name the report gives an inflater: "zlib", "isal", "parallel".
const char *InflaterName(InflateOptions::Inflater inflater);

}  // namespace pngfilter::host
