// QImageReader through the plugin: size and format before reading, scaled
// reading, failures, the devices it reads from and when it stands in for
// Qt's own PNG handler. Expected values come from Qt's own
// PNG handler on the same bytes, or are worked out by hand.
#include <gtest/gtest.h>
#include <pngfilter/pngfilter.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryFile>
#include <string>
#include <thread>
#include <vector>

#include "qt_test_support.h"
#include "support/png_builder.h"
#include "support/reference_decoder.h"

namespace qttest {
namespace {

using pngtest::Bytes;
using pngtest::PngBuilder;

QString Suite(const char *name) {
    return QString::fromStdString(pngtest::reference::PngSuiteDir() + "/" + name + ".png");
}

QByteArray Q(const Bytes &bytes) {
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

Bytes B(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

constexpr QImage::Format kAlpha =
    Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? QImage::Format_ARGB32 : QImage::Format_RGBA8888;
constexpr QImage::Format kOpaque =
    Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? QImage::Format_RGB32 : QImage::Format_RGBX8888;

// ---- size and format ----

TEST(ReaderHeader, SizeAndFormatBeforeReadingAsTheImageHas) {
    struct Case {
        const char *file;
        QImage::Format format;  // Qt's own handler's where it has one of these
    } cases[] = {
        {"basn6a08", kAlpha},
        {"basn4a08", kAlpha},
        {"basi6a16", kAlpha},
        {"tbbn3p08", kAlpha},
        {"tbrn2c08", kAlpha},
        {"basn2c08", kOpaque},
        {"basn2c16", kOpaque},
        {"basn3p08", kOpaque},
        {"basn0g08", QImage::Format_Grayscale8},
        {"basn0g01", QImage::Format_Grayscale8},
        {"basn0g16", QImage::Format_Grayscale8},
        {"s09n3p02", kOpaque},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        QImageReader stock(Suite(c.file), "png");
        QImageReader reader(Suite(c.file), "pngfilter");
        EXPECT_EQ(reader.size(), stock.size());
        EXPECT_EQ(reader.imageFormat(), c.format);
        const QImage image = reader.read();
        EXPECT_EQ(image.format(), c.format);
        EXPECT_EQ(image.size(), stock.size());
        EXPECT_EQ(reader.format(), QByteArray("pngfilter"));
    }
}

// ---- scaled size ----

TEST(ReaderScaled, CloseToQtsOwnSmoothScaling) {
    // The expectation: Qt's own handler's image, in the format the plugin
    // gives, through QImage's smooth scaling (Qt's handler scales its 16-bit
    // images without premultiplying, so its own scaled read is no measure
    // there).
    struct Case {
        const char *file;
        QSize size;
        int tolerance;  // both average areas; Qt's in fixed point
    } cases[] = {
        {"basn2c08", {16, 16}, 1},
        {"basn2c08", {10, 7}, 3},
        {"basn6a08", {13, 20}, 3},
        {"basi0g08", {11, 11}, 3},
        {"basn3p08", {32, 5}, 3},
        {"basi4a16", {7, 9}, 3},
        {"basn0g01", {31, 31}, 5},  // edges of 0 and 255
        // Larger in a direction: scaled after decoding, as Qt's own handler does.
        {"basn2c08", {48, 40}, 0},
        {"basn6a08", {40, 16}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.file << " to " << c.size.width() << "x" << c.size.height());
        const QImage expected =
            ReadFile(Suite(c.file), "png")
                .image.convertToFormat(QImageReader(Suite(c.file), "pngfilter").imageFormat())
                .scaled(c.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const ReadResult plugin = ReadFile(Suite(c.file), "pngfilter", c.size);
        ASSERT_TRUE(plugin.ok);
        EXPECT_EQ(plugin.image.size(), c.size);
        if (c.size.width() <= 32 && c.size.height() <= 32) {
            // Made while the rows arrive: the unscaled image's format.
            EXPECT_EQ(plugin.image.format(),
                      QImageReader(Suite(c.file), "pngfilter").imageFormat());
        }
        EXPECT_LE(LargestDifference(expected, plugin.image), c.tolerance);
    }
}

TEST(ReaderScaled, AreaAveragesWorkedByHand) {
    struct Case {
        uint32_t width, height;
        Bytes grey;  // rows of the source
        QSize size;
        std::vector<int> expected;  // the target's grey levels, row by row
    } cases[] = {
        // Halves: the mean of each 2x2 block (177.5 rounds up).
        {4, 2, {0, 100, 200, 255, 50, 150, 250, 5}, {2, 1}, {75, 178}},
        // 3 to 2: a target pixel takes a whole source pixel and half of the
        // middle one: (0 + 45) / 1.5 and (45 + 180) / 1.5.
        {3, 1, {0, 90, 180}, {2, 1}, {30, 150}},
        // 3 rows to 2 the same way down.
        {1, 3, {0, 90, 180}, {1, 2}, {30, 150}},
        // To one pixel: the mean of all.
        {3, 2, {10, 20, 30, 40, 50, 60}, {1, 1}, {35}},
    };
    for (const Case &c : cases) {
        Bytes filtered;
        for (uint32_t y = 0; y < c.height; ++y) {
            filtered.push_back(0);
            filtered.insert(filtered.end(), c.grey.begin() + y * c.width,
                            c.grey.begin() + (y + 1) * c.width);
        }
        const QByteArray png =
            Q(pngtest::SimplePng({.width = c.width, .height = c.height}, filtered));
        const ReadResult plugin = ReadBytes(png, "pngfilter", c.size);
        ASSERT_TRUE(plugin.ok);
        ASSERT_EQ(plugin.image.size(), c.size);
        std::vector<int> levels;
        for (int y = 0; y < c.size.height(); ++y)
            for (int x = 0; x < c.size.width(); ++x)
                levels.push_back(qRed(plugin.image.pixel(x, y)));
        EXPECT_EQ(levels, c.expected) << c.width << "x" << c.height;
    }
}

// ---- failures ----

Bytes Cut(const Bytes &bytes, size_t keep) {
    return pngtest::Head(bytes, keep);
}

TEST(ReaderFailure, ReadFailsAndTheLibrarysSentenceIsLogged) {
    QFile source(Suite("basn2c08"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray whole = source.readAll();
    const Bytes original(whole.begin(), whole.end());
    Bytes damaged = original;
    damaged[damaged.size() - 40] ^= 0x5a;  // inside the compressed data
    struct Case {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"cut in the image data", Cut(original, original.size() - 100)},
        {"cut after the header", Cut(original, 40)},
        {"damaged image data", damaged},
        {"not a PNG file", B("GIF89a, not a PNG file at all")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        file.write(Q(c.bytes));
        file.close();
        // The library's own sentence for the same bytes.
        pngfilter_image expected;
        ASSERT_NE(pngfilter_decode_memory(c.bytes.data(), c.bytes.size(), PNGFILTER_FORMAT_RGBA8,
                                          &expected),
                  0);
        PluginWarnings warnings;
        QImageReader reader(file.fileName(), "pngfilter");
        QImage image;
        EXPECT_FALSE(reader.read(&image));
        EXPECT_TRUE(image.isNull());
        EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
        EXPECT_EQ(reader.errorString(), QImageReader(file.fileName(), "png").read().isNull()
                                            ? QString("Unable to read image data")
                                            : QString());
        ASSERT_EQ(warnings.messages().size(), 1);
        // The library names its source "the PNG image in memory"; the
        // plugin names the file instead.
        const std::string cause = expected.message;
        const std::string source = "the PNG image in memory: ";
        ASSERT_EQ(cause.compare(0, source.size(), source), 0) << cause;
        EXPECT_EQ(Std(warnings.messages()[0]),
                  Std(file.fileName()) + ": " + cause.substr(source.size()));
        pngfilter_image_free(&expected);
    }
}

// ---- devices ----

QByteArray SuiteBytes(const char *name) {
    QFile file(Suite(name));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

TEST(ReaderDevice, CanReadLooksAtTheSignatureWithoutConsumingIt) {
    QBuffer png, other;
    png.setData(SuiteBytes("basn0g08"));
    other.setData("\x89PNG\r\n\x1a_ almost");
    png.open(QIODevice::ReadOnly);
    other.open(QIODevice::ReadOnly);
    QImageReader reader(&png, "pngfilter"), not_png(&other, "pngfilter");
    EXPECT_TRUE(reader.canRead());
    EXPECT_EQ(png.pos(), 0);
    EXPECT_FALSE(not_png.canRead());
    EXPECT_EQ(other.pos(), 0);
    SequentialBytes stream(SuiteBytes("basn0g08"));
    QImageReader from_stream(&stream, "pngfilter");
    EXPECT_TRUE(from_stream.canRead());
    EXPECT_EQ(stream.bytesAvailable(), SuiteBytes("basn0g08").size());
}

TEST(ReaderDevice, EveryKindOfDeviceGivesTheSameImage) {
    for (const char *name : {"basn6a08", "basi2c16", "s09n3p02"}) {
        SCOPED_TRACE(name);
        const QByteArray bytes = SuiteBytes(name);
        const ReadResult stock = ReadBytes(bytes, "png");
        ASSERT_TRUE(stock.ok);
        // A device that cannot seek, its size asked for first.
        SequentialBytes stream(bytes);
        QImageReader from_stream(&stream, "pngfilter");
        EXPECT_EQ(from_stream.size(), stock.image.size());
        EXPECT_EQ(FirstDifference(stock.image, from_stream.read()), "");
        // The PNG file behind other bytes on a device that seeks.
        QBuffer embedded;
        embedded.setData(QByteArray("leading bytes") + bytes + QByteArray("trailing"));
        embedded.open(QIODevice::ReadOnly);
        embedded.seek(13);
        QImageReader from_middle(&embedded, "pngfilter");
        EXPECT_EQ(FirstDifference(stock.image, from_middle.read()), "");
    }
}

TEST(ReaderThreads, ManyReadersAtOnce) {
    // As viewers and thumbnailers read: a reader per image on a thread pool.
    const char *names[] = {"basn6a08", "basi2c16", "s09n3p02", "tbbn3p08", "basi0g01", "f04n2c08"};
    std::vector<QImage> alone;
    for (const char *name : names) alone.push_back(ReadFile(Suite(name), "png").image);
    std::vector<std::string> differences(std::size(names) * 8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < std::size(names); ++i) {
                const size_t k = (i + t) % std::size(names);
                QImageReader reader(Suite(names[k]), "pngfilter");
                reader.setScaledSize(t % 2 ? QSize(7, 5) : QSize());
                const QImage image = reader.read();
                differences[t * std::size(names) + k] =
                    t % 2 ? (image.size() == QSize(7, 5) ? "" : "not scaled")
                          : FirstDifference(alone[k], image);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (const std::string &difference : differences) EXPECT_EQ(difference, "");
}

// ---- standing in for Qt's own handler ----

struct Preference {
    explicit Preference(bool on) {
        if (on) qputenv("PNGFILTER_QT_PREFER", "1");
    }
    ~Preference() { qunsetenv("PNGFILTER_QT_PREFER"); }
};

// Qt's own handler reads a palette file as Indexed8, the plugin as RGB32:
// the format tells which of them read it.
QImage::Format FormatThrough(QImageReader &reader) {
    return reader.read().format();
}

TEST(ReaderPreference, PngStaysQtsUnlessTheProcessPrefersThePlugin) {
    for (bool prefer : {false, true}) {
        SCOPED_TRACE(prefer ? "preferred" : "not preferred");
        Preference preference(prefer);
        const QImage::Format expected = prefer ? kOpaque : QImage::Format_Indexed8;
        QImageReader by_suffix(Suite("basn3p08"));
        EXPECT_EQ(FormatThrough(by_suffix), expected);
        QImageReader by_name(Suite("basn3p08"), "png");
        EXPECT_EQ(FormatThrough(by_name), expected);
        QBuffer buffer;
        buffer.setData(SuiteBytes("basn3p08"));
        QImageReader by_content(&buffer);
        EXPECT_EQ(FormatThrough(by_content), expected);
        QImageReader by_key(Suite("basn3p08"), "pngfilter");
        EXPECT_EQ(FormatThrough(by_key), kOpaque);
        // Writing PNG files stays with Qt's own writer.
        QBuffer written;
        written.open(QIODevice::WriteOnly);
        EXPECT_TRUE(QImageWriter(&written, "png").write(QImage(2, 2, QImage::Format_RGB32)));
    }
}

TEST(ReaderPreference, ListedForReadingOnly) {
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("pngfilter"));
    EXPECT_TRUE(QImageReader::imageFormatsForMimeType("image/png").contains("pngfilter"));
    EXPECT_FALSE(QImageWriter::supportedImageFormats().contains("pngfilter"));
    // Qt's own handler still writes and reads "png".
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("png"));
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("png"));
}

TEST(ReaderPreference, OtherFormatsAreLeftAlone) {
    Preference preference(true);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(QImageWriter(&buffer, "bmp").write(image));
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), QByteArray("bmp"));
    EXPECT_EQ(reader.read().size(), QSize(3, 2));
}

}  // namespace
}  // namespace qttest
