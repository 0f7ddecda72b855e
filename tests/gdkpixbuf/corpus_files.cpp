// Prints the files of a corpus that this run takes, one path a line, chosen
// as the conformance suite chooses them (tests/conformance/corpora.h: the
// same sample and seed), so that the loader sees the same files.
//
//     gdkpixbuf_corpus_files CORPUS
#include <cstdio>
#include <exception>

#include "conformance/corpora.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gdkpixbuf_corpus_files CORPUS\n");
        return 2;
    }
    try {
        const pngconformance::Corpus corpus = pngconformance::LoadCorpus(argv[1]);
        for (const pngconformance::CorpusFile &file : corpus.files)
            if (!file.path.empty()) std::printf("%s\n", file.path.c_str());
        if (corpus.files.empty()) {
            std::fprintf(stderr, "gdkpixbuf_corpus_files: corpus %s has no files (not fetched?)\n",
                         argv[1]);
            return 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gdkpixbuf_corpus_files: %s\n", e.what());
        return 2;
    }
    return 0;
}
