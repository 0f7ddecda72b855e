// The conformance run: one test per file of each corpus, registered when the
// program starts, and a closing table of outcomes per corpus.
//
//   conformance_tests                      PngSuite, the generated cases, the
//                                          discarded-save-point runs and the
//                                          chunk reader's own tests
//   conformance_tests --corpus=NAME ...    the named corpora only (see corpora.h)
//   --shard=K/N                            only every N-th file of each, from the K-th
//                                          (0 <= K < N), for runs spread over processes
//
// With PNGFILTER_CONFORMANCE_REPORT set, one tab-separated line per corpus is
// appended to that file: corpus, files taken, files available, identical,
// refused as specified, mismatched, taller than 256 rows, expected from a
// rewritten copy, expected by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "conformance/corpora.h"
#include "conformance/file_check.h"
#include "conformance/generated_cases.h"
#include "support/reference_decoder.h"

namespace pngconformance {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One line of the closing table. RegisterCorpus sets taken, available and sampled before the tests
// start; Record counts the rest while they run. A file adds to just one of identical, refused and
// mismatched, so their sum is the number of files checked, while taller, rewritten and byHand mark
// properties that can come with any outcome.
struct Tally {
    size_t taken = 0, available = 0, identical = 0, refused = 0, mismatched = 0;
    size_t taller = 0, rewritten = 0, byHand = 0;
    bool sampled = false;
};

// Registration, the tests and WriteTable share this one map. References into a std::map stay valid
// when other corpora are inserted, and iteration goes by name, which fixes the order of the table.
std::map<std::string, Tally> &Tallies() {
    static std::map<std::string, Tally> tallies;
    return tallies;
}

// Replaces everything but letters and digits, so "icons/a-b.png" becomes "icons_a_b_png" and an
// empty text "_". Different texts can end up with the same name; RegisterCorpus has to keep those
// apart.
std::string TestName(const std::string &text) {
    std::string name;
    // isalnum is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name.empty() ? "_" : name;
}

// A generated case lives in a file while it is tested: the host reads files.
class TemporaryFile {
public:
    // The process id keeps shards that run at the same time from writing the same path. The stream
    // is local to the constructor, so the file is flushed and closed before anyone can ask for
    // Path().
    TemporaryFile(const std::string &name, const Bytes &bytes)
        : path_((fs::temp_directory_path() /
                 ("pngfilter-conformance-" + std::to_string(::getpid()) + "-" + name + ".png"))
                    .string()) {
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~TemporaryFile() {
        // With an error_code, remove does not throw on a file system error, which a destructor
        // must not let out.
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

// Counts one finished file under its corpus.
void Record(const std::string &corpus, const FileResult &result) {
    Tally &tally = Tallies()[corpus];
    switch (result.outcome) {
        case Outcome::kIdentical: ++tally.identical; break;
        case Outcome::kRefused: ++tally.refused; break;
        case Outcome::kMismatch: ++tally.mismatched; break;
    }
    if (result.taller) ++tally.taller;
    // These texts come from ExpectedImage::source as ExpectRows writes it; rewording them there
    // without changing them here would leave the two counts at 0.
    if (result.expected.find("rewritten copy") != std::string::npos) ++tally.rewritten;
    if (result.expected.find("by hand") != std::string::npos) ++tally.byHand;
}

// Counts the result before any failure is raised, so mismatched files appear in the table too. All
// problems of a file go into one failure, which does not end the test.
void Report(const std::string &corpus, const std::string &file, const FileResult &result) {
    Record(corpus, result);
    testing::Test::RecordProperty("outcome", OutcomeName(result.outcome));
    if (result.outcome == Outcome::kMismatch) {
        std::string text;
        for (const std::string &problem : result.problems) text += "\n  " + problem;
        ADD_FAILURE() << corpus << " file " << file << " (expected: " << result.expected
                      << ") does not conform:" << text;
    }
}

class FileTest : public testing::Test {
public:
    FileTest(std::string corpus, CorpusFile file)
        : corpus_(std::move(corpus)), file_(std::move(file)) {}
    void TestBody() override {
        Bytes bytes = pngtest::reference::ReadFileBytes(file_.path);
        // An unreadable file fails here and leaves TestBody, so it never reaches the tally.
        ASSERT_FALSE(bytes.empty()) << "cannot read " << file_.path;
        // The seed depends on the run's seed and the file's name alone, so a file gets the same
        // read portions whatever the shard or the order of the tests.
        Report(corpus_, file_.name, CheckFile(file_.path, bytes, FileSeed(file_.name)));
    }

private:
    std::string corpus_;
    CorpusFile file_;
};

// Keeps a reference to the case, which must therefore outlive the test. The bytes are built when
// the test runs, not when it is registered.
class GeneratedTest : public testing::Test {
public:
    explicit GeneratedTest(const GeneratedCase &c) : case_(c) {}
    void TestBody() override {
        Bytes bytes = case_.build();
        TemporaryFile file(case_.name, bytes);
        Report("generated", case_.name, CheckFile(file.Path(), bytes, FileSeed(case_.name)));
    }

private:
    const GeneratedCase &case_;
};

// Runs outside the tallies: problems become test failures directly, and no corpus line counts
// them.
class DiscardedSavePointTest : public testing::Test {
public:
    DiscardedSavePointTest(std::string name, std::function<Bytes()> bytes)
        : name_(std::move(name)), bytes_(std::move(bytes)) {}
    void TestBody() override {
        Bytes bytes = bytes_();
        TemporaryFile file(TestName(name_), bytes);
        for (const std::string &problem :
             ReadFromDiscardedSavePoint(file.Path(), bytes, FileSeed(name_))) {
            ADD_FAILURE() << name_ << ": " << problem;
        }
    }

private:
    std::string name_;
    std::function<Bytes()> bytes_;
};

// Stands in for all tests of a corpus without files, so that its absence shows up in the results.
class MissingCorpusTest : public testing::Test {
public:
    MissingCorpusTest(std::string corpus, std::string folder)
        : corpus_(std::move(corpus)), folder_(std::move(folder)) {}
    void TestBody() override {
        std::string text = "the " + corpus_ + " corpus is not in " + folder_ +
                           "; run tools/fetch_corpora.sh first";
        // FAIL() returns from TestBody, so the skip is reached only when the corpus is not
        // required.
        if (CorpusRequired()) FAIL() << text;
        GTEST_SKIP() << text;
    }

private:
    std::string corpus_, folder_;
};

template <typename Factory>
void Register(const std::string &suite, const std::string &name, Factory factory) {
    // googletest takes the fixture class from the factory's return type and wants one class per
    // suite. That is why each factory spells out testing::Test * instead of returning its own
    // class. The two null pointers say that the test has no type or value parameter.
    testing::RegisterTest(suite.c_str(), name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                          std::move(factory));
}

// Gives both the suite a test is registered under and the pattern main puts into the filter; the
// two must agree or the filter selects nothing. "gimp-data" becomes "Corpus_gimp_data".
std::string SuiteName(const std::string &corpus) {
    if (corpus == "pngsuite") return "PngSuite";
    if (corpus == "generated") return "Generated";
    return "Corpus_" + TestName(corpus);
}

// The default, 0 of 1, takes every file.
struct Shard {
    size_t index = 0, count = 1;
};

// main fills this in while it reads the arguments, before any corpus is registered.
Shard &TheShard() {
    static Shard shard;
    return shard;
}

void RegisterCorpus(const std::string &name) {
    Corpus corpus = LoadCorpus(name);
    if (TheShard().count > 1) {
        std::vector<CorpusFile> share;
        // With 10 files and shard 1/3 this takes the files at 1, 4 and 7. Shards complement one
        // another only if each lists the same files in the same order, which LoadCorpus's sorting
        // provides.
        for (size_t i = TheShard().index; i < corpus.files.size(); i += TheShard().count) {
            share.push_back(corpus.files[i]);
        }
        corpus.files = std::move(share);
        // Only shard 0 reports the size of the corpus, so adding up the report lines of all shards
        // counts it once.
        corpus.available = TheShard().index == 0 ? corpus.available : 0;
    }
    Tally &tally = Tallies()[name];
    tally.taken = corpus.files.size();
    tally.available = corpus.available;
    tally.sampled = corpus.sampled;
    const std::string suite = SuiteName(name);
    // Only shard 0 stands up for a missing corpus. In another shard an empty share can also mean
    // that there are fewer files than shards, and nothing is registered.
    if (corpus.files.empty() && TheShard().index == 0) {
        Register(suite, "NotFetched", [name, folder = corpus.folder]() -> testing::Test * {
            return new MissingCorpusTest(name, folder);
        });
        return;
    }
    if (name == "generated") {
        const std::vector<GeneratedCase> &cases = GeneratedCases();
        // The same stride as above, over the cases themselves, because the listed files carry only
        // their names. Both follow the order of GeneratedCases(), so taken matches the tests
        // registered here.
        for (size_t i = TheShard().index; i < cases.size(); i += TheShard().count) {
            const GeneratedCase &c = cases[i];
            Register(suite, c.name, [&c]() -> testing::Test * { return new GeneratedTest(c); });
        }
        return;
    }
    std::set<std::string> used;
    for (const CorpusFile &file : corpus.files) {
        // "a-b.png" and "a_b.png" both give "a_b_png"; the second is registered as "a_b_png_".
        std::string test = TestName(file.name);
        while (!used.insert(test).second) test += "_";
        Register(suite, test,
                 [name, file]() -> testing::Test * { return new FileTest(name, file); });
    }
}

// Files of at least 8 rows with image data, read from a discarded save point.
void RegisterDiscardedSavePoints() {
    for (const std::string &name : pngtest::reference::PngSuiteFiles()) {
        if (name.rfind("bas", 0) != 0) continue;
        std::string path = pngtest::reference::PngSuitePath(name);
        Register("DiscardedSavePoint", TestName(name), [name, path]() -> testing::Test * {
            return new DiscardedSavePointTest(
                name, [path] { return pngtest::reference::ReadFileBytes(path); });
        });
    }
    for (const GeneratedCase &c : GeneratedCases()) {
        // The cases are picked by name, so a renamed generated case can drop out of these runs or
        // join them.
        bool wanted = c.name.find("_filter_") != std::string::npos ||
                      c.name.find("_idat_") != std::string::npos;
        if (!wanted) continue;
        Register("DiscardedSavePoint", c.name,
                 [&c]() -> testing::Test * { return new DiscardedSavePointTest(c.name, c.build); });
    }
}

void WriteTable() {
    const char *reportPath = std::getenv("PNGFILTER_CONFORMANCE_REPORT");
    std::ofstream report;
    // Opened for appending, so several processes can add their lines to one report.
    if (reportPath != nullptr && *reportPath != '\0') report.open(reportPath, std::ios::app);
    for (const auto &[name, t] : Tallies()) {
        // Registration alone creates a tally. A corpus whose tests were all skipped or filtered
        // out has nothing done and gets no line.
        size_t done = t.identical + t.refused + t.mismatched;
        if (done == 0) continue;
        // The temporary string behind c_str() lives until the end of this full expression, so
        // printf can still read it.
        std::printf(
            "conformance: %s: %zu files%s, %zu identical, %zu refused as specified, "
            "%zu mismatched (%zu taller than 256 rows, %zu expected from a rewritten "
            "copy, %zu by hand)\n",
            name.c_str(), done,
            t.sampled ? (" sampled of " + std::to_string(t.available)).c_str() : "", t.identical,
            t.refused, t.mismatched, t.taller, t.rewritten, t.byHand);
        if (report.is_open()) {
            report << name << '\t' << done << '\t' << t.available << '\t' << t.identical << '\t'
                   << t.refused << '\t' << t.mismatched << '\t' << t.taller << '\t' << t.rewritten
                   << '\t' << t.byHand << '\n';
        }
    }
}

}  // namespace
}  // namespace pngconformance

// Takes out its own options, leaves the others to googletest, registers the tests and then runs
// them. A bad option or a failed registration returns 2, before any test has run.
int main(int argc, char **argv) {
    using namespace pngconformance;
    std::vector<std::string> corpora;
    std::vector<char *> rest;
    // Starts at 0 because googletest expects the program name in the first place.
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--corpus=", 0) == 0) {
            corpora.push_back(arg.substr(9));
        } else if (arg.rfind("--shard=", 0) == 0) {
            Shard &shard = TheShard();
            // "1/3" sets index 1 and count 3. A count of 0 would keep the loops in the
            // registration from advancing.
            if (std::sscanf(arg.c_str() + 8, "%zu/%zu", &shard.index, &shard.count) != 2 ||
                shard.count == 0 || shard.index >= shard.count) {
                std::fprintf(stderr, "conformance_tests: --shard takes K/N with K < N\n");
                return 2;
            }
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = int(rest.size());
    rest.push_back(nullptr);  // argv ends with a null pointer
    // Must come before the filter is looked at below, since this call reads --gtest_filter from
    // the arguments.
    testing::InitGoogleTest(&restCount, rest.data());
    try {
        if (corpora.empty()) {
            RegisterCorpus("pngsuite");
            RegisterCorpus("generated");
            RegisterDiscardedSavePoints();
        } else {
            std::string filter;
            for (const std::string &name : corpora) {
                RegisterCorpus(name);
                // Joins the suites to one pattern, such as "Corpus_gimp_data.*:Corpus_skimage.*".
                filter.append(filter.empty() ? "" : ":").append(SuiteName(name)).append(".*");
            }
            // A filter given by the user wins; only the default "*" is replaced. In GTEST_FLAG_SET
            // the first filter names the flag and the second is the local string.
            if (GTEST_FLAG_GET(filter) == "*") GTEST_FLAG_SET(filter, filter);
        }
    } catch (const std::exception &error) {
        // Reached for an unknown corpus name, for instance, or for a sample size or seed that
        // std::stoul cannot read.
        std::fprintf(stderr, "conformance_tests: %s\n", error.what());
        return 2;
    }
    int result = RUN_ALL_TESTS();
    // Has to follow the run, which is what fills in the outcomes.
    WriteTable();
    return result;
}
