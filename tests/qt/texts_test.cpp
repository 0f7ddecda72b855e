// The file's text chunks and resolution through the plugin, as Qt's own PNG
// handler puts them on the image and into QImageReader::text(), on the same
// bytes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <string>

#include "qt_test_support.h"
#include "support/png_builder.h"

namespace qttest {
namespace {

using pngtest::Bytes;
using pngtest::PngBuilder;

QByteArray Q(const Bytes &bytes) {
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// The bytes of a literal, NULs inside included, the closing one not.
template <size_t N>
Bytes Lit(const char (&text)[N]) {
    return Bytes(text, text + N - 1);
}

Bytes B(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

Bytes TextFixture() {
    const Bytes filtered = {0, 0x10, 0x20};
    return PngBuilder()
        .Ihdr({.width = 2, .height = 1, .bitDepth = 8, .colorType = 0})
        .Chunk("tEXt", Lit("Title\0caf\xe9  with \t runs"))
        .Chunk("zTXt",
               pngtest::Concat({Lit("Comment\0\0"), pngtest::Compress(B("inflated text "))}))
        .Chunk("iTXt", Lit("Author\0\0\0de\0Verfasser\0J\xc3\xbcrgen"))
        .Chunk("iTXt", pngtest::Concat({Lit("Software\0\1\0\0\0"),
                                        pngtest::Compress(B("compressed \xe2\x9c\x93"))}))
        .Chunk("iTXt", Lit("Gr\xfc\xdf\0\0\0\0\0Latin-1 keyword"))
        .Chunk("tEXt", Lit("Title\0second title"))
        .Chunk("zTXt", Lit("Broken\0\0not zlib"))
        .ImageData(filtered)
        .Chunk("tEXt", Lit("After\0the image data"))
        .Iend()
        .Build();
}

TEST(ReaderText, ImageTextsAsQtsOwnHandlerSetsThem) {
    const QByteArray png = Q(TextFixture());
    const ReadResult stock = ReadBytes(png, "png");
    const ReadResult plugin = ReadBytes(png, "pngfilter");
    ASSERT_TRUE(stock.ok);
    ASSERT_TRUE(plugin.ok);
    EXPECT_EQ(Texts(plugin.image), Texts(stock.image));
    // By hand: Latin-1 and UTF-8 decoded, the later Title kept, the broken
    // zTXt left out, the text behind the image data included.
    EXPECT_EQ(plugin.image.text("Title"), QString("second title"));
    EXPECT_EQ(plugin.image.text("Author"), QString::fromUtf8("J\xc3\xbcrgen"));
    EXPECT_EQ(plugin.image.text("Software"), QString::fromUtf8("compressed \xe2\x9c\x93"));
    EXPECT_EQ(plugin.image.text("After"), QString("the image data"));
    EXPECT_EQ(plugin.image.text(QString::fromUtf8("Gr\xc3\xbc\xc3\x9f")),
              QString("Latin-1 keyword"));
    EXPECT_FALSE(plugin.image.textKeys().contains("Broken"));
}

TEST(ReaderText, ReaderTextsBeforeReadingHoldEveryChunk) {
    const QByteArray png = Q(TextFixture());
    QBuffer stock_buffer, buffer;
    stock_buffer.setData(png);
    buffer.setData(png);
    QImageReader stock(&stock_buffer, "png");
    QImageReader reader(&buffer, "pngfilter");
    // Qt's own handler knows the chunks before the image data only; the
    // plugin reads the whole file's chunks (a listed difference).
    for (const QString &key : stock.textKeys()) {
        SCOPED_TRACE(Std(key));
        EXPECT_EQ(reader.text(key), stock.text(key));
    }
    EXPECT_EQ(reader.text("Title"), QString("second title"));
    EXPECT_EQ(reader.text("After"), QString("the image data"));
    QStringList keys = stock.textKeys();
    keys.append("After");
    keys.sort();
    EXPECT_EQ(reader.textKeys(), keys);
    // Values made single-spaced, as Qt's readers give them.
    EXPECT_EQ(reader.text("Comment"), QString("inflated text"));
}

TEST(ReaderText, ResolutionInMetresOnly) {
    const Bytes filtered = {0, 7};
    struct Case {
        uint32_t x, y;
        uint8_t unit;
    } cases[] = {{2835, 5670, 1}, {2835, 5670, 0}, {1, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << int(c.unit));
        const QByteArray png = Q(
            PngBuilder()
                .Ihdr({.width = 1, .height = 1})
                .Chunk("pHYs", pngtest::Concat({pngtest::Be32(c.x), pngtest::Be32(c.y), {c.unit}}))
                .ImageData(filtered)
                .Iend()
                .Build());
        const ReadResult stock = ReadBytes(png, "png"), plugin = ReadBytes(png, "pngfilter");
        ASSERT_TRUE(plugin.ok);
        EXPECT_EQ(plugin.image.dotsPerMeterX(), stock.image.dotsPerMeterX());
        EXPECT_EQ(plugin.image.dotsPerMeterY(), stock.image.dotsPerMeterY());
    }
}

}  // namespace
}  // namespace qttest
