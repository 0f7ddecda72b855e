// The timing loop: for each unit (one file, or a whole class of small files
// decoded one after the other), every contender decodes it once to warm up
// and be checked, then in several repetitions, interleaved: each repetition
// runs every contender once, in an order that rotates from one repetition to
// the next, so that a slow phase of the machine hits them all alike.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench_file.h"
#include "decoder.h"

namespace pngbench {

struct Unit {
    std::string cls;   // the corpus folder: "photo-rgb8"
    std::string name;  // the file ("photo-rgb8/coffee.png"), or the class for a whole class
    std::vector<BenchFile> files;
    uint64_t DecodedBytes() const;
    uint64_t FileBytes() const;
    // "4000x3000 RGB8", or "200 files" for a whole class.
    std::string Description() const;
};

enum class CellStatus { kOk, kNotApplicable, kFailed, kMismatch };

struct Cell {
    CellStatus status = CellStatus::kOk;
    std::string detail;           // why it failed or differs
    std::string note;             // the contender's note on its last decode
    int threads = 0;              // threads seen during the checked decode (0: not watched)
    double warmSeconds = 0;       // the first, checked decode
    std::vector<double> samples;  // seconds per repetition (the whole unit)
    double Median() const;
    double Min() const;
};

struct RunOptions {
    int reps = 5;            // 0: the warm-up decode is the only sample
    double maxSeconds = 20;  // per contender and unit: no further repetitions past this
    bool check = true;
    bool progress = true;  // a line per unit on standard error
};

struct UnitResult {
    const Unit *unit;
    std::vector<Cell> cells;  // one per contender, in the contenders' order
};

UnitResult RunUnit(const Unit &unit, const std::vector<std::unique_ptr<Decoder>> &decoders,
                   const RunOptions &options);

}  // namespace pngbench
