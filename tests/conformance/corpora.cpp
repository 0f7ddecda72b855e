/*
 * Turns a corpus name into a sorted list of files and, for the Debian packages, cuts it down to a
 * random sample that a seed makes repeatable. LoadCorpus finds the folder, lists its PNG files and
 * then samples them; the settings are read from the environment at each call. The same seed and
 * the names of corpus and file give the seeds for the sample and for the read portions.
 */
#include "conformance/corpora.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "conformance/generated_cases.h"
#include "support/reference_decoder.h"

namespace pngconformance {
namespace fs = std::filesystem;
namespace {

// An unset variable reads like an empty one, and the callers put their default in its place.
std::string Environment(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The 32-bit FNV-1a hash. Unlike std::hash it gives the same value with every library, which seeds
// need to be repeatable.
uint32_t Fnv1a(const std::string &text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

bool IsPng(const fs::path &path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    return extension == ".png";
}

std::vector<CorpusFile> ListPngs(const std::string &folder) {
    std::vector<CorpusFile> files;
    std::error_code ignored;
    // A missing folder yields an empty list instead of an error; RegisterCorpus turns that into a
    // skipped or failed test.
    if (!fs::is_directory(folder, ignored)) return files;
    for (auto it = fs::recursive_directory_iterator(folder, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_regular_file(ignored) && IsPng(it->path())) {
            files.push_back({fs::relative(it->path(), folder).string(), it->path().string()});
        }
    }
    // Directory order is unspecified. Samples and shards pick by position, so they need a fixed
    // order.
    std::sort(files.begin(), files.end(),
              [](const CorpusFile &a, const CorpusFile &b) { return a.name < b.name; });
    return files;
}

}  // namespace

const std::vector<std::string> &CorpusNames() {
    static const std::vector<std::string> names = {
        "pngsuite",           "generated", "tuxpaint-data", "supertux-data",
        "frozen-bubble-data", "gimp-data", "skimage"};
    return names;
}

bool IsDebianCorpus(const std::string &name) {
    return name != "pngsuite" && name != "generated";
}

uint32_t Seed() {
    std::string text = Environment("PNGFILTER_CONFORMANCE_SEED");
    // std::stoul throws on text that does not start with a number; main reports that and exits.
    return text.empty() ? 1 : uint32_t(std::stoul(text));
}

std::optional<size_t> SampleSize() {
    std::string text = Environment("PNGFILTER_CONFORMANCE_SAMPLE");
    if (text == "all") return std::nullopt;
    return text.empty() ? 25 : size_t(std::stoul(text));
}

bool CorpusRequired() {
    return Environment("PNGFILTER_CONFORMANCE_REQUIRE") == "1";
}

std::string CorpusFolder() {
    std::string folder = Environment("PNGFILTER_CONFORMANCE_CORPUS");
    return folder.empty() ? PNGFILTER_CONFORMANCE_SOURCE_DIR "/corpus" : folder;
}

Corpus LoadCorpus(const std::string &name) {
    Corpus corpus;
    corpus.name = name;
    if (name == "generated") {
        // Generated cases have no path; a test writes its case to a temporary file.
        for (const GeneratedCase &c : GeneratedCases()) corpus.files.push_back({c.name, ""});
        corpus.available = corpus.files.size();
        return corpus;
    }
    if (name == "pngsuite") {
        corpus.folder = pngtest::reference::PngSuiteDir();
    } else if (name == "skimage") {
        corpus.folder = CorpusFolder() + "/skimage";
    } else if (std::find(CorpusNames().begin(), CorpusNames().end(), name) != CorpusNames().end()) {
        corpus.folder = CorpusFolder() + "/debian/" + name;
    } else {
        throw std::invalid_argument("no corpus named " + name);
    }
    corpus.files = ListPngs(corpus.folder);
    corpus.available = corpus.files.size();
    std::optional<size_t> sample = SampleSize();
    // A sample as large as the corpus or larger takes all of it and does not count as sampled.
    if (IsDebianCorpus(name) && sample && *sample < corpus.files.size()) {
        corpus.sampled = true;
        // Mixing in the name gives each corpus a random sequence of its own under one seed.
        std::mt19937 random(Seed() ^ Fnv1a(name));
        std::shuffle(corpus.files.begin(), corpus.files.end(), random);
        corpus.files.resize(*sample);
        // The shuffle decided which files stay; sorting puts them back into name order.
        std::sort(corpus.files.begin(), corpus.files.end(),
                  [](const CorpusFile &a, const CorpusFile &b) { return a.name < b.name; });
    }
    return corpus;
}

uint32_t FileSeed(const std::string &name) {
    return Seed() * 2654435761u ^ Fnv1a(name);
}

}  // namespace pngconformance
