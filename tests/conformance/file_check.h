// One file through the real module, checked against its expectation in every
// way a host may portion the reads:
//   (a) one row per read call: up to 256 rows, then every call is refused;
//   (b) random portions from a seeded generator;
//   (c) returns to random earlier save points on the current path
//       (VwStreamTell, VwGetData; later VwSetData, VwStreamSeek), reading on
//       with a different split.
// Each way runs on a fresh instance and must deliver exactly the expected
// rows, after exactly the expected header, palettes and masks. Files the
// rules refuse must be refused with the expected result.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pngconformance {

enum class Outcome {
    kIdentical,  // every row and every header value as expected, in every way
    kRefused,    // refused at open, at section, or its read calls, as the rules say
    kMismatch,   // anything else
};

const char *OutcomeName(Outcome outcome);

struct FileResult {
    Outcome outcome = Outcome::kMismatch;
    std::string expected;               // what was expected and where it came from
    std::vector<std::string> problems;  // each prefixed with the way of reading
    bool taller = false;                // more rows than 256 read calls of one row reach
};

// The file's bytes must be those at path. seed picks the portions.
FileResult CheckFile(const std::string &path, std::span<const uint8_t> bytes, uint32_t seed);

// Returns to a save point that a later return discarded (its snapshot slots
// were rewritten) and reads on: nothing may crash and no more rows than the
// image has may arrive. Rows are not compared. Problems come back as text.
std::vector<std::string> ReadFromDiscardedSavePoint(const std::string &path,
                                                    std::span<const uint8_t> bytes, uint32_t seed);

}  // namespace pngconformance
