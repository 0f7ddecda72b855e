// The C++ interface's siblings of DecodeFile (memory, descriptor, callback)
// deliver what DecodeFile delivers, and DecodeImage gives libpng's pixels in
// each format, as the C interface does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pngfilter/host/decode.h>
#include <pngfilter/host/image.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "c_interface/capi_test_support.h"

namespace capitest {
namespace {

namespace host = pngfilter::host;

// Every delivered row's bytes, one after the other.
struct Collected {
    host::DecodeResult result;
    Bytes rows;
};

// The callback holds a reference to rows, so the vector must outlive the returned options and the
// decode that uses them. Each row adds its colour bytes and then, if it has any, its alpha bytes,
// so two results are equal only if both parts came in the same order.
host::DecodeOptions Collecting(Bytes &rows) {
    host::DecodeOptions options;
    options.onRow = [&rows](const host::DeliveredRow &row) {
        rows.insert(rows.end(), row.colour, row.colour + row.colourBytes);
        if (row.alpha != nullptr) rows.insert(rows.end(), row.alpha, row.alpha + row.alphaBytes);
        return true;
    };
    return options;
}

TEST(CppInterface, TheSiblingsOfDecodeFileDeliverItsRows) {
    const host::Module module(std::getenv("PNGFILTER_MODULE"));
    for (const char *name : {"basi3p02.png", "basn6a16.png", "tbbn0g04.png"}) {
        SCOPED_TRACE(name);
        Bytes png = SuiteBytes(name);
        Bytes fromFile, fromMemory, fromFd, fromCallback;
        host::DecodeResult file = host::DecodeFile(module, SuitePath(name), Collecting(fromFile));
        // The file's rows are the reference for the other three sources, so the test ends here if
        // they are incomplete.
        ASSERT_EQ(file.status, host::DecodeStatus::kComplete) << file.message;
        EXPECT_EQ(host::DecodeMemory(module, png.data(), png.size(), Collecting(fromMemory)).status,
                  host::DecodeStatus::kComplete);
        int fd = ::open(SuitePath(name).c_str(), O_RDONLY);
        EXPECT_EQ(host::DecodeDescriptor(module, fd, Collecting(fromFd)).status,
                  host::DecodeStatus::kComplete);
        ::close(fd);
        auto read = [&png](uint64_t offset, uint8_t *out, size_t count) -> int64_t {
            // The decode is told kUnknownSize, so the callback itself has to report the end of the
            // data, with a count of 0.
            if (offset >= png.size()) return 0;
            // Gives at most 5 bytes a call, so the decode has to build its input from short reads:
            // a request for 8 bytes at offset 0 gets 5, and the other 3 take a second call at
            // offset 5.
            size_t n = std::min<size_t>({count, png.size() - offset, 5});
            std::memcpy(out, png.data() + offset, n);
            return static_cast<int64_t>(n);
        };
        EXPECT_EQ(
            host::DecodeCallback(module, read, host::kUnknownSize, Collecting(fromCallback)).status,
            host::DecodeStatus::kComplete);
        EXPECT_TRUE(fromMemory == fromFile);
        EXPECT_TRUE(fromFd == fromFile);
        EXPECT_TRUE(fromCallback == fromFile);
    }
    auto failing = [](uint64_t, uint8_t *, size_t) -> int64_t { return -1; };
    host::DecodeResult failed = host::DecodeCallback(module, failing, 100, {});
    EXPECT_FALSE(failed.Ok());
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // message begins with this text. The offset that follows is left open.
    EXPECT_EQ(failed.message.rfind(
                  "the PNG image of the read callback: the read callback failed at offset ", 0),
              0u)
        << failed.message;
    // No open descriptor is -1; the failure has to come back in the result.
    EXPECT_FALSE(host::DecodeDescriptor(module, -1, {}).Ok());
}

TEST(CppInterface, DecodeImageGivesLibpngsPixelsInEachFormat) {
    Bytes png = SuiteBytes("tbrn2c08.png");
    for (pngfilter_format format : {PNGFILTER_FORMAT_RGBA8, PNGFILTER_FORMAT_RGB8,
                                    PNGFILTER_FORMAT_GRAY8, PNGFILTER_FORMAT_BGRA8}) {
        host::Image image = host::DecodeImage(png.data(), png.size(), format);
        ASSERT_TRUE(image.Ok()) << image.message;
        // Rows are packed without gaps: 32 pixels take 128 bytes in RGBA8, 96 in RGB8 and 32 in
        // GRAY8.
        EXPECT_EQ(image.stride, 32 * pngfilter_format_bytes(format));
        EXPECT_TRUE(image.pixels == LibpngDecode(png, format)->pixels);
        EXPECT_TRUE(host::DecodeImageFile(SuitePath("tbrn2c08.png"), format).pixels ==
                    image.pixels);
    }
    host::Image missing = host::DecodeImageFile("/nonexistent.png", PNGFILTER_FORMAT_RGB8);
    EXPECT_EQ(missing.code, PNGFILTER_ERROR_IO);
    EXPECT_TRUE(missing.pixels.empty());
    EXPECT_NE(missing.message.find("/nonexistent.png: cannot open the file"), std::string::npos);
}

}  // namespace
}  // namespace capitest
