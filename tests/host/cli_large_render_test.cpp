// Images wider or taller than libpng's default limit of 1,000,000 pixels
// render to PNG: PNG allows 2^31 - 1 a side.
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

}  // namespace
}  // namespace hosttest
