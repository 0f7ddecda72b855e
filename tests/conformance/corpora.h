// The corpora and how much of each a run takes.
//
//   pngsuite             every file of PngSuite (PNGSUITE_DIR, else the copy
//                        beside the project); always whole
//   generated            the cases of generated_cases.h; always whole
//   tuxpaint-data, supertux-data, frozen-bubble-data, gimp-data
//                        every PNG of the Debian package, below
//                        CORPUS/debian/PACKAGE (tools/fetch_corpora.sh)
//   skimage              the re-encoded photos, CORPUS/skimage
//
// Environment:
//   PNGFILTER_CONFORMANCE_CORPUS   the cache folder CORPUS (default: corpus/
//                                  in the source tree)
//   PNGFILTER_CONFORMANCE_SAMPLE   files per Debian corpus: a number, or "all"
//                                  (default 25)
//   PNGFILTER_CONFORMANCE_SEED     seed of the sample and of the read portions
//                                  (default 1)
//   PNGFILTER_CONFORMANCE_REQUIRE  "1": a missing Debian corpus fails instead
//                                  of being skipped
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pngconformance {

struct CorpusFile {
    std::string name;  // relative to the corpus folder
    std::string path;
};

struct Corpus {
    std::string name;
    bool sampled = false;           // a Debian corpus: sampled unless the sample is "all"
    std::string folder;             // empty for the generated cases
    std::vector<CorpusFile> files;  // those this run takes, by name
    size_t available = 0;           // all the corpus holds
};

const std::vector<std::string> &CorpusNames();
bool IsDebianCorpus(const std::string &name);

uint32_t Seed();
// Files per Debian corpus; nullopt for all of them.
std::optional<size_t> SampleSize();
bool CorpusRequired();
std::string CorpusFolder();

// Lists the corpus and takes this run's share. A Debian corpus that has not
// been fetched has no files and an empty folder.
Corpus LoadCorpus(const std::string &name);

// A seed for one file's read portions, from the run's seed and its name.
uint32_t FileSeed(const std::string &name);

}  // namespace pngconformance
