// Whole images through the module and the decoded stream, with the stream's
// cursors and checkpoints squeezed: interlaced and plain files written by
// libpng decode as libpng decodes them, and returns to save points deliver
// the rows of the first reading again, at the cost of those rows alone.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>

#include "inflate_reference.h"
#include "module/driver.h"
#include "module/file_stream.h"
#include "render/renderer.h"

namespace hosttest {
namespace {

using pngfilter::host::DecodeFile;
using pngfilter::host::DecodeOptions;
using pngfilter::host::DeliveredRow;
using pngfilter::host::FilterImageInfo;
using pngfilter::host::InflateOptions;
using pngfilter::host::InflateReport;
using pngfilter::host::Renderer;

// Writes three libpng files from one synthetic RGBA picture, once per suite, and decodes them
// under several sets of inflate limits. The first test takes the short path through DecodeFile,
// renders each row to RGBA and compares the whole picture with libpng's own decoding. The second
// drives the module's entry points by hand through SavePointHost: it reads the image once, taking
// a save point before every read call, then returns to those points in shuffled order and compares
// rows with the first pass. Both also check the inflate report, so a decode that is correct but
// does too much work fails as well.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;

// An 8-bit RGBA file written by libpng, its IDAT chunks idatBytes long.
void WriteRgbaPng(const std::string &path, const Bytes &rgba, bool interlaced, size_t idatBytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot create " + path);
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callback set, libpng reports a write error by jumping back to here, so the
    // file and both structs are released on this branch before the C++ exception leaves.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw std::runtime_error("libpng cannot write " + path);
    }
    png_init_io(png, file);
    // libpng fills one IDAT chunk per compression buffer, so this size sets the chunk length. The
    // 1 << 24 of kFiles exceeds the 1,228,800 raw pixel bytes, which leaves the whole compressed
    // image in a single chunk. It has to be set before any image data is written.
    png_set_compression_buffer_size(png, idatBytes);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows(kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) {
        rows[y] = const_cast<png_bytep>(rgba.data() + size_t{y} * kWidth * 4);
    }
    // Handed all rows at once, libpng makes the seven Adam7 passes itself, so the same call serves
    // interlaced and plain files.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Smooth gradients with noise on them, as a photo has.
Bytes PhotoLike() {
    // The fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 random(21);
    Bytes rgba(size_t{kWidth} * kHeight * 4);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t *p = &rgba[(size_t{y} * kWidth + x) * 4];
            // The cast lets the noise wrap: at x = 639 the gradient is 254, and noise of 8 makes
            // 262, stored as 6. Such jumps are harmless, since both decoders start from the same
            // file.
            p[0] = static_cast<uint8_t>(x * 255 / kWidth + random() % 9);
            p[1] = static_cast<uint8_t>(y * 255 / kHeight + random() % 9);
            p[2] = static_cast<uint8_t>((x + y) / 7 + random() % 5);
            p[3] = static_cast<uint8_t>(200 + random() % 56);
        }
    }
    return rgba;
}

struct TestFile {
    const char *name;
    bool interlaced;
    size_t idatBytes;
};
// Path names a file by its index here, so pass it a reference to an element of this array, not to
// a copy.
const TestFile kFiles[] = {
    {"interlaced, IDAT chunks of 8 KiB", true, 8192},
    {"interlaced, one IDAT chunk", true, 1 << 24},
    {"plain, IDAT chunks of 8 KiB", false, 8192},
};

struct Limits {
    const char *name;
    uint32_t cursors;
    uint64_t interval;
    size_t budget;
};
// Positions matter: the first test picks its rows per call from the parity of the index, and the
// second chooses its rounds by index. Add new entries at the end, or adjust both.
const Limits kLimits[] = {
    {"defaults", 8, 4 << 20, 4 << 20},
    {"two cursors", 2, 64 << 10, 512 << 10},
    {"one cursor", 1, 128 << 10, 1 << 20},
    {"seven cursors, checkpoints thinned", 7, 32 << 10, 100 << 10},
};

InflateOptions OptionsOf(const Limits &limits) {
    InflateOptions options;
    options.maxCursors = limits.cursors;
    options.checkpointInterval = limits.interval;
    options.checkpointBudget = limits.budget;
    return options;
}

class Images : public testing::Test {
protected:
    // Runs once before the first test, so the tests share the files and must leave them unchanged.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        Bytes rgba = PhotoLike();
        for (const TestFile &file : kFiles) {
            WriteRgbaPng(Path(file), rgba, file.interlaced, file.idatBytes);
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Path(const TestFile &file) {
        return dir_->File(std::to_string(&file - kFiles) + ".png");
    }
    static TempDir *dir_;
};
TempDir *Images::dir_ = nullptr;

TEST_F(Images, DecodeAsLibpngDoesUnderEveryLimit) {
    for (const TestFile &file : kFiles) {
        SCOPED_TRACE(file.name);
        RgbaImage expected = LibpngRgba(Path(file));
        for (const Limits &limits : kLimits) {
            // The default number of rows per call, or a small odd one.
            uint32_t rowsPerCall = (&limits - kLimits) % 2 == 0 ? 0 : 13;
            SCOPED_TRACE(std::string(limits.name) + ", " + std::to_string(rowsPerCall) +
                         " rows per call");
            std::unique_ptr<Renderer> renderer;
            Bytes line;
            Bytes rendered;
            DecodeOptions options;
            // Zero leaves the default in place. With 13, 480 rows take 36 full calls and a last
            // one of 12, so a short final call is covered too.
            options.rowsPerCall = rowsPerCall;
            options.inflate = OptionsOf(limits);
            // The renderer can be built only once the header is known, and onRow uses it and line
            // without a check, so the header has to arrive before the first row.
            options.onHeader = [&](const FilterImageInfo &info) {
                renderer = std::make_unique<Renderer>(info);
                line.resize(renderer->RowBytes());
            };
            options.onRow = [&](const DeliveredRow &row) {
                renderer->Render(row, line.data());
                Bytes rgba = ToRgba(renderer->Format(), line.data(), renderer->Width());
                rendered.insert(rendered.end(), rgba.begin(), rgba.end());
                return true;
            };
            auto result = DecodeFile(TheModule(), Path(file), options);
            ASSERT_TRUE(result.Ok()) << result.message;
            EXPECT_EQ(result.rowsDelivered, kHeight);
            // Compared inside EXPECT_TRUE so that a mismatch does not print two buffers of over a
            // million bytes.
            EXPECT_TRUE(rendered == expected.rgba);
            const InflateReport &report = result.inflate;
            EXPECT_LE(report.peakCursors, limits.cursors);
            EXPECT_LE(report.peakCheckpointMemory, limits.budget);
            // Seven cursors are enough for one on each Adam7 pass. The total inflated may then be
            // at most twice the farthest position reached; with fewer cursors no such bound is
            // asserted.
            if (limits.cursors >= 7) {
                EXPECT_LE(report.bytesInflated, 2 * report.farthest);
            }
            // The rows of a plain file lie in the stream in delivery order, so every byte is
            // inflated exactly once and the source is never sought, even with one cursor.
            if (!file.interlaced) {
                EXPECT_EQ(report.bytesInflated, report.farthest);
                EXPECT_EQ(report.sourceSeeks, 0u);
            }
        }
    }
}

// A host that takes a save point after every read call and later returns to
// them, keeping each row as delivered.
class SavePointHost {
public:
    explicit SavePointHost(const std::string &path, const InflateOptions &options)
        : calls_(TheModule().Calls()), file_(pngfilter::host::FileStream::Open(path)) {
        proc_ = calls_.allocProc();
        collector_.Install(calls_, proc_);
        OpenInfo openInfo{};
        if (calls_.streamOpen(file_->Handle(), PNGFILTER_INTERFACE_VERSION, nullptr, &openInfo,
                              proc_) != 0) {
            throw std::runtime_error("the module cannot open " + path);
        }
        pngfilter::host::RequestContext context(options);
        // The context ends with this constructor; the shared pointer keeps the report readable
        // through Report() for the host's whole life.
        report_ = context.Report();
        if (calls_.streamSection(file_->Handle(), proc_) != 0) {
            throw std::runtime_error("the module cannot describe " + path);
        }
        // From here on, rows come to this host's own routines.
        calls_.setSoRtn(OUT_BREAK, reinterpret_cast<GenericRoutine>(&OnBreak), proc_);
        calls_.setSoRtn(OUT_SCAN_LINE, reinterpret_cast<GenericRoutine>(&OnRow), proc_);
        calls_.setSoRtn(OUT_SCAN_LINE_ALPHA, reinterpret_cast<GenericRoutine>(&OnRowAlpha), proc_);
        // The static routines get this address back as user1 and turn it into the host again
        // through Self, so the object must stay where it was built.
        calls_.setUser(reinterpret_cast<uintptr_t>(this), 0, proc_);
    }
    ~SavePointHost() {
        // Closing still takes proc_, so it comes before freeProc.
        calls_.streamClose(file_->Handle(), proc_);
        calls_.freeProc(proc_);
    }

    // One read call of up to count rows; returns the rows delivered.
    std::vector<Bytes> Read(uint32_t count) {
        // Both are set before the call because the routines use them while streamRead runs:
        // OnBreak compares rows_ with quota_, and rows left from an earlier call would end this
        // one early.
        quota_ = count;
        rows_.clear();
        calls_.streamRead(file_->Handle(), proc_);
        return rows_;
    }
    SavePoint Take() {
        // The tell leaves the save point with proc_, and getData copies it out. Return goes the
        // other way, setData before streamSeek.
        calls_.streamTell(file_->Handle(), proc_);
        SavePoint point{};
        calls_.getData(&point, proc_);
        return point;
    }
    void Return(const SavePoint &point) {
        calls_.setData(&point, proc_);
        calls_.streamSeek(file_->Handle(), proc_);
    }
    const InflateReport &Report() const { return *report_; }

private:
    static SavePointHost *Self(uintptr_t user1) { return reinterpret_cast<SavePointHost *>(user1); }
    static int16_t OnBreak(uint32_t status, uint32_t, uintptr_t user1, uintptr_t) {
        SavePointHost *self = Self(user1);
        // The condition covers the whole left side: 1 for any status other than a row, or once
        // rows_ holds quota_ rows, else 0.
        return status != BREAK_STATUS_ROW || self->rows_.size() >= self->quota_ ? 1 : 0;
    }
    static void OnRow(const uint8_t *row, uintptr_t user1, uintptr_t) {
        // Copies 640 * 3 = 1920 colour bytes, so the row outlives the callback. Rows with alpha
        // get 640 more bytes appended.
        Self(user1)->rows_.emplace_back(row, row + kWidth * 3);
    }
    static void OnRowAlpha(const uint8_t *row, const uint8_t *alpha, uint32_t, uintptr_t user1,
                           uintptr_t) {
        Bytes both(row, row + kWidth * 3);
        both.insert(both.end(), alpha, alpha + kWidth);
        Self(user1)->rows_.push_back(std::move(both));
    }

    const pngfilter::host::FilterEntryPoints &calls_;
    std::unique_ptr<pngfilter::host::FileStream> file_;
    FilterProc *proc_ = nullptr;
    pngfilter::host::OutputCollector collector_;
    std::shared_ptr<InflateReport> report_;
    std::vector<Bytes> rows_;
    uint32_t quota_ = 0;
};

TEST_F(Images, ReturnsToSavePointsDeliverTheRowsOfTheFirstReading) {
    // 37 does not divide 480: twelve calls give 444 rows and the thirteenth gives 36. Save point i
    // therefore stands before row i * 37.
    constexpr uint32_t kRowsPerCall = 37;
    for (const TestFile &file : kFiles) {
        SCOPED_TRACE(file.name);
        Adam7Order order(kWidth, kHeight, 4);
        // Seven checkpoints per save point of an interlaced image: the
        // defaults' budget thins some of them out, a larger one keeps all.
        const Limits roomy = {"room for every save point", 8, 4 << 20, 16 << 20};
        // Each limit with the inflate service working ahead, and the roomy
        // one once more without: working ahead inflates beyond what is
        // asked, so only then is what each return costs exact.
        const std::pair<const Limits *, bool> rounds[] = {
            {&kLimits[0], true}, {&kLimits[1], true}, {&kLimits[3], true},
            {&roomy, true},      {&roomy, false},
        };
        for (const auto &[each, workAhead] : rounds) {
            const Limits &limits = *each;
            SCOPED_TRACE(limits.name);
            SCOPED_TRACE(workAhead ? "working ahead" : "without working ahead");
            InflateOptions options = OptionsOf(limits);
            options.workAhead = workAhead;
            options.threads = 2;
            SavePointHost host(Path(file), options);
            std::vector<SavePoint> points;
            std::vector<Bytes> first;
            while (first.size() < kHeight) {
                points.push_back(host.Take());
                std::vector<Bytes> rows = host.Read(kRowsPerCall);
                // Also ends the loop: a read that delivers nothing would otherwise repeat forever.
                ASSERT_FALSE(rows.empty());
                first.insert(first.end(), rows.begin(), rows.end());
            }
            std::vector<size_t> order_of_returns(points.size());
            for (size_t i = 0; i < points.size(); ++i) order_of_returns[i] = i;
            // Returns jump both forward and back instead of replaying the reading order, and the
            // fixed seed keeps that order the same from run to run.
            std::shuffle(order_of_returns.begin(), order_of_returns.end(), std::mt19937(3));
            for (size_t call : order_of_returns) {
                SCOPED_TRACE("return to the save point before call " + std::to_string(call));
                uint32_t from = static_cast<uint32_t>(call * kRowsPerCall);
                uint32_t to = std::min(from + kRowsPerCall, kHeight);
                // Taken before Return, so whatever the seek itself inflates counts towards the
                // cost.
                uint64_t before = host.Report().bytesInflated;
                host.Return(points[call]);
                std::vector<Bytes> rows = host.Read(kRowsPerCall);
                // Must stop the test on a mismatch, because the loop below indexes rows by this
                // count.
                ASSERT_EQ(rows.size(), to - from);
                for (uint32_t r = from; r < to; ++r) {
                    ASSERT_TRUE(rows[r - from] == first[r]) << "row " << r;
                }
                // Pointer identity singles out the roomy round. The first save point of an
                // interlaced file is exempt from the exact cost, though its rows are still
                // compared. A plain row costs 640 * 4 + 1 = 2561 bytes, the one being its filter
                // byte, so a full call costs 94,757.
                if (each == &roomy && !workAhead && (call > 0 || !file.interlaced)) {
                    // Each cursor resumes where the tell left it.
                    uint64_t bytes = file.interlaced ? order.BytesOfRows(from, to)
                                                     : uint64_t{to - from} * (kWidth * 4 + 1);
                    EXPECT_EQ(host.Report().bytesInflated - before, bytes);
                }
            }
        }
    }
}

}  // namespace
}  // namespace hosttest
