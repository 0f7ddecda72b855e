/*
 * Opens a file through the host session and compares what the host is told with what the chunk
 * walk and the expected rows predict. CheckFile first asks the walk whether rows should follow. If
 * not, it checks the refusal; otherwise it reads the image three times, each in a new session: row
 * by row, in random portions, and with returns to save points. Findings are collected as text, and
 * the outcome depends on whether there are any. ReadFromDiscardedSavePoint is a separate check
 * that makes no claim about the contents of the rows.
 */
#include "conformance/file_check.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>

#include "conformance/chunk_reader.h"
#include "conformance/conformance_host.h"
#include "conformance/expected_rows.h"
#include "module/host_error.h"

namespace pngconformance {
namespace ref = pngtest::reference;
namespace {

// Along one path of reading, a stream yields rows in at most this many calls.
constexpr uint32_t kReadCalls = 256;
// Portions are chosen so that every image completes within this many calls.
constexpr uint32_t kPlannedCalls = 240;
// A file that goes wrong on every call should not flood the test output.
constexpr size_t kProblemsKept = 20;

// Writes into a list owned by the caller, which must outlive this object. Problems beyond the
// limit are dropped, but Any() stays true.
class Problems {
public:
    explicit Problems(std::vector<std::string> &out) : out_(out) {}
    void Add(const std::string &way, const std::string &text) {
        if (out_.size() < kProblemsKept) out_.push_back(way + ": " + text);
    }
    void AddAll(const std::string &way, const std::vector<std::string> &texts) {
        for (const std::string &text : texts) Add(way, text);
    }
    bool Any() const { return !out_.empty(); }

private:
    std::vector<std::string> &out_;
};

std::string CallText(const ReadCall &call) {
    return std::to_string(call.rows) + " rows, " + std::to_string(call.breaks) +
           " OutBreak calls (" + std::to_string(call.noRowBreaks) + " with status 2)";
}

ref::Format FormatOf(const ChunkWalk &walk) {
    return {walk.width, walk.height, walk.bitDepth, walk.colorType, walk.interlace != 0};
}

std::string PaletteText(const std::vector<PaletteEntry> &palette) {
    return std::to_string(palette.size()) + " entries";
}

// Open and section, and everything the host is told before the rows.
// Returns true when rows can be read.
bool CheckHeader(Session &s, const ChunkWalk &walk, const std::string &way, Problems &problems) {
    int16_t open = s.Open();
    if (open != walk.openResult) {
        problems.Add(way, "VwStreamOpen returned " + std::to_string(open) + ", want " +
                              std::to_string(walk.openResult));
    }
    // Goes on only if the open succeeded and was meant to. In every other case there is no section
    // to ask for.
    if (open != 0 || walk.openResult != 0) return false;
    const OpenInfo &info = s.Info();
    // Comparing 4 bytes includes the terminating null, so a longer name starting with PNG does not
    // pass.
    if (info.word0 != 4 || info.word1 != 0x00010100 || std::memcmp(info.typeName, "PNG", 4) != 0) {
        problems.Add(way, "OpenInfo is not 4, 0x00010100, \"PNG\"");
    }
    int16_t section = s.Section();
    if (section != walk.sectionResult) {
        problems.Add(way, "VwStreamSection returned " + std::to_string(section) + ", want " +
                              std::to_string(walk.sectionResult));
    }
    // Exactly one call is expected, also where the section is to fail.
    if (s.sectionKinds != std::vector<std::array<uint32_t, 3>>{{4, 0, 0}}) {
        problems.Add(way, "OutSectionKind was not called once with 4, 0, 0");
    }
    // Counts first: the loop below indexes both lists and relies on equal sizes.
    if (s.palettes.size() != walk.palettes.size()) {
        problems.Add(way, std::to_string(s.palettes.size()) + " palettes sent, want " +
                              std::to_string(walk.palettes.size()));
    } else {
        for (size_t i = 0; i < walk.palettes.size(); ++i) {
            if (s.palettes[i] != walk.palettes[i]) {
                problems.Add(way, "palette " + std::to_string(i) + ": have " +
                                      PaletteText(s.palettes[i]) + ", want " +
                                      PaletteText(walk.palettes[i]) + " (or other colours)");
            }
        }
    }
    if (s.masks != walk.masks) {
        problems.Add(way, std::to_string(s.masks.size()) + " masks sent, want " +
                              std::to_string(walk.masks.size()) + ", or their entries differ");
    }
    // A section that fails must not announce an image.
    uint32_t wantHeaders = walk.sectionResult == 0 ? 1 : 0;
    if (s.imageHeaders != wantHeaders) {
        problems.Add(way, "OutImageHeader called " + std::to_string(s.imageHeaders) +
                              " times, want " + std::to_string(wantHeaders));
    } else if (wantHeaders == 1) {
        for (int word = 0; word < 13; ++word) {
            // Words that the walk cannot predict are left out of the comparison.
            if (walk.descriptorKnown[word] && s.descriptor.words[word] != walk.descriptor[word]) {
                problems.Add(way, "descriptor word " + std::to_string(word) + " is " +
                                      std::to_string(s.descriptor.words[word]) + ", want " +
                                      std::to_string(walk.descriptor[word]));
            }
        }
    }
    return section == 0 && walk.sectionResult == 0 && walk.imageData;
}

// Read calls of a stream without image data (or after a failed section):
// each is refused with one OutBreak(2).
void CheckRefusedReads(Session &s, const ChunkWalk &walk, Problems &problems) {
    const std::string way = "refused read calls";
    if (walk.sectionResult == 0 && s.Tell() != 1) {
        problems.Add(way, "VwStreamTell without a decoded stream did not return 1");
    }
    // Three calls, to see that the refusal is repeated and not given just once.
    for (int i = 0; i < 3; ++i) {
        ReadCall call = s.Read(1);
        if (call.rows != 0 || call.breaks != 1 || call.noRowBreaks != 1) {
            problems.Add(way, "read call " + std::to_string(i + 1) + ": " + CallText(call) +
                                  ", want one OutBreak(2) and no row");
            return;
        }
    }
}

// After the last row: a call delivers nothing and ends on status 2.
void CheckEnd(Session &s, const std::string &way, Problems &problems) {
    // Requires that all rows have been read; asks for one more.
    ReadCall call = s.Read(1);
    if (call.rows != 0 || call.noRowBreaks != 1) {
        problems.Add(way, "the call after the last row: " + CallText(call) +
                              ", want no row and one OutBreak(2)");
    }
}

// (a) One row per read call.
void OneRowPerCall(Session &s, uint32_t rows, uint32_t height, Problems &problems) {
    const std::string way = "(a) one row per call";
    // An image of 300 rows is read up to row 256, followed by three calls that must be refused.
    // One of 10 rows is read whole, and a single further call must be refused.
    uint32_t reach = std::min(rows, kReadCalls);
    for (uint32_t i = 0; i < reach; ++i) {
        ReadCall call = s.Read(1);
        if (call.rows != 1 || call.breaks != 1 || call.noRowBreaks != 0) {
            problems.Add(
                way, "call " + std::to_string(i + 1) + ": " + CallText(call) + ", want one row");
            return;
        }
    }
    // Past the last row, or past the 256th call: refused, over and over.
    int extra = height > kReadCalls ? 3 : 1;
    for (int i = 0; i < extra; ++i) {
        ReadCall call = s.Read(1);
        if (call.rows != 0 || call.breaks != 1 || call.noRowBreaks != 1) {
            problems.Add(way, "call " + std::to_string(reach + 1 + i) + ": " + CallText(call) +
                                  ", want one OutBreak(2) and no row");
            return;
        }
    }
}

// Rows for the next call: enough to finish within the planned calls, and a
// random number more.
uint32_t Portion(std::mt19937 &random, uint32_t left, uint32_t calls) {
    // Spreads from none to large, so that both tiny and long calls occur.
    static const uint32_t kSpreads[] = {0, 1, 2, 3, 7, 16, 60, 300};
    uint32_t callsLeft = calls < kPlannedCalls ? kPlannedCalls - calls : 1;
    // Rounds up the rows left per planned call: 1000 rows at call 0 need (1000 + 239) / 240 = 5. A
    // spread of 7 then gives 5 to 12 rows. Once one planned call is left, the least is everything
    // that remains, which keeps the image within the limit of read calls.
    uint32_t least = std::max<uint32_t>(1, (left + callsLeft - 1) / callsLeft);
    uint32_t spread = kSpreads[random() % std::size(kSpreads)];
    return least + uint32_t(random() % (spread + 1));
}

// One call of `quota` rows with `left` rows to go.
bool CheckPortion(const ReadCall &call, uint32_t quota, uint32_t left, uint32_t row,
                  const std::string &way, Problems &problems) {
    uint32_t want = std::min(quota, left);
    // Status 2 is due only when more rows were asked for than are left. With 5 left, a call for 5
    // gives 5 rows and no such status, while a call for 8 gives 5 rows and one.
    uint32_t wantEnd = quota > left ? 1 : 0;
    if (call.rows == want && call.noRowBreaks == wantEnd) return true;
    problems.Add(way, "a call for " + std::to_string(quota) + " rows from row " +
                          std::to_string(row) + ": " + CallText(call) + ", want " +
                          std::to_string(want) + " rows" + (wantEnd ? " and OutBreak(2)" : ""));
    return false;
}

// (b) Random portions.
void RandomPortions(Session &s, uint32_t rows, std::mt19937 &random, Problems &problems) {
    const std::string way = "(b) random portions";
    uint32_t calls = 0;
    // Ends because every portion is at least 1 and CheckPortion stops the loop unless the wanted
    // rows arrived.
    while (s.NextRow() < rows) {
        uint32_t left = rows - s.NextRow();
        uint32_t quota = Portion(random, left, calls);
        uint32_t row = s.NextRow();
        ReadCall call = s.Read(quota);
        ++calls;
        if (!CheckPortion(call, quota, left, row, way, problems)) return;
    }
    CheckEnd(s, way, problems);
}

// (c) Save points taken after every call; returns to random earlier ones on
// the current path, reading on from there with a different split.
void SavePointReturns(Session &s, uint32_t rows, std::mt19937 &random, Problems &problems) {
    const std::string way = "(c) returns to save points";
    // What this check itself knows about a save point, kept beside it to compare with the row and
    // call count the save point holds.
    struct Point {
        SavePoint saved;
        uint32_t row;
        uint32_t calls;
        uint32_t quotaAfter;  // the portion read from here on the current path; 0 none yet
    };
    auto check = [&](const Point &p) {
        if (p.saved.curRow != p.row || p.saved.readCalls != p.calls) {
            problems.Add(way, "a save point after " + std::to_string(p.calls) +
                                  " calls holds row " + std::to_string(p.saved.curRow) + " and " +
                                  std::to_string(p.saved.readCalls) + " calls, want row " +
                                  std::to_string(p.row));
            return false;
        }
        return true;
    };
    // The path starts with a save point taken before any row is read, so a return can go back to
    // the very start.
    std::vector<Point> path{{s.Take(), 0, 0, 0}};
    if (!check(path.back())) return;
    uint32_t returns = 0;
    // Between 2 and 7 returns.
    const uint32_t maxReturns = 2 + uint32_t(random() % 6);
    // The limit ends the loop in any case; a path that has not reached the last row by then is
    // reported below.
    for (int step = 0; step < 4000; ++step) {
        uint32_t left = rows - path.back().row;
        bool canReturn = path.size() >= 2 && returns < maxReturns;
        // At the last row a return is certain while any are left, elsewhere it happens one time in
        // three. Images of few rows are thus read again as well.
        if (canReturn && (left == 0 || random() % 3 == 0)) {
            // Never picks the current point: with 5 points on the path, the index is 0 to 3.
            size_t back = random() % (path.size() - 1);
            s.Return(path[back].saved, path[back].row);
            path.resize(back + 1);  // the save points after it are discarded
            ++returns;
            continue;
        }
        if (left == 0) break;
        Point &here = path.back();
        uint32_t quota = Portion(random, left, here.calls);
        // After a return, the call from this point must differ from the one made before. A portion
        // of 4 becomes 3 or 5, and a portion of 1 becomes 2.
        if (quota == here.quotaAfter)
            quota = quota > 1 && random() % 2 == 0 ? quota - 1 : quota + 1;
        ReadCall call = s.Read(quota);
        if (!CheckPortion(call, quota, left, here.row, way, problems)) return;
        // Must be set before the push_back below, which can move the points and leave this
        // reference dangling.
        here.quotaAfter = quota;
        Point next{s.Take(), here.row + call.rows, here.calls + 1, 0};
        if (!check(next)) return;
        path.push_back(next);
    }
    if (path.back().row != rows) {
        problems.Add(way, "stopped at row " + std::to_string(path.back().row));
        return;
    }
    CheckEnd(s, way, problems);
}

}  // namespace

const char *OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::kIdentical: return "identical";
        case Outcome::kRefused: return "refused as specified";
        case Outcome::kMismatch: return "mismatch";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// Where no expectation can be had, it returns early with a problem noted and the outcome left at
// its initial value. In all other cases the outcome follows from the list of problems.
FileResult CheckFile(const std::string &path, std::span<const uint8_t> bytes, uint32_t seed) {
    FileResult result;
    Problems problems(result.problems);
    ChunkWalk walk = WalkChunks(bytes);
    if (!walk.predictable) {
        result.expected = "no expectation";
        problems.Add("chunk reader", "the rules leave the outcome open: " + walk.why);
        return result;
    }
    ref::Format format = FormatOf(walk);
    try {
        bool rowsFollow = walk.openResult == 0 && walk.sectionResult == 0 && walk.imageData;
        if (!rowsFollow) {
            result.expected = OutcomeText(walk);
            Session s(path, format, nullptr);
            // CheckHeader stands first because its checks are needed in either case. Reads are
            // then tried wherever the open is expected to succeed, which covers both a failed
            // section and a file without image data.
            if (CheckHeader(s, walk, "header", problems) || walk.openResult == 0) {
                CheckRefusedReads(s, walk, problems);
            }
            problems.AddAll("host", s.problems);
            result.outcome = problems.Any() ? Outcome::kMismatch : Outcome::kRefused;
            return result;
        }
        std::string error;
        std::optional<ExpectedImage> expected = ExpectRows(bytes, walk, &error);
        if (!expected) {
            result.expected = "no expectation";
            problems.Add("expectation", error);
            return result;
        }
        result.expected = "rows from " + expected->source;
        const uint32_t rows = uint32_t(expected->rows.size());
        result.taller = walk.height > kReadCalls;
        // One generator serves (b) and (c) in turn, so the portions in (c) depend on how many
        // numbers (b) has drawn.
        std::mt19937 random(seed);
        for (int way = 0; way < 3; ++way) {
            // A new session for each way, so that no state is carried over from the last one. It
            // gets the expected rows, and the problems it has noted itself are added after
            // reading.
            Session s(path, format, &expected->rows);
            const char *name = way == 0 ? "(a)" : way == 1 ? "(b)" : "(c)";
            if (CheckHeader(s, walk, name, problems)) {
                if (way == 0) OneRowPerCall(s, rows, walk.height, problems);
                if (way == 1) RandomPortions(s, rows, random, problems);
                if (way == 2) SavePointReturns(s, rows, random, problems);
            }
            problems.AddAll(name, s.problems);
        }
    } catch (const pngfilter::host::HostError &error) {
        // An error from the host ends the remaining ways and makes the file a mismatch; the test
        // program goes on.
        problems.Add("host", error.what());
    }
    result.outcome = problems.Any() ? Outcome::kMismatch : Outcome::kIdentical;
    return result;
}

// Reads on from a save point whose path was given up for another one. The session gets no expected
// rows; what is checked is that no call delivers more rows than asked for, along with any problems
// the session notes.
std::vector<std::string> ReadFromDiscardedSavePoint(const std::string &path,
                                                    std::span<const uint8_t> bytes, uint32_t seed) {
    std::vector<std::string> out;
    Problems problems(out);
    const std::string way = "discarded save point";
    ChunkWalk walk = WalkChunks(bytes);
    if (!walk.predictable || walk.height < 8) {
        problems.Add(way, "needs a file with image data and at least 8 rows");
        return out;
    }
    Session s(path, FormatOf(walk), nullptr);
    if (!CheckHeader(s, walk, way, problems)) {
        problems.Add(way, "needs a file with image data");
        return out;
    }
    s.Read(2);
    // Row 2, after 1 call.
    SavePoint first = s.Take();
    s.Read(3);
    SavePoint discarded = s.Take();  // row 5, after 2 calls
    s.Return(first, 2);
    s.Read(1);  // ends the second call at row 3: its slot no longer matches `discarded`
    s.Return(discarded, 5);
    std::mt19937 random(seed);
    // More calls than a stream allows along one path, so the loop normally ends at a call without
    // rows. Portions are 1 to 9 rows.
    for (int i = 0; i < 300; ++i) {
        uint32_t quota = 1 + uint32_t(random() % 9);
        ReadCall call = s.Read(quota);
        if (call.rows > quota) {
            problems.Add(way, "a call for " + std::to_string(quota) + " rows: " + CallText(call));
        }
        if (call.rows == 0) break;
    }
    problems.AddAll(way, s.problems);
    return out;
}

}  // namespace pngconformance
