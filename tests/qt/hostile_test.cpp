// Files built to hurt, the fuzzers' findings and damaged copies of PngSuite
// through the plugin, as a thumbnailer meets them: from a file (read where
// the decoder asks), from a device that cannot seek (read into memory) and
// scaled down while the rows arrive. Each ends in an image or a failed
// read, never a crash, a hang or a leak (the asan stage runs them under
// AddressSanitizer and UndefinedBehaviorSanitizer).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "qt_test_support.h"
#include "support/png_builder.h"
#include "support/reference_decoder.h"

namespace qttest {
namespace {

using pngtest::Be32;
using pngtest::Bytes;
using pngtest::PngBuilder;

QByteArray Q(const Bytes &bytes) {
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// The three ways; true when any of them gave an image. An image has the
// size the reader announced.
bool ReadEveryWay(const QByteArray &bytes) {
    bool any = false;
    auto check = [&](QImageReader &reader, QSize expected_if_known) {
        QImage image;
        if (reader.read(&image)) {
            any = true;
            EXPECT_FALSE(image.isNull());
            if (expected_if_known.isValid()) {
                EXPECT_EQ(image.size(), expected_if_known);
            }
        }
    };
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader from_buffer(&buffer, "pngfilter");
    const QSize size = from_buffer.size();
    check(from_buffer, size);
    SequentialBytes stream(bytes);
    QImageReader from_stream(&stream, "pngfilter");
    check(from_stream, QSize());
    QBuffer again;
    again.setData(bytes);
    again.open(QIODevice::ReadOnly);
    QImageReader scaled(&again, "pngfilter");
    scaled.setScaledSize(QSize(3, 2));
    check(scaled, QSize());
    return any;
}

pngtest::ChunkOptions Length(uint32_t length) {
    pngtest::ChunkOptions options;
    options.length = length;
    return options;
}

Bytes Grey8(uint32_t width, uint32_t height) {
    Bytes filtered;
    for (uint32_t y = 0; y < height; ++y) {
        filtered.push_back(uint8_t(y % 5));
        for (uint32_t x = 0; x < width; ++x) filtered.push_back(uint8_t(x * 7 + y));
    }
    return filtered;
}

TEST(HostileFiles, BuiltToHurtFail) {
    const Bytes small = Grey8(9, 7);
    Bytes bomb(64u << 20, 0);  // 64 MiB of zeros for a 16 x 16 image
    struct Case {
        const char *name;
        std::function<Bytes()> build;
    } cases[] = {
        {"empty file", [] { return Bytes(); }},
        {"signature only", [] { return PngBuilder().Build(); }},
        {"chunk length 2^31",
         [] {
             return PngBuilder().Chunk("IHDR", pngtest::IhdrData({}), Length(0x80000000u)).Build();
         }},
        {"chunk length 2^32 - 1 before the data",
         [&] {
             return PngBuilder()
                 .Ihdr({.width = 9, .height = 7})
                 .Chunk("tEXt", {'a', 0, 'b'}, Length(0xffffffffu))
                 .ImageData(small)
                 .Iend()
                 .Build();
         }},
        {"IDAT length 2^31",
         [&] {
             return PngBuilder()
                 .Ihdr({.width = 9, .height = 7})
                 .Idat(pngtest::Compress(small), Length(0x80000000u))
                 .Iend()
                 .Build();
         }},
        {"width 2^31 - 1, one row of nothing",
         [] {
             return PngBuilder().Ihdr({.width = 0x7fffffffu, .height = 1}).Idat({}).Iend().Build();
         }},
        {"2^31 - 1 rows with data for two",
         [] {
             return PngBuilder()
                 .Ihdr({.width = 1, .height = 0x7fffffffu})
                 .ImageData({0, 1, 0, 2})
                 .Iend()
                 .Build();
         }},
        {"65535 x 65535 RGBA 16-bit",
         [] {
             return PngBuilder()
                 .Ihdr({.width = 65535, .height = 65535, .bitDepth = 16, .colorType = 6})
                 .ImageData(Bytes(9, 0))
                 .Iend()
                 .Build();
         }},
        {"width 0", [] { return PngBuilder().Ihdr({.width = 0, .height = 5}).Iend().Build(); }},
        {"bit depth 3",
         [&] {
             return PngBuilder()
                 .Ihdr({.width = 9, .height = 7, .bitDepth = 3})
                 .ImageData(small)
                 .Iend()
                 .Build();
         }},
        {"IHDR of 12 bytes",
         [&] {
             Bytes ihdr = pngtest::IhdrData({.width = 9, .height = 7});
             ihdr.pop_back();
             return PngBuilder().Chunk("IHDR", ihdr).ImageData(small).Iend().Build();
         }},
        {"a thousand empty IDAT chunks and no data",
         [] {
             PngBuilder png;
             png.Ihdr({.width = 9, .height = 7});
             for (int i = 0; i < 1000; ++i) png.Idat({});
             return png.Iend().Build();
         }},
        {"data that is not zlib",
         [] {
             return PngBuilder()
                 .Ihdr({.width = 9, .height = 7})
                 .Idat(Bytes(80, 0xa5))
                 .Iend()
                 .Build();
         }},
        {"a zlib bomb: 64 MiB for 16 x 16",
         [&] {
             return PngBuilder()
                 .Ihdr({.width = 16, .height = 16})
                 .ImageData(bomb, 9)
                 .Iend()
                 .Build();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PluginWarnings quiet;
        const Bytes bytes = c.build();
        if (std::string(c.name).find("bomb") != std::string::npos) {
            // The first 256 bytes of rows give the image; the rest is never inflated.
            EXPECT_TRUE(ReadEveryWay(Q(bytes)));
            continue;
        }
        EXPECT_FALSE(ReadEveryWay(Q(bytes)));
    }
}

TEST(HostileFiles, CutAtEveryLength) {
    // Interlaced RGBA with text behind the image data: every length fails
    // but the whole file, or succeeds only once the image data is complete.
    Bytes filtered;
    for (int i = 0; i < 400; ++i) filtered.push_back(uint8_t(i * 13));
    const Bytes whole =
        PngBuilder()
            .Ihdr({.width = 5, .height = 5, .bitDepth = 8, .colorType = 6, .interlace = 1})
            .Chunk("zTXt", pngtest::Concat({{'k', 0, 0}, pngtest::Compress({'v', 'v'})}))
            .ImageData(filtered, 6, {20, 20})
            .Chunk("tEXt", {'e', 0, 'n', 'd'})
            .Iend()
            .Build();
    PluginWarnings quiet;
    for (size_t keep = 0; keep < whole.size(); ++keep) {
        SCOPED_TRACE(keep);
        ReadEveryWay(Q(pngtest::Head(whole, keep)));
    }
    EXPECT_TRUE(ReadEveryWay(Q(whole)));
}

TEST(HostileFiles, FuzzerFindings) {
    // The first eight bytes of each are the fuzz host's choices: read both
    // with and without them.
    const QString folder = QStringLiteral(PNGFILTER_TEST_SOURCE_DIR "/crashers");
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    PluginWarnings quiet;
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(".md")) continue;
        SCOPED_TRACE(Std(path));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ReadEveryWay(bytes);
        ReadEveryWay(bytes.mid(8));
        ++count;
    }
    EXPECT_GE(count, 5);
}

TEST(HostileFiles, DamagedCopiesOfPngSuite) {
    // tools/damage_png: one change each (a byte, a cut, a chunk dropped,
    // swapped or doubled), chunk CRCs kept correct.
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QDir suite(QString::fromStdString(pngtest::reference::PngSuiteDir()));
    const QStringList files = suite.entryList({"*.png"}, QDir::Files);
    ASSERT_GT(files.size(), 150);
    for (const QString &name : files) {
        // Files not made of whole chunks are refused by the tool: they are
        // damaged already, and the comparison tests read them.
        QProcess damage;
        damage.setStandardErrorFile(QProcess::nullDevice());
        damage.start(QStringLiteral(PNGFILTER_DAMAGE_PNG),
                     {"7", "3", suite.filePath(name), out.path()});
        damage.waitForFinished();
    }
    const QStringList damaged = QDir(out.path()).entryList(QDir::Files);
    EXPECT_GT(damaged.size(), 400);
    PluginWarnings quiet;
    int read = 0;
    for (const QString &name : damaged) {
        SCOPED_TRACE(Std(name));
        QFile file(QDir(out.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        read += ReadEveryWay(file.readAll());
    }
    // Many changes (an ancillary chunk's byte, a doubled tEXt) leave a
    // readable image; most cuts and image data changes do not.
    EXPECT_GT(read, 0);
    EXPECT_LT(read, damaged.size());
}

}  // namespace
}  // namespace qttest
