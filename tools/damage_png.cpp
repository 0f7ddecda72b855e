// Writes damaged copies of a PNG file for comparing PNG checkers. Each copy
// has one change, and every chunk keeps a correct CRC, so that a checker has
// to judge what the chunks hold rather than their checksums.
//
//     damage_png SEED COUNT IN OUTDIR
//
// writes OUTDIR/NAME-SEED-K-KIND.png for K = 1 to COUNT, KIND being
//   byte    one data byte of one chunk (any chunk, IDAT too) set to another value
//   cut     the file cut short at some offset
//   drop    one chunk left out
//   swap    two neighbouring chunks exchanged
//   twice   one chunk written twice
// The same SEED makes the same copies. Exits 1 with a message when IN cannot
// be read or is not made of whole chunks behind the PNG signature.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    std::string type;
    Bytes data;
};

uint32_t Be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutBe32(Bytes &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

bool Split(const Bytes &file, std::vector<Chunk> *chunks) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) return false;
    size_t at = 8;
    while (at < file.size()) {
        if (file.size() - at < 12) return false;
        uint32_t length = Be32(&file[at]);
        if (length > file.size() - at - 12) return false;
        chunks->push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                           Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
        at += 12 + size_t{length};
    }
    return !chunks->empty();
}

Bytes Join(const std::vector<Chunk> &chunks) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk &chunk : chunks) {
        PutBe32(out, static_cast<uint32_t>(chunk.data.size()));
        out.insert(out.end(), chunk.type.begin(), chunk.type.end());
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        uLong crc = crc32(0, reinterpret_cast<const Bytef *>(chunk.type.data()), 4);
        if (!chunk.data.empty())
            crc = crc32(crc, chunk.data.data(), static_cast<uInt>(chunk.data.size()));
        PutBe32(out, static_cast<uint32_t>(crc));
    }
    return out;
}

// One damaged copy; sets kind to what was done.
Bytes Damage(std::vector<Chunk> chunks, std::mt19937 &random, std::string *kind) {
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    static const char *const kKinds[] = {"byte", "cut", "drop", "swap", "twice"};
    *kind = kKinds[pick(5)];
    if (*kind == "byte") {
        std::vector<size_t> withData;
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (!chunks[i].data.empty()) withData.push_back(i);
        }
        if (!withData.empty()) {
            Bytes &data = chunks[withData[pick(withData.size())]].data;
            data[pick(data.size())] ^= static_cast<uint8_t>(1 + pick(255));
        }
    } else if (*kind == "drop" && chunks.size() > 1) {
        chunks.erase(chunks.begin() + static_cast<long>(pick(chunks.size())));
    } else if (*kind == "swap" && chunks.size() > 1) {
        size_t i = pick(chunks.size() - 1);
        std::swap(chunks[i], chunks[i + 1]);
    } else if (*kind == "twice") {
        size_t i = pick(chunks.size());
        chunks.insert(chunks.begin() + static_cast<long>(i), chunks[i]);
    }
    Bytes file = Join(chunks);
    if (*kind == "cut") file.resize(8 + pick(file.size() - 8));
    return file;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: damage_png SEED COUNT IN.png OUTDIR\n");
        return 2;
    }
    unsigned seed = static_cast<unsigned>(std::stoul(argv[1]));
    int count = std::stoi(argv[2]);
    std::string in = argv[3];
    std::ifstream input(in, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    std::vector<Chunk> chunks;
    if (!input.is_open() || !Split(file, &chunks)) {
        std::fprintf(stderr, "damage_png: %s: cannot be read as whole PNG chunks\n", in.c_str());
        return 1;
    }
    std::string name = in.substr(in.find_last_of('/') + 1);
    name = name.substr(0, name.rfind('.'));
    // The file's name joins the seed, so that each file gets its own changes.
    std::vector<unsigned> seedWords(name.begin(), name.end());
    seedWords.push_back(seed);
    std::seed_seq seeds(seedWords.begin(), seedWords.end());
    std::mt19937 random(seeds);
    for (int k = 1; k <= count; ++k) {
        std::string kind;
        Bytes damaged = Damage(chunks, random, &kind);
        std::string out = std::string(argv[4]) + "/" + name + "-" + argv[1] + "-" +
                          std::to_string(k) + "-" + kind + ".png";
        std::ofstream output(out, std::ios::binary);
        output.write(reinterpret_cast<const char *>(damaged.data()),
                     static_cast<std::streamsize>(damaged.size()));
        if (!output) {
            std::fprintf(stderr, "damage_png: cannot write %s\n", out.c_str());
            return 1;
        }
    }
    return 0;
}
