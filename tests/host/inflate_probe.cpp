// Measures the decoded stream on one PNG file: decodes it through the module
// as the host library does and prints what the inflate service reported,
// beside one sequential zlib inflate of the same IDAT data for comparison.
//
//   inflate_probe FILE.png [--rows-per-call N] [--return-at PERCENT [--no-tell]]
//                 [--cursors N] [--interval BYTES] [--budget BYTES] [--no-baseline]
//
// --return-at reads the image in read calls of --rows-per-call rows, takes a
// save point once PERCENT of the rows are delivered, reads on to the end,
// returns to the save point and reads one more row; it prints the bytes
// inflated for that row. --no-tell takes the save point without telling the
// decoded stream (the rows are read at absolute positions all the same), so
// that only the periodic checkpoints serve the return.
//
// Timings are printed for reading, never checked: performance is judged
// from these figures and from /usr/bin/time -v.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "inflate/inflate_stream.h"
#include "module/driver.h"
#include "module/file_stream.h"
#include "module/module_loader.h"
#include "module/output_collector.h"
#include "support/big_endian_read.h"

namespace {

using pngfilter::host::InflateOptions;
using pngfilter::host::InflateReport;

struct Settings {
    std::string file;
    uint32_t rowsPerCall = 0;
    double returnAt = -1;
    bool tell = true;
    bool baseline = true;
    InflateOptions inflate;
};

[[noreturn]] void Usage(const std::string &problem) {
    std::fprintf(stderr,
                 "inflate_probe: %s\n"
                 "usage: inflate_probe FILE.png [--rows-per-call N] [--return-at PERCENT "
                 "[--no-tell]] [--cursors N] [--interval BYTES] [--budget BYTES] "
                 "[--no-baseline]\n",
                 problem.c_str());
    std::exit(2);
}

Settings Parse(int argc, char **argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> unsigned long long {
            if (i + 1 >= argc) Usage(arg + " needs a value");
            return std::strtoull(argv[++i], nullptr, 10);
        };
        if (arg == "--rows-per-call") {
            s.rowsPerCall = static_cast<uint32_t>(value());
        } else if (arg == "--return-at") {
            s.returnAt = static_cast<double>(value());
        } else if (arg == "--no-tell") {
            s.tell = false;
        } else if (arg == "--no-baseline") {
            s.baseline = false;
        } else if (arg == "--cursors") {
            s.inflate.maxCursors = static_cast<uint32_t>(value());
        } else if (arg == "--interval") {
            s.inflate.checkpointInterval = value();
        } else if (arg == "--budget") {
            s.inflate.checkpointBudget = static_cast<size_t>(value());
        } else if (arg.rfind("-", 0) == 0 || !s.file.empty()) {
            Usage("unexpected argument '" + arg + "'");
        } else {
            s.file = arg;
        }
    }
    if (s.file.empty()) Usage("no file given");
    return s;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The concatenated IDAT data and the number of IDAT chunks.
std::vector<uint8_t> IdatData(const std::string &path, uint32_t *chunks) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    std::vector<uint8_t> idat;
    *chunks = 0;
    size_t at = 8;
    while (at + 8 <= file.size()) {
        uint32_t length = pngtest::ReadBe32(&file[at]);
        if (at + 12 + uint64_t{length} > file.size()) break;
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
            idat.insert(idat.end(), file.begin() + static_cast<long>(at + 8),
                        file.begin() + static_cast<long>(at + 8 + length));
            ++*chunks;
        }
        at += 12 + uint64_t{length};
    }
    return idat;
}

// One sequential inflate of the IDAT data, as the yardstick.
void Baseline(const std::string &path) {
    uint32_t chunks = 0;
    std::vector<uint8_t> idat = IdatData(path, &chunks);
    auto start = std::chrono::steady_clock::now();
    z_stream zs{};
    inflateInit(&zs);
    std::vector<uint8_t> out(256 * 1024);
    zs.next_in = idat.data();
    zs.avail_in = static_cast<uInt>(idat.size());
    uint64_t total = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        total += out.size() - zs.avail_out;
        if (rc == Z_BUF_ERROR && zs.avail_out != 0) break;
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    inflateEnd(&zs);
    std::printf("idat_chunks: %u\ncompressed_bytes: %zu\n", chunks, idat.size());
    std::printf("sequential_inflate_bytes: %llu\nsequential_inflate_seconds: %.3f\n",
                static_cast<unsigned long long>(total), Seconds(start));
}

void PrintReport(const InflateReport &r) {
    auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf(
        "bytes_inflated: %llu\nfarthest: %llu\ndecoded_size: %llu\nrewinds: %u\n"
        "clones: %u\nrestores: %u\nevictions: %u\ncheckpoints: %u\nthinned: %u\n"
        "peak_cursors: %u\npeak_cursor_memory: %llu\npeak_checkpoint_memory: %llu\n"
        "source_reads: %llu\nsource_seeks: %llu\nsource_bytes: %llu\nfailure: %s\n",
        u(r.bytesInflated), u(r.farthest), u(r.decodedSize), r.rewinds, r.clones, r.restores,
        r.evictions, r.checkpoints, r.thinned, r.peakCursors, u(r.peakCursorMemory),
        u(r.peakCheckpointMemory), u(r.sourceReads), u(r.sourceSeeks), u(r.sourceBytes),
        r.failure.empty() ? "-" : r.failure.c_str());
}

int Decode(const pngfilter::host::Module &module, const Settings &s) {
    pngfilter::host::DecodeOptions options;
    options.rowsPerCall = s.rowsPerCall;
    options.inflate = s.inflate;
    options.onRow = [](const pngfilter::host::DeliveredRow &) { return true; };
    auto start = std::chrono::steady_clock::now();
    pngfilter::host::DecodeResult result = pngfilter::host::DecodeFile(module, s.file, options);
    std::printf("decode_seconds: %.3f\nrows: %u\nread_calls: %u\n", Seconds(start),
                result.rowsDelivered, result.readCalls);
    PrintReport(result.inflate);
    if (!result.Ok()) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
        return 1;
    }
    return 0;
}

// Rows delivered after the section: the probe's own break and row routines,
// so that rows read again after a return are counted like any other.
struct RowCounter {
    uint32_t rows = 0;
    uint32_t rowsThisCall = 0;
    uint32_t perCall = 0;
    bool endedWithoutRow = false;

    static RowCounter *Self(uintptr_t user1) { return reinterpret_cast<RowCounter *>(user1); }
    static int16_t OnBreak(uint32_t status, uint32_t, uintptr_t user1, uintptr_t) {
        RowCounter *self = Self(user1);
        self->endedWithoutRow = status != BREAK_STATUS_ROW;
        return self->endedWithoutRow || self->rowsThisCall >= self->perCall ? 1 : 0;
    }
    static void OnRow(const uint8_t *, uintptr_t user1, uintptr_t) { Self(user1)->Count(); }
    static void OnRowAlpha(const uint8_t *, const uint8_t *, uint32_t, uintptr_t user1, uintptr_t) {
        Self(user1)->Count();
    }
    void Count() {
        ++rows;
        ++rowsThisCall;
    }
    void Install(const pngfilter::host::FilterEntryPoints &calls, FilterProc *proc) {
        calls.setSoRtn(OUT_BREAK, reinterpret_cast<GenericRoutine>(&OnBreak), proc);
        calls.setSoRtn(OUT_SCAN_LINE, reinterpret_cast<GenericRoutine>(&OnRow), proc);
        calls.setSoRtn(OUT_SCAN_LINE_ALPHA, reinterpret_cast<GenericRoutine>(&OnRowAlpha), proc);
        calls.setUser(reinterpret_cast<uintptr_t>(this), 0, proc);
    }
    void Read(const pngfilter::host::FilterEntryPoints &calls, HostStream *file, FilterProc *proc,
              uint32_t count) {
        perCall = count;
        rowsThisCall = 0;
        calls.streamRead(file, proc);
    }
};

// Reads to the end with a save point on the way, returns to it, reads a row.
int ReturnToSavePoint(const pngfilter::host::Module &module, const Settings &s) {
    const auto &calls = module.Calls();
    auto file = pngfilter::host::FileStream::Open(s.file);
    FilterProc *proc = calls.allocProc();
    pngfilter::host::OutputCollector collector;
    collector.Install(calls, proc);
    OpenInfo openInfo{};
    std::shared_ptr<InflateReport> report;
    int status = 1;
    if (calls.streamOpen(file->Handle(), PNGFILTER_INTERFACE_VERSION, nullptr, &openInfo, proc) ==
        0) {
        {
            pngfilter::host::RequestContext context(s.inflate);
            report = context.Report();
            calls.streamSection(file->Handle(), proc);
        }
        uint32_t height = collector.Info().Height();
        uint32_t perCall =
            s.rowsPerCall != 0 ? s.rowsPerCall : pngfilter::host::DefaultRowsPerCall(height);
        auto wanted = static_cast<uint32_t>(height * s.returnAt / 100.0);
        RowCounter counter;
        counter.Install(calls, proc);
        SavePoint point{};
        bool taken = false;
        uint32_t pointRow = 0;
        while (counter.rows < height && !counter.endedWithoutRow) {
            if (!taken && counter.rows >= wanted) {
                if (s.tell) calls.streamTell(file->Handle(), proc);
                calls.getData(&point, proc);
                taken = true;
                pointRow = counter.rows;
            }
            counter.Read(calls, file->Handle(), proc, perCall);
        }
        uint64_t before = report->bytesInflated;
        uint32_t restoresBefore = report->restores;
        auto start = std::chrono::steady_clock::now();
        calls.setData(&point, proc);
        calls.streamSeek(file->Handle(), proc);
        uint32_t rowsBefore = counter.rows;
        counter.Read(calls, file->Handle(), proc, 1);
        bool delivered = counter.rows == rowsBefore + 1 && !counter.endedWithoutRow;
        std::printf(
            "save_point_row: %u\nreturn_row_delivered: %s\n"
            "return_bytes_inflated: %llu\nreturn_restores: %u\nreturn_seconds: %.4f\n",
            pointRow, delivered ? "yes" : "no",
            static_cast<unsigned long long>(report->bytesInflated - before),
            report->restores - restoresBefore, Seconds(start));
        status = delivered ? 0 : 1;
    }
    calls.streamClose(file->Handle(), proc);
    calls.freeProc(proc);
    if (report) PrintReport(*report);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    Settings s = Parse(argc, argv);
    try {
        pngfilter::host::Module module(PNGFILTER_MODULE_PATH);
        if (s.baseline) Baseline(s.file);
        return s.returnAt >= 0 ? ReturnToSavePoint(module, s) : Decode(module, s);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "inflate_probe: %s\n", error.what());
        return 1;
    }
}
