/*
 * Turns a finished Report into two texts, Markdown for reading and JSON for other programs,
 * without changing it or measuring anything. Both writers group the units into classes, add up
 * each contender's median times over a class and set the sum against that of the contender named
 * "libpng", if there is one. Cells are tied to contenders by position alone: unit.cells[c] belongs
 * to report.contenders[c], so the two lists must keep the same order. The class groups hold
 * pointers into report.units, so the report has to stay alive and unchanged while a text is built.
 */
#include "report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <sstream>

namespace pngbench {
namespace {

// Text beyond 63 characters is cut off by the buffer, so this suits single figures and short
// suffixes, not whole lines.
std::string Format(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Bytes and median seconds of one contender over a set of units; ok only
// when every unit has a measurement.
struct Total {
    double bytes = 0;
    double seconds = 0;
    bool ok = true;
    // Megabytes are decimal: 50,000,000 bytes in 0.25 s give 200. With no time measured the result
    // is 0 instead of a division by zero.
    double MegabytesPerSecond() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
};

// Adds bytes and medians before any division, so large units weigh more than small ones. Units of
// 100 MB in 1 s and 10 MB in 0.5 s give 110 / 1.5 = 73.3 MB/s, not 60, the mean of their speeds.
Total Sum(const std::vector<const UnitResult *> &units, size_t contender) {
    Total total;
    for (const UnitResult *unit : units) {
        const Cell &cell = unit->cells[contender];
        if (cell.status != CellStatus::kOk || cell.samples.empty()) {
            // One missing measurement spoils the whole total, but the loop goes on, so bytes and
            // seconds then cover only the measured units. Callers have to look at ok before they
            // use them.
            total.ok = false;
            continue;
        }
        total.bytes += static_cast<double>(unit->unit->DecodedBytes());
        total.seconds += cell.Median();
    }
    return total;
}

// An empty result means that the cell has no problem to report; the table code takes it as the
// sign to print figures instead.
std::string StatusWord(const Cell &cell) {
    switch (cell.status) {
        case CellStatus::kNotApplicable: return "n/a";
        case CellStatus::kFailed: return "failed";
        case CellStatus::kMismatch: return "wrong";
        default: return "";
    }
}

// Only the exact name counts, so "libpng-file" is no reference. The result is -1 when libpng was
// left out of the run, and callers must test for that before using it as an index.
int LibpngIndex(const Report &report) {
    for (size_t i = 0; i < report.contenders.size(); ++i) {
        if (report.contenders[i] == "libpng") return static_cast<int>(i);
    }
    return -1;
}

// "312.4 (2.05x)" for a total against libpng's.
std::string SpeedText(const Total &total, const Total *libpng) {
    // A dash stands for a total that lacks a unit, since a speed over part of the class could not
    // be compared with the other columns.
    if (!total.ok || total.seconds <= 0) return "-";
    std::string text = Format("%.1f", total.MegabytesPerSecond());
    // The ratio divides times, libpng's on top, so higher is faster: 0.82 s against 0.40 s gives
    // "(2.05x)". Both totals must be complete, which means they cover the same units. A default
    // Total, used when libpng did not run, has zero seconds and so gets no bracket.
    if (libpng != nullptr && libpng->ok && libpng->seconds > 0) {
        text += " (" + Format("%.2fx", libpng->seconds / total.seconds) + ")";
    }
    return text;
}

// The classes in the order their units came, each with its units.
std::vector<std::pair<std::string, std::vector<const UnitResult *>>> Classes(const Report &report) {
    std::vector<std::pair<std::string, std::vector<const UnitResult *>>> classes;
    for (const UnitResult &unit : report.units) {
        // Only the latest group is compared, so the units of a class must be adjacent in the
        // report. A class that came back after another one would get a second group and a second
        // row.
        if (classes.empty() || classes.back().first != unit.unit->cls) {
            classes.push_back({unit.unit->cls, {}});
        }
        classes.back().second.push_back(&unit);
    }
    return classes;
}

// Two text columns come first, then a right-aligned one per contender. The rows written under this
// header must have the same number of cells, in the order of report.contenders.
std::string Header(const Report &report, const std::string &first, const std::string &second) {
    std::string line = "| " + first + " | " + second + " |";
    std::string rule = "|---|---|";
    for (const std::string &name : report.contenders) {
        line += " " + name + " |";
        rule += "---:|";
    }
    return line + "\n" + rule + "\n";
}

// The most threads a contender ran over some units, 0 when not counted.
int MostThreads(const std::vector<const UnitResult *> &units, size_t contender) {
    int most = 0;
    for (const UnitResult *unit : units) most = std::max(most, unit->cells[contender].threads);
    return most;
}

// Adds the counters position by position over every file of every unit, so a unit of many small
// files counts in full.
std::array<uint64_t, 6> FilterRows(const std::vector<const UnitResult *> &units) {
    std::array<uint64_t, 6> rows{};
    for (const UnitResult *unit : units) {
        for (const BenchFile &file : unit->unit->files) {
            for (size_t i = 0; i < rows.size(); ++i) rows[i] += file.filterRows[i];
        }
    }
    return rows;
}

// Serves both the class table and the file table; the latter passes a list of one unit.
std::string SpeedRow(const Report &report, const std::string &label, const std::string &what,
                     const std::vector<const UnitResult *> &units) {
    int libpngIndex = LibpngIndex(report);
    Total libpng;
    if (libpngIndex >= 0) libpng = Sum(units, static_cast<size_t>(libpngIndex));
    std::string line = "| " + label + " | " + what + " |";
    for (size_t c = 0; c < report.contenders.size(); ++c) {
        // A word such as "failed" describes one cell, so it is shown only when the row has a
        // single unit. In a row of several units one failure makes Sum incomplete and the cell
        // becomes a dash.
        std::string word = units.size() == 1 ? StatusWord(units[0]->cells[c]) : "";
        // libpng's own column gets no reference, which keeps a pointless "(1.00x)" out of it.
        bool isLibpng = static_cast<int>(c) == libpngIndex;
        std::string cell =
            word.empty() ? SpeedText(Sum(units, c), isLibpng ? nullptr : &libpng) : word;
        const int threads = MostThreads(units, c);
        // Gives for example "312.4 (2.05x) 2T". A dash stays bare because there is no figure for
        // the thread count to qualify.
        if (threads > 0 && cell != "-") cell += " " + std::to_string(threads) + "T";
        line.append(" ").append(cell).append(" |");
    }
    return line + "\n";
}

// Quotes and backslashes get a backslash in front. Bytes from 0x80 up, as in UTF-8 names, are
// copied unchanged: the cast to unsigned char keeps them from comparing as negative, and so below
// 0x20, where char is signed.
std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += Format("\\u%04x", static_cast<double>(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Keeps six significant digits, so 0.0123456789 is written as 0.0123457. Large values may come out
// with an exponent, as 1.23457e+06, which JSON accepts.
std::string JsonNumber(double value) {
    return Format("%.6g", value);
}

}  // namespace

std::string MarkdownReport(const Report &report) {
    std::ostringstream out;
    out << "# PNG decoding speed\n\n";
    for (const auto &[key, value] : report.environment) {
        out << "- " << key << ": " << value << "\n";
    }
    out << "- processors this process could use: " << report.usableCores << "\n";
    out << "- repetitions: " << report.options.reps << " after one checked warm-up decode, "
        << "interleaved; at most " << report.options.maxSeconds << " s per contender and file\n\n";
    out << "Decoded MB/s of the median repetition (10^6 bytes of the image in the file's own "
           "format); in brackets libpng's median time over the contender's (above 1.00x: "
           "faster than libpng). module: libpngfilter.so through the reference host library "
           "(file stream, inflate stream, output routines), rows copied into one image; "
           "+isal: with ISA-L as the host's inflater, else zlib; base: another build of "
           "the module (--base-module) through the same host. "
           "zlib, isal, libdeflate: inflating the IDAT data alone. memcpy: copying the "
           "decoded size. unfilter: the module's unfilter routines alone over the inflated "
           "rows. NT after a figure: the most threads the process ran during that "
           "contender's checked decode of the file (the module's host may inflate "
           "ahead on a second thread); figures without it come from one thread.\n\n";

    auto classes = Classes(report);
    const std::string cores = " (processors usable: " + std::to_string(report.usableCores) + ")";
    out << "## Per class" << cores << "\n\n" << Header(report, "class", "units");
    for (const auto &[name, units] : classes) {
        out << SpeedRow(report, name, std::to_string(units.size()), units);
    }
    out << "\n## Filter types\n\nRows of each filter type (of every Adam7 pass), per class.\n\n"
        << "| class | rows | filters |\n|---|---:|---|\n";
    for (const auto &[name, units] : classes) {
        const auto rows = FilterRows(units);
        uint64_t total = 0;
        for (uint64_t n : rows) total += n;
        out << "| " << name << " | " << total << " | " << FilterMix(rows) << " |\n";
    }
    out << "\n## Per file" << cores << "\n\n" << Header(report, "file", "image");
    for (const UnitResult &unit : report.units) {
        std::string what = unit.unit->Description();
        // A unit of several files has no single mix to show here; its rows are counted in the
        // filter table of its class.
        if (unit.unit->files.size() == 1) what += "; " + FilterMix(unit.unit->files[0].filterRows);
        out << SpeedRow(report, unit.unit->name, what, {&unit});
    }

    out << "\n## Times" << cores
        << "\n\nMedian and minimum milliseconds, and the number of repetitions.\n\n"
        << Header(report, "file", "file MB");
    for (const UnitResult &unit : report.units) {
        out << "| " << unit.unit->name << " | "
            << Format("%.1f", static_cast<double>(unit.unit->FileBytes()) / 1e6) << " |";
        for (const Cell &cell : unit.cells) {
            std::string word = StatusWord(cell);
            if (word.empty()) {
                // Small files need the microseconds.
                const char *digits = cell.Median() < 1e-3 ? "%.4f" : "%.2f";
                // The median picks the format for both figures, so they always have the same
                // precision. A median of 0.0004321 s prints as 0.4321 ms, where two decimals would
                // leave 0.43.
                out << " " << Format(digits, cell.Median() * 1e3) << " / "
                    << Format(digits, cell.Min() * 1e3) << " x" << cell.samples.size() << " |";
            } else {
                out << " " << word << " |";
            }
        }
        out << "\n";
    }

    // Notes are gathered apart first, so that the heading appears only when there is something
    // below it.
    std::ostringstream notes;
    for (const UnitResult &unit : report.units) {
        for (size_t c = 0; c < unit.cells.size(); ++c) {
            const Cell &cell = unit.cells[c];
            // A detail hides the note of the same cell here, while the JSON report writes both.
            std::string text = !cell.detail.empty() ? cell.detail : cell.note;
            if (!text.empty()) {
                notes << "- " << unit.unit->name << ", " << report.contenders[c] << ": " << text
                      << "\n";
            }
        }
    }
    if (!notes.str().empty()) {
        out << "\n## Notes\n\n" << notes.str();
    }
    return out.str();
}

// Builds the JSON by hand: each list puts its comma before every element but the first, so no
// trailing comma can arise. Names and texts go through JsonString, and measured values through
// JsonNumber.
std::string JsonReport(const Report &report) {
    std::ostringstream out;
    out << "{\n  \"environment\": {";
    for (size_t i = 0; i < report.environment.size(); ++i) {
        out << (i ? ", " : "") << JsonString(report.environment[i].first) << ": "
            << JsonString(report.environment[i].second);
    }
    out << "},\n  \"usable_cores\": " << report.usableCores
        << ",\n  \"repetitions\": " << report.options.reps
        << ",\n  \"max_seconds\": " << JsonNumber(report.options.maxSeconds)
        << ",\n  \"contenders\": [";
    for (size_t i = 0; i < report.contenders.size(); ++i) {
        out << (i ? ", " : "") << JsonString(report.contenders[i]);
    }
    int libpngIndex = LibpngIndex(report);
    out << "],\n  \"classes\": [";
    auto classes = Classes(report);
    for (size_t k = 0; k < classes.size(); ++k) {
        const auto &[name, units] = classes[k];
        Total libpng;
        if (libpngIndex >= 0) libpng = Sum(units, static_cast<size_t>(libpngIndex));
        out << (k ? "," : "") << "\n    {\"class\": " << JsonString(name)
            << ", \"units\": " << units.size() << ", \"results\": {";
        for (size_t c = 0; c < report.contenders.size(); ++c) {
            Total total = Sum(units, c);
            out << (c ? ", " : "") << JsonString(report.contenders[c]) << ": ";
            if (!total.ok) {
                // null is the contender's whole value, so the continue has to skip the braces and
                // fields below. The reason for the gap is found in the status of the single units.
                out << "null";
                continue;
            }
            out << "{\"mb_per_s\": " << JsonNumber(total.MegabytesPerSecond())
                << ", \"median_s\": " << JsonNumber(total.seconds);
            // Unlike in the Markdown tables, libpng gets its own ratio too, which is 1. The key is
            // absent when libpng has no complete total or did not run.
            if (libpng.ok && libpng.seconds > 0) {
                out << ", \"ratio_to_libpng\": " << JsonNumber(libpng.seconds / total.seconds);
            }
            if (MostThreads(units, c) > 0) out << ", \"threads\": " << MostThreads(units, c);
            out << "}";
        }
        out << "}}";
    }
    out << "\n  ],\n  \"units\": [";
    for (size_t u = 0; u < report.units.size(); ++u) {
        const UnitResult &unit = report.units[u];
        // Here the reference is libpng's cell for this same unit, so one unit that libpng failed
        // on loses its ratios without affecting the others.
        const Cell *libpng = libpngIndex >= 0 ? &unit.cells[libpngIndex] : nullptr;
        out << (u ? "," : "") << "\n    {\"class\": " << JsonString(unit.unit->cls)
            << ", \"name\": " << JsonString(unit.unit->name)
            << ", \"image\": " << JsonString(unit.unit->Description())
            << ", \"files\": " << unit.unit->files.size()
            << ", \"file_bytes\": " << unit.unit->FileBytes()
            << ", \"decoded_bytes\": " << unit.unit->DecodedBytes() << ", \"filter_rows\": [";
        const auto rows = FilterRows({&unit});
        for (size_t i = 0; i < rows.size(); ++i) out << (i ? ", " : "") << rows[i];
        out << "], \"results\": {";
        for (size_t c = 0; c < unit.cells.size(); ++c) {
            const Cell &cell = unit.cells[c];
            // Indexed by the numeric value of the status, so the order of these words must follow
            // the values of CellStatus. Reordering or extending that enum means changing this list
            // as well.
            static const char *const kStatus[] = {"ok", "n/a", "failed", "wrong"};
            out << (c ? "," : "") << "\n      " << JsonString(report.contenders[c])
                << ": {\"status\": \"" << kStatus[static_cast<int>(cell.status)] << "\"";
            // Without a usable measurement the object keeps its status, and any threads, detail
            // and note, but has no timing keys. Readers must check the status before they look for
            // median_s.
            if (cell.status == CellStatus::kOk && !cell.samples.empty()) {
                double median = cell.Median();
                out << ", \"median_s\": " << JsonNumber(median)
                    << ", \"min_s\": " << JsonNumber(cell.Min()) << ", \"mb_per_s\": "
                    << JsonNumber(static_cast<double>(unit.unit->DecodedBytes()) / median / 1e6);
                if (libpng != nullptr && libpng->status == CellStatus::kOk &&
                    !libpng->samples.empty()) {
                    out << ", \"ratio_to_libpng\": " << JsonNumber(libpng->Median() / median);
                }
                // The single repetitions, in seconds, let a reader work out the spread or another
                // statistic than the median and minimum.
                out << ", \"samples_s\": [";
                for (size_t i = 0; i < cell.samples.size(); ++i) {
                    out << (i ? ", " : "") << JsonNumber(cell.samples[i]);
                }
                out << "]";
            }
            if (cell.threads > 0) out << ", \"threads\": " << cell.threads;
            if (!cell.detail.empty()) out << ", \"detail\": " << JsonString(cell.detail);
            if (!cell.note.empty()) out << ", \"note\": " << JsonString(cell.note);
            out << "}";
        }
        out << "}}";
    }
    out << "\n  ]\n}\n";
    return out.str();
}

}  // namespace pngbench
