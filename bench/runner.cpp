/*
 * Measures how long each decoder takes over a unit's files and compares its output with reference
 * data. RunUnit takes every decoder through WarmUpAndCheck first, which settles the cell's status,
 * and then runs the repetitions only for cells that are still kOk and not done. Both phases get
 * their times from TimeUnit and share one set of Output slots, one per decoder and file.
 * References makes the expected bytes on demand and keeps them for all decoders of the unit.
 */
#include "runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "canonical.h"

namespace pngbench {
namespace {

using Clock = std::chrono::steady_clock;

// PNG defines no colour types 1 and 5, so they fall to "?" with any other unknown value.
const char *FormatName(const PngHeader &h) {
    switch (h.colorType) {
        case 0: return "grey";
        case 2: return "RGB";
        case 3: return "palette";
        case 4: return "grey+alpha";
        case 6: return "RGBA";
        default: return "?";
    }
}

// Decodes every file of the unit once with the contender; the time of the
// Decode calls alone.
double TimeUnit(const Unit &unit, Decoder &decoder, std::vector<Output> &outputs, bool *ok) {
    double seconds = 0;
    *ok = true;
    // Stops at the first file that fails, so the sum then covers only part of the unit; look at ok
    // before using it.
    for (size_t i = 0; i < unit.files.size() && *ok; ++i) {
        // Releasing the old output and preparing the new one stay ahead of the clock, so neither
        // counts as decoding time.
        outputs[i].Release();
        decoder.Prepare(unit.files[i], outputs[i]);
        auto start = Clock::now();
        *ok = decoder.Decode(unit.files[i], outputs[i]);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    return seconds;
}

// The reference of a file for a kind of output, made once.
class References {
public:
    explicit References(const Unit &unit)
        : unit_(unit),
          rgba_(unit.files.size()),
          mapped_(unit.files.size()),
          filtered_(unit.files.size()) {}
    // An empty entry means "not made yet". The outer vectors never change size, so a returned
    // reference stays valid as long as this object. For a kind other than kFiltered or kImage no
    // RGBA image is made, and the result may be empty.
    const Bytes &For(size_t i, OutputKind kind, bool mapsGamma) {
        const BenchFile &file = unit_.files[i];
        if (kind == OutputKind::kFiltered) {
            if (filtered_[i].empty()) filtered_[i] = InflateWithZlib(file);
            return filtered_[i];
        }
        if (kind == OutputKind::kImage && rgba_[i].empty()) rgba_[i] = LibpngRgba(file);
        if (!mapsGamma || !ModuleMapsGamma(file)) return rgba_[i];
        if (mapped_[i].empty()) mapped_[i] = GammaMapped(file, rgba_[i]);
        return mapped_[i];
    }

private:
    // Not a copy: the unit must outlive this object.
    const Unit &unit_;
    std::vector<Bytes> rgba_;
    std::vector<Bytes> mapped_;
    std::vector<Bytes> filtered_;
};

void WarmUpAndCheck(const Unit &unit, Decoder &decoder, std::vector<Output> &outputs,
                    References &references, const RunOptions &options, Cell &cell) {
    // One file the decoder can't handle rules out the whole unit before anything is decoded, so
    // totals always cover the same files.
    for (const BenchFile &file : unit.files) {
        if (!decoder.Handles(file)) {
            cell.status = CellStatus::kNotApplicable;
            return;
        }
    }
    bool ok = false;
    cell.warmSeconds = TimeUnit(unit, decoder, outputs, &ok);
    // Read before the result is tested, so a failed cell carries them too.
    cell.note = decoder.Note();
    cell.threads = decoder.Threads();
    if (!ok) {
        cell.status = CellStatus::kFailed;
        cell.detail = decoder.Error();
        return;
    }
    if (!options.check) {
        return;
    }
    // Needs the outputs of the warm-up decode still in place; the first difference ends the check.
    for (size_t i = 0; i < unit.files.size(); ++i) {
        std::string problem = Compare(unit.files[i], outputs[i], decoder.Kind(),
                                      references.For(i, decoder.Kind(), decoder.MapsGamma()));
        if (!problem.empty()) {
            cell.status = CellStatus::kMismatch;
            cell.detail = unit.files[i].name + ": " + problem;
            return;
        }
    }
}

}  // namespace

uint64_t Unit::DecodedBytes() const {
    uint64_t total = 0;
    for (const BenchFile &file : files) total += file.decodedBytes;
    return total;
}

uint64_t Unit::FileBytes() const {
    uint64_t total = 0;
    for (const BenchFile &file : files) total += file.bytes.size();
    return total;
}

std::string Unit::Description() const {
    // An empty unit also leaves here, as "0 files", so files[0] below exists.
    if (files.size() != 1) {
        return std::to_string(files.size()) + " files";
    }
    const PngHeader &h = files[0].header;
    // A 32 by 32 interlaced grey image of depth 1 gives "32x32 grey1 Adam7".
    return std::to_string(h.width) + "x" + std::to_string(h.height) + " " + FormatName(h) +
           std::to_string(h.depth) + (h.interlace != 0 ? " Adam7" : "");
}

// Sorts a copy, so samples keep their order of measurement. An even count averages the middle two:
// 4, 1, 3, 2 gives 2.5. Zero means there are no samples.
double Cell::Median() const {
    if (samples.empty()) return 0;
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double Cell::Min() const {
    return samples.empty() ? 0 : *std::min_element(samples.begin(), samples.end());
}

UnitResult RunUnit(const Unit &unit, const std::vector<std::unique_ptr<Decoder>> &decoders,
                   const RunOptions &options) {
    // The result keeps a pointer to the unit, which must outlive it.
    UnitResult result{&unit, std::vector<Cell>(decoders.size())};
    std::vector<std::vector<Output>> outputs(decoders.size());
    for (auto &perDecoder : outputs) {
        perDecoder = std::vector<Output>(unit.files.size());
    }
    References references(unit);
    std::vector<bool> done(decoders.size(), false);
    std::vector<double> spent(decoders.size(), 0.0);  // a sum kept, not one per repetition
    for (size_t d = 0; d < decoders.size(); ++d) {
        Cell &cell = result.cells[d];
        try {
            WarmUpAndCheck(unit, *decoders[d], outputs[d], references, options, cell);
        } catch (const std::exception &error) {
            cell.status = CellStatus::kFailed;
            cell.detail = error.what();
        }
        // A contender slower than the budget keeps its first decode as its
        // sample, and so does every contender when no repetitions are asked for.
        if (cell.status == CellStatus::kOk &&
            (cell.warmSeconds > options.maxSeconds || options.reps == 0)) {
            cell.samples.push_back(cell.warmSeconds);
        }
        // Failed and mismatched cells stay false here; the repetitions skip them by their status.
        done[d] = cell.status == CellStatus::kNotApplicable || !cell.samples.empty();
        for (Output &out : outputs[d]) out.Release();
    }
    for (int rep = 0; rep < options.reps; ++rep) {
        for (size_t k = 0; k < decoders.size(); ++k) {
            // With three decoders, repetition 0 runs 0, 1, 2 and repetition 1 runs 1, 2, 0.
            size_t d = (k + static_cast<size_t>(rep)) % decoders.size();
            Cell &cell = result.cells[d];
            if (done[d] || cell.status != CellStatus::kOk) {
                continue;
            }
            bool ok = false;
            double seconds = 0;
            try {
                seconds = TimeUnit(unit, *decoders[d], outputs[d], &ok);
            } catch (const std::exception &error) {
                decoders[d]->EndUnit();
                cell.detail = error.what();
            }
            if (!ok) {
                // Samples of earlier repetitions remain, so check the status before using the
                // median.
                cell.status = CellStatus::kFailed;
                if (cell.detail.empty()) cell.detail = decoders[d]->Error();
                continue;
            }
            cell.samples.push_back(seconds);
            spent[d] += seconds;
            // Tested after the sample is stored, so the last one may overrun the budget. With a
            // limit of 20, a warm-up of 6 and repetitions of 6, the totals are 12, 18 and 24:
            // three samples are kept.
            done[d] = spent[d] + cell.warmSeconds > options.maxSeconds;
        }
    }
    // Covers every decoder, including those that failed or didn't apply.
    for (size_t d = 0; d < decoders.size(); ++d) {
        for (Output &out : outputs[d]) out.Release();
        decoders[d]->EndUnit();
    }
    if (options.progress) {
        std::fprintf(stderr, "pngbench: %s done\n", unit.name.c_str());
    }
    return result;
}

}  // namespace pngbench
