// Images wider or taller than libpng's default limit of 1,000,000 pixels
// render to PNG: PNG allows 2^31 - 1 a side. An image whose rows the command
// cannot hold fails alone, named, and the batch goes on.
#include <gtest/gtest.h>
#include <png.h>

#include "tool_runner.h"

namespace hosttest {
namespace {

// libpng reading the written file with its limits raised, grey 8-bit only.
bool ReadGrey(const std::string &path, uint32_t *width, uint32_t *height, Bytes *pixels) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
        png_init_io(png, file);
        png_read_info(png, info);
        *width = png_get_image_width(png, info);
        *height = png_get_image_height(png, info);
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY &&
            png_get_bit_depth(png, info) == 8) {
            pixels->assign(static_cast<size_t>(*width) * *height, 0);
            for (uint32_t y = 0; y < *height; ++y) {
                png_read_row(png, pixels->data() + static_cast<size_t>(y) * *width, nullptr);
            }
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return ok;
}

TEST(CliRender, ImagesBeyondAMillionPixelsASideRenderToPng) {
    struct Case {
        uint32_t width, height;
    };
    for (const Case &c : {Case{1000001, 1}, Case{1, 1000001}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        TempDir dir;
        Bytes rows = FilteredRows(c.height, c.width);
        std::string in = dir.Write(
            "wide.png",
            PngFile({Ihdr(c.width, c.height, 8, 0), Chunk("IDAT", Zlib(rows)), Chunk("IEND", {})}));
        ToolOutcome outcome = RunToolWith(Tool({"render", in, dir.File("out.png")}));
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        uint32_t width = 0, height = 0;
        Bytes pixels;
        ASSERT_TRUE(ReadGrey(dir.File("out.png"), &width, &height, &pixels));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        Bytes expected;
        for (uint32_t y = 0; y < c.height; ++y) {  // each row without its filter byte
            size_t start = static_cast<size_t>(y) * (c.width + 1) + 1;
            expected.insert(expected.end(), rows.begin() + start, rows.begin() + start + c.width);
        }
        EXPECT_EQ(pixels, expected);
    }
}

// 2^31 - 1 pixels of 2-bit grey, 66 bytes: the filter delivers 4-bit samples
// (2^30 bytes a row), render makes 8-bit grey of them (2^31 - 1 bytes, 2048
// MiB), dump two hex digits a byte (2^31 bytes). The filter's own two row
// blocks take 2 GiB, so within 4 GiB of address space a 2 GiB line fails
// where it would otherwise pass unseen.
TEST(CliRender, AFileTooWideToHoldFailsAloneAndTheBatchGoesOn) {
    TempDir dir;
    std::string wide = dir.Write(
        "wide.png",
        PngFile({Ihdr(0x7FFFFFFF, 1, 2, 0), Chunk("IDAT", Zlib({0})), Chunk("IEND", {})}));
    std::string good = PngSuiteFile("basn0g08.png");
    const std::string renderTooWide =
        "pngfilter: " + wide +
        ": too wide for render: a row of its 2147483647 pixels takes 2048 MiB rendered, and "
        "render holds rows of at most 256 MiB\n";
    const std::string dumpTooWide =
        "pngfilter: " + wide +
        ": too wide for dump: a row of its 2147483647 pixels takes 2048 MiB as text, and dump "
        "holds rows of at most 256 MiB\n";
    struct Case {
        std::vector<std::string> args;  // the files follow
        std::string err;
        std::string goodOutput;  // below dir: what the good file gives, or empty
    };
    const Case cases[] = {
        {{"render", "-j", "1", "-o", dir.File("one")}, renderTooWide, "one/basn0g08.png"},
        {{"render", "-j", "2", "-o", dir.File("two")}, renderTooWide, "two/basn0g08.png"},
        {{"dump", "-j", "1"}, dumpTooWide, ""},
        {{"dump", "--trace", "-j", "2"}, dumpTooWide, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
        ToolRun run = Tool(c.args);
        run.args.insert(run.args.end(), {wide, good});
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The sanitizers' shadow memory needs more than the limit.
        run.args.insert(run.args.begin(),
                        {"-c", "ulimit -v 4194304 && exec \"$0\" \"$@\"", run.program});
        run.program = "/bin/sh";
#endif
        ToolOutcome outcome = RunToolWith(run);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.err, c.err);
        if (!c.goodOutput.empty()) {
            EXPECT_EQ(LibpngRgba(dir.File(c.goodOutput)).rgba, LibpngRgba(good).rgba);
        } else {
            EXPECT_NE(outcome.out.find(good + ":\n"), std::string::npos);
            EXPECT_TRUE(outcome.out.find("OutScanLine(row 31: ") != std::string::npos ||
                        outcome.out.find("\nrow 31: ") != std::string::npos);
        }
    }
}

}  // namespace
}  // namespace hosttest
