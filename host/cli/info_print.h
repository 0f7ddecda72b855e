// The two outputs of pngfilter info: what the filter told the host before
// the rows next to what the file stores, as text for people or as one JSON
// object a line.
#pragma once

#include <string>

#include "facts/file_facts.h"
#include "module/output_collector.h"

namespace pngfilter::cli {

struct InfoInput {
    const std::string &file;
    const host::FilterImageInfo &info;
    const host::FileFacts &facts;
    const std::string &factsProblem;  // why the file's facts stop early, if they do
    bool chunks;                      // --chunks
    bool sizeKnown;                   // false for a pipe that has not ended
};

std::string InfoText(const InfoInput &in);
std::string InfoJson(const InfoInput &in);
// The object of a file that info cannot describe.
std::string InfoJsonFailure(const std::string &file, const std::string &message);

// Words for what the filter reported, shared by both outputs.
std::string KindName(const host::FilterImageInfo &info);
uint32_t TransparentEntries(const host::FilterImageInfo &info);

}  // namespace pngfilter::cli
