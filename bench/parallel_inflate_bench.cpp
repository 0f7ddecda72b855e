// One zlib stream on several cores: the parallel inflate cursor against
// ISA-L and zlib inflating the same IDAT data alone, and the whole decode
// (module through the host library) with it against ISA-L and libpng, by
// thread count. Prints a Markdown report (bench/results/parallel-inflate.md).
//
//   parallel_inflate_bench [--reps N] [--threads 1,2,4,8] FILE.png...
//
// Figures are decoded MB/s (inflated bytes for the inflaters, image bytes
// for the decodes), the best of N runs.
#include <isa-l/igzip_lib.h>
#include <png.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_file.h"
#include "inflate/compressed_source.h"
#include "module/driver.h"
#include "module/module_loader.h"
#include "module/stream_object.h"
#include "parallel_inflate/parallel_cursor.h"

namespace {

namespace host = pngfilter::host;
using Bytes = std::vector<uint8_t>;

// The compressed data as a source stream, delivering what is there.
class MemorySource final : public host::StreamObject {
public:
    // Keeps a reference, not a copy, so the data must outlive the source.
    explicit MemorySource(const Bytes &data) : data_(data) {}

protected:
    int32_t Close() override { return 0; }
    // A short read still delivers what is left and reports it in *got, but returns -9 instead of
    // 0. With 100 bytes left, a request for 4096 copies 100 and returns -9; a request for exactly
    // 100 returns 0.
    int32_t Read(void *buffer, int32_t count, uint32_t *got) override {
        const size_t n = std::min<size_t>(static_cast<size_t>(count), data_.size() - at_);
        std::memcpy(buffer, data_.data() + at_, n);
        at_ += n;
        *got = static_cast<uint32_t>(n);
        return n == static_cast<size_t>(count) ? 0 : -9;
    }
    // The offset counts from the start whatever the first argument says, and is held to the data's
    // size so that the subtraction in Read cannot wrap.
    int32_t Seek(uint16_t, int32_t offset) override {
        at_ = std::min<size_t>(static_cast<size_t>(offset), data_.size());
        return 0;
    }
    int32_t Tell(uint32_t *position) override {
        *position = static_cast<uint32_t>(at_);
        return 0;
    }

private:
    const Bytes &data_;
    size_t at_ = 0;
};

// Returns the shortest run in seconds, since other load on the machine can only lengthen a run. An
// exception from run passes through and ends the measurement.
double Best(int reps, const std::function<void()> &run) {
    double best = 1e30;
    for (int i = 0; i < reps; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// Inflates in a single call, so out must have room for the whole stream. The result is the
// capacity less the room left over.
size_t IsalAlone(const Bytes &idat, Bytes &out) {
    inflate_state state;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_ZLIB;
    state.next_in = const_cast<uint8_t *>(idat.data());
    state.avail_in = static_cast<uint32_t>(idat.size());
    state.next_out = out.data();
    state.avail_out = static_cast<uint32_t>(out.size());
    if (isal_inflate(&state) != ISAL_DECOMP_OK) throw std::runtime_error("ISA-L failed");
    return out.size() - state.avail_out;
}

// main calls this first to learn the inflated size; it throws when out is too small, because
// uncompress then fails with Z_BUF_ERROR.
size_t ZlibAlone(const Bytes &idat, Bytes &out) {
    uLongf size = out.size();
    if (uncompress(out.data(), &size, idat.data(), idat.size()) != Z_OK) {
        throw std::runtime_error("zlib failed");
    }
    return size;
}

// The cursor read in 64 KiB pieces, as working ahead reads it.
size_t ParallelAlone(const Bytes &idat, Bytes &out, unsigned threads) {
    // The cursor is built on shared, and shared on source; being declared in this order, they are
    // destroyed in reverse, the cursor first.
    MemorySource source(idat);
    host::CompressedSource shared(source.Handle());
    host::ParallelConfig config;
    config.threads = threads;
    auto cursor = host::MakeParallelCursor(shared, config);
    size_t done = 0;
    for (;;) {
        size_t produced = 0;
        // ask shrinks to what is left of out and reaches 0 when it is full, which also ends the
        // loop. The spare 65536 bytes main leaves in out keep ask above 0 after the last data
        // byte, so that the cursor can still report kEnd.
        const size_t ask = std::min<size_t>(65536, out.size() - done);
        const host::CursorStatus status = cursor->Produce(out.data() + done, ask, &produced);
        // Added before the status is looked at, so bytes delivered together with kEnd are counted.
        done += produced;
        if (status == host::CursorStatus::kEnd || ask == 0) break;
        if (status == host::CursorStatus::kFailed) throw std::runtime_error(cursor->Failure());
    }
    // Goes to stderr to keep the Markdown on stdout intact. With the variable set it prints on
    // every call, the timed ones included.
    if (std::getenv("PARALLEL_COUNTS") != nullptr) {
        const host::ParallelCounts counts = host::CountsOf(*cursor);
        std::fprintf(stderr, "spans taken %llu, dropped %llu, bytes by zlib alone %llu\n",
                     static_cast<unsigned long long>(counts.spansTaken),
                     static_cast<unsigned long long>(counts.spansDropped),
                     static_cast<unsigned long long>(counts.sequentialBytes));
    }
    return done;
}

// Uses libpng's simplified interface and keeps the format it chose for the file; a row stride of 0
// means tightly packed rows. Opening and reading the file are part of the time, as they are in
// ModuleDecode.
size_t LibpngDecode(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error("libpng");
    Bytes pixels(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    png_image_free(&image);
    return pixels.size();
}

size_t ModuleDecode(const host::Module &module, const std::string &path,
                    host::InflateOptions::Inflater inflater) {
    host::DecodeOptions options;
    options.inflate.inflater = inflater;
    size_t bytes = 0;
    // Only counts the bytes delivered and copies no pixels, so the figure leaves out the cost of
    // storing the image.
    options.onRow = [&](const host::DeliveredRow &row) {
        bytes += row.colourBytes + row.alphaBytes;
        return true;
    };
    const host::DecodeResult result = host::DecodeFile(module, path, options);
    if (result.status != host::DecodeStatus::kComplete) throw std::runtime_error(result.message);
    return bytes;
}

}  // namespace

int main(int argc, char **argv) {
    int reps = 5;
    std::vector<unsigned> threadCounts = {1, 2, 4, 8};
    std::vector<std::string> files;
    // Whatever is not an option followed by a value is taken as a file name, including an option
    // that stands last.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reps" && i + 1 < argc) {
            reps = std::stoi(argv[++i]);
        } else if (arg == "--threads" && i + 1 < argc) {
            threadCounts.clear();
            // strtoul stops at the comma and p steps over it, so "2,8" yields 2 and then 8. The
            // list replaces the default counts.
            for (const char *p = argv[++i]; *p != '\0';) {
                char *end = nullptr;
                threadCounts.push_back(static_cast<unsigned>(std::strtoul(p, &end, 10)));
                p = *end == ',' ? end + 1 : end;
            }
        } else {
            files.push_back(arg);
        }
    }
    // The affinity mask is what matters here, not the cores installed: a process confined to two
    // cores reports 2.
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    std::printf("Cores the process may use: %d. Best of %d runs, decoded MB/s.\n\n",
                CPU_COUNT(&set), reps);
    // Loaded once and shared by all decodes, which keeps loading out of the timings.
    host::Module module(PARALLEL_BENCH_MODULE_PATH);
    std::printf("| file | MB | zlib | ISA-L alone |");
    for (unsigned t : threadCounts) std::printf(" parallel %u |", t);
    std::printf(" libpng | module+isal |");
    for (unsigned t : threadCounts) std::printf(" module+parallel %u |", t);
    std::printf("\n|---|---:|---:|---:|");
    // Four columns are already ruled above. The rest are two for each thread count plus libpng and
    // module+isal: with four counts 10 more, 14 in all.
    for (size_t i = 0; i < 2 * threadCounts.size() + 2; ++i) std::printf("---:|");
    std::printf("\n");
    for (const std::string &path : files) {
        const pngbench::BenchFile file = pngbench::LoadBenchFile(path, path);
        const Bytes &idat = file.idat;
        // A first guess at the inflated size, made before it is known: 10 MiB of IDAT data gets 80
        // + 64 = 144 MiB.
        Bytes out(idat.size() * 8 + (64 << 20));
        const size_t size = ZlibAlone(idat, out);
        out.resize(size + 65536);
        const double mb = static_cast<double>(size) / 1e6;
        // Without a slash find_last_of returns npos, and adding 1 wraps to 0, so the whole path is
        // kept.
        const std::string name = path.substr(path.find_last_of('/') + 1);
        std::printf("| %s | %.0f | %.0f | %.0f |", name.c_str(), mb,
                    mb / Best(reps, [&] { ZlibAlone(idat, out); }),
                    mb / Best(reps, [&] { IsalAlone(idat, out); }));
        for (unsigned t : threadCounts) {
            // An untimed run checks the length first, so that a wrong result is never reported as
            // a speed.
            if (ParallelAlone(idat, out, t) != size) throw std::runtime_error("parallel: size");
            std::printf(" %.0f |", mb / Best(reps, [&] { ParallelAlone(idat, out, t); }));
        }
        // libpng's byte count is the numerator for the module columns too, even where the module
        // delivers a different number of bytes, so a shorter time always shows as a higher figure.
        const double image = static_cast<double>(LibpngDecode(path)) / 1e6;
        std::printf(" %.0f |", image / Best(reps, [&] { LibpngDecode(path); }));
        std::printf(" %.0f |", image / Best(reps, [&] {
                                   ModuleDecode(module, path,
                                                host::InflateOptions::Inflater::kIsal);
                               }));
        for (unsigned t : threadCounts) {
            // DecodeOptions is not given the thread count in ModuleDecode, so it is set here,
            // before the timed runs that use it.
            host::SetParallelThreads(t);
            std::printf(" %.0f |", image / Best(reps, [&] {
                                       ModuleDecode(module, path,
                                                    host::InflateOptions::Inflater::kParallel);
                                   }));
        }
        std::printf("\n");
        // Each finished line is pushed out at once, so it survives if a later file throws and ends
        // the program.
        std::fflush(stdout);
    }
    return 0;
}
