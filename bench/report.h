// The results as a Markdown table for people and as JSON for machines. Speed
// is decoded megabytes (10^6 bytes of the image in the file's own format)
// per second of the median repetition; ratios are libpng's median time over
// the contender's, so 2.00x means twice as fast as libpng. A class row adds
// up the bytes and the median times of its files. Every table says how many
// processors the process could use, and a contender that counts its
// threads (the module) shows the most it ran, as "2T".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "runner.h"

namespace pngbench {

struct Report {
    std::vector<std::string> contenders;
    std::vector<UnitResult> units;
    RunOptions options;
    std::vector<std::pair<std::string, std::string>> environment;  // what ran where
    int usableCores = 0;  // processors the process could run on (its affinity)
};

std::string MarkdownReport(const Report &report);
std::string JsonReport(const Report &report);

}  // namespace pngbench
