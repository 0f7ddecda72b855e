// Every kind of source gives the same pixels as libpng does from memory:
// path, descriptor, pipe, memory and the caller's callback (sizes known and
// not, short reads); sources that fail give a negative code and a sentence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "c_interface/capi_test_support.h"

namespace capitest {
namespace {

// The caller's source behind pngfilter_read_at_fn: the bytes, served at most
// `most` bytes a call (0: all asked for), failing from failAt on.
struct CallbackFile {
    // Borrowed: the vector must outlive the reads made through this source.
    const Bytes *bytes;
    size_t most = 0;
    // The largest value stands for a source that does not fail.
    uint64_t failAt = UINT64_MAX;
    int64_t answerBeyond = 0;  // added to a count: a source that lies
    int calls = 0;

    // Cuts the count down step by step: to the bytes left, to those before failAt, then to `most`.
    // With 100 bytes, most 7 and a request for 50 at offset 96, the first step leaves 4 and the
    // last keeps 4; at offset 40 the answer is 7.
    static int64_t Read(void *user, uint64_t offset, void *buffer, size_t size) {
        auto *self = static_cast<CallbackFile *>(user);
        ++self->calls;
        // Tested before the end of the data, so a failure wins over a plain end at the same
        // offset.
        if (offset >= self->failAt) return -1;
        if (offset >= self->bytes->size()) return 0;
        size_t n = std::min<size_t>(size, self->bytes->size() - offset);
        // Bytes before failAt are still served: with failAt 60, a read of 50 at offset 40 gives 20
        // and the next one, at 60, fails. The subtraction cannot wrap, since offsets from failAt
        // on have already returned.
        if (self->failAt != UINT64_MAX) n = std::min<uint64_t>(n, self->failAt - offset);
        if (self->most != 0) n = std::min(n, self->most);
        std::memcpy(buffer, self->bytes->data() + offset, n);
        // Only the returned count lies; n bytes were copied, so the caller's buffer is not
        // overrun.
        return static_cast<int64_t>(n) + self->answerBeyond;
    }
};

// One way of giving a decoder its source. What the function opens goes out through fd and pipe,
// because the source has to stay open after the function returns, until the decode is done.
struct SourceCase {
    const char *name;
    std::function<int(pngfilter_decoder *, const Bytes &, CallbackFile &, TempFile &, int &fd,
                      std::unique_ptr<FilledPipe> &)>
        set;
};

const SourceCase kSources[] = {
    {"path",
     [](pngfilter_decoder *d, const Bytes &, CallbackFile &, TempFile &file, int &,
        std::unique_ptr<FilledPipe> &) {
         return pngfilter_decoder_set_file(d, file.Path().c_str());
     }},
    {"descriptor",
     [](pngfilter_decoder *d, const Bytes &, CallbackFile &, TempFile &file, int &fd,
        std::unique_ptr<FilledPipe> &) {
         // Handed to the test, which checks and closes it after the decoder is gone.
         fd = ::open(file.Path().c_str(), O_RDONLY);
         return pngfilter_decoder_set_fd(d, fd);
     }},
    {"pipe",
     [](pngfilter_decoder *d, const Bytes &png, CallbackFile &, TempFile &, int &,
        std::unique_ptr<FilledPipe> &pipe) {
         // Kept in the test's pointer: a local pipe would be destroyed before the decode reads
         // from it.
         pipe = std::make_unique<FilledPipe>(png);
         return pngfilter_decoder_set_fd(d, pipe->ReadEnd());
     }},
    {"memory",
     [](pngfilter_decoder *d, const Bytes &png, CallbackFile &, TempFile &, int &,
        std::unique_ptr<FilledPipe> &) {
         return pngfilter_decoder_set_memory(d, png.data(), png.size());
     }},
    {"callback",
     [](pngfilter_decoder *d, const Bytes &png, CallbackFile &cb, TempFile &, int &,
        std::unique_ptr<FilledPipe> &) {
         // The decoder gets the address of cb as its user pointer, so cb must live until the last
         // read.
         return pngfilter_decoder_set_reader(d, &CallbackFile::Read, png.size(), &cb);
     }},
    {"callback of unknown size",
     [](pngfilter_decoder *d, const Bytes &, CallbackFile &cb, TempFile &, int &,
        std::unique_ptr<FilledPipe> &) {
         return pngfilter_decoder_set_reader(d, &CallbackFile::Read, PNGFILTER_SIZE_UNKNOWN, &cb);
     }},
    {"callback of 7 bytes a call",
     [](pngfilter_decoder *d, const Bytes &png, CallbackFile &cb, TempFile &, int &,
        std::unique_ptr<FilledPipe> &) {
         cb.most = 7;
         return pngfilter_decoder_set_reader(d, &CallbackFile::Read, png.size(), &cb);
     }},
    {"callback of unknown size, 7 bytes a call",
     [](pngfilter_decoder *d, const Bytes &, CallbackFile &cb, TempFile &, int &,
        std::unique_ptr<FilledPipe> &) {
         // No size is given here, so an answer of 7 bytes must not be taken for the end of the
         // data; Read marks the end with 0.
         cb.most = 7;
         return pngfilter_decoder_set_reader(d, &CallbackFile::Read, PNGFILTER_SIZE_UNKNOWN, &cb);
     }},
};

// A palette file with transparency, an interlaced 16-bit RGBA one, grey of 2
// bits with a transparent colour and one of several IDAT chunks.
const char *const kFiles[] = {"tbrn2c08.png", "basi6a16.png", "tbbn0g04.png", "oi9n2c16.png",
                              "tp1n3p08.png"};

// libpng decodes each file once, and the pixels from every kind of source are compared with that
// one result. Each source gets a new decoder and a new callback, so a setting such as most = 7
// does not carry over to the next.
TEST(Sources, EveryKindGivesLibpngsPixels) {
    for (const char *name : kFiles) {
        Bytes png = SuiteBytes(name);
        std::optional<LibpngImage> expected = LibpngDecode(png, PNGFILTER_FORMAT_RGBA8);
        ASSERT_TRUE(expected) << name;
        for (const SourceCase &source : kSources) {
            SCOPED_TRACE(std::string(name) + " from " + source.name);
            // The file, callback and pipe are declared before the decoder and therefore destroyed
            // after it, also when an ASSERT leaves the test early.
            TempFile file(png);
            CallbackFile callback{&png};
            // Stays -1 for the sources that open no descriptor, which skips the closing checks
            // below.
            int fd = -1;
            std::unique_ptr<FilledPipe> pipe;
            DecoderPtr decoder = NewDecoder();
            ASSERT_EQ(source.set(decoder.get(), png, callback, file, fd, pipe), 0)
                << pngfilter_decoder_message(decoder.get());
            int rc = 0;
            Bytes pixels = DecodeWhole(decoder.get(), PNGFILTER_FORMAT_RGBA8, &rc);
            EXPECT_EQ(rc, 0) << pngfilter_decoder_message(decoder.get());
            EXPECT_TRUE(pixels == expected->pixels);
            // Freed before the descriptor is looked at, so that the checks also cover what freeing
            // the decoder does to it.
            decoder.reset();
            if (fd >= 0) {
                // The descriptor is the caller's: still open, never moved.
                EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
                EXPECT_EQ(::close(fd), 0);
            }
        }
    }
}

// Compares both one-call functions with libpng's pixels, and checks the record they fill.
TEST(Sources, TheOneCallDecodesGiveWhatTheDecoderGives) {
    Bytes png = SuiteBytes("basn3p04.png");
    TempFile file(png);
    std::optional<LibpngImage> expected = LibpngDecode(png, PNGFILTER_FORMAT_BGRA8);
    ASSERT_TRUE(expected);
    pngfilter_image fromFile, fromMemory;
    ASSERT_EQ(pngfilter_decode_file(file.Path().c_str(), PNGFILTER_FORMAT_BGRA8, &fromFile), 0);
    ASSERT_EQ(pngfilter_decode_memory(png.data(), png.size(), PNGFILTER_FORMAT_BGRA8, &fromMemory),
              0);
    for (const pngfilter_image *image : {&fromFile, &fromMemory}) {
        EXPECT_EQ(image->width, 32u);
        EXPECT_EQ(image->height, 32u);
        // 32 pixels of 4 bytes, without padding between rows; the 128 * 32 = 4096 bytes can
        // therefore be compared as one block.
        EXPECT_EQ(image->stride, 128u);
        EXPECT_EQ(image->format, PNGFILTER_FORMAT_BGRA8);
        EXPECT_TRUE(Bytes(image->pixels, image->pixels + 128 * 32) == expected->pixels);
    }
    pngfilter_image_free(&fromFile);
    pngfilter_image_free(&fromMemory);
    // Freeing clears the pointer, which is what lets the second call find nothing to free.
    EXPECT_EQ(fromFile.pixels, nullptr);
    pngfilter_image_free(&fromFile);  // harmless twice
}

// A source that must fail, either when it is set or when pixels are read; code and words hold for
// whichever comes first.
struct FailingCase {
    const char *name;
    std::function<int(pngfilter_decoder *, CallbackFile &)> set;
    int code;
    const char *words;  // in the sentence
};

TEST(Sources, SourcesThatFailAreNamedWithTheCause) {
    Bytes png = SuiteBytes("basn2c08.png");
    const FailingCase cases[] = {
        {"callback failing in the image data",
         [&](pngfilter_decoder *d, CallbackFile &cb) {
             // Reads below this offset succeed, so the source works at first and breaks off later.
             cb.failAt = png.size() - 100;
             return pngfilter_decoder_set_reader(d, &CallbackFile::Read, png.size(), &cb);
         },
         PNGFILTER_ERROR_IO, "read callback failed at offset"},
        {"callback failing at once",
         [&](pngfilter_decoder *d, CallbackFile &cb) {
             // Read fails on its first call whatever offset is asked for, and the expected
             // sentence names offset 0.
             cb.failAt = 0;
             return pngfilter_decoder_set_reader(d, &CallbackFile::Read, PNGFILTER_SIZE_UNKNOWN,
                                                 &cb);
         },
         PNGFILTER_ERROR_IO, "read callback failed at offset 0"},
        {"callback giving more than asked",
         [&](pngfilter_decoder *d, CallbackFile &cb) {
             // A request for 50 bytes that is filled completely is answered with 55.
             cb.answerBeyond = 5;
             return pngfilter_decoder_set_reader(d, &CallbackFile::Read, png.size(), &cb);
         },
         PNGFILTER_ERROR_IO, "more bytes than it was asked for"},
        {"callback shorter than the size it gave",
         [&](pngfilter_decoder *d, CallbackFile &cb) {
             // Static because cb.bytes still points to it during the decode, after this function
             // has returned. The size given below remains that of the whole file, so Read answers
             // 0 from the halfway point on, and the expected code is TRUNCATED and not IO.
             static const Bytes head(png.begin(), png.begin() + png.size() / 2);
             cb.bytes = &head;
             return pngfilter_decoder_set_reader(d, &CallbackFile::Read, png.size(), &cb);
         },
         PNGFILTER_ERROR_TRUNCATED, "image data ends at row"},
        {"missing file",
         [](pngfilter_decoder *d, CallbackFile &) {
             return pngfilter_decoder_set_file(d, "/nonexistent/image.png");
         },
         PNGFILTER_ERROR_IO, "/nonexistent/image.png: cannot open the file: No such file"},
        {"directory",
         [](pngfilter_decoder *d, CallbackFile &) { return pngfilter_decoder_set_file(d, "/tmp"); },
         PNGFILTER_ERROR_IO, "/tmp: is a directory"},
        {"closed descriptor",
         [](pngfilter_decoder *d, CallbackFile &) { return pngfilter_decoder_set_fd(d, 1000); },
         PNGFILTER_ERROR_IO, "descriptor 1000: cannot read the file's size"},
        {"negative descriptor",
         [](pngfilter_decoder *d, CallbackFile &) { return pngfilter_decoder_set_fd(d, -1); },
         PNGFILTER_ERROR_ARGUMENT, "not an open descriptor"},
        {"memory beyond 2 GiB",
         [&](pngfilter_decoder *d, CallbackFile &) {
             // 2147483648, one more than the limit in the sentence. The vector is far smaller than
             // that, so the refusal must come before bytes past its end are touched.
             return pngfilter_decoder_set_memory(d, png.data(), size_t{1} << 31);
         },
         PNGFILTER_ERROR_TOO_LARGE, "larger than 2 GiB - 1 bytes"},
        {"empty memory",
         [&](pngfilter_decoder *d, CallbackFile &) {
             // The pointer is valid, so this is no argument error: the length of 0 counts as a
             // file that is not a PNG.
             return pngfilter_decoder_set_memory(d, png.data(), 0);
         },
         PNGFILTER_ERROR_NOT_PNG, "the file is empty"},
    };
    for (const FailingCase &c : cases) {
        SCOPED_TRACE(c.name);
        DecoderPtr decoder = NewDecoder();
        // Built anew for each case, since the set functions change its fields.
        CallbackFile callback{&png};
        int rc = c.set(decoder.get(), callback);
        // Decodes only if the source was accepted, and the decode then overwrites rc. The table
        // need not say at which of the two stages a case fails.
        if (rc == 0) {
            Bytes pixels = DecodeWhole(decoder.get(), PNGFILTER_FORMAT_RGB8, &rc);
        }
        EXPECT_EQ(rc, c.code) << pngfilter_decoder_message(decoder.get());
        // Searches for part of the sentence, so the text around the expected words may vary.
        EXPECT_NE(std::string(pngfilter_decoder_message(decoder.get())).find(c.words),
                  std::string::npos)
            << pngfilter_decoder_message(decoder.get());
    }
}

// Takes one decoder through no source, a 1-bit image, a 16-bit image and a refused file, to show
// that nothing of an earlier source remains.
TEST(Sources, ADecoderWithoutASourceRefusesAndANewSourceForgetsTheOld) {
    DecoderPtr decoder = NewDecoder();
    pngfilter_header header;
    EXPECT_EQ(pngfilter_decoder_read_header(decoder.get(), &header), PNGFILTER_ERROR_STATE);
    EXPECT_NE(std::string(pngfilter_decoder_message(decoder.get())).find("has no source"),
              std::string::npos);

    Bytes small = SuiteBytes("basn0g01.png"), large = SuiteBytes("basn6a16.png");
    ASSERT_EQ(pngfilter_decoder_set_memory(decoder.get(), small.data(), small.size()), 0);
    const pngfilter_facts *facts = nullptr;
    // Asked for right after the source is set, without reading the header first.
    ASSERT_EQ(pngfilter_decoder_facts(decoder.get(), &facts), 0);
    EXPECT_EQ(facts->bit_depth, 1);
    ASSERT_EQ(pngfilter_decoder_set_memory(decoder.get(), large.data(), large.size()), 0);
    ASSERT_EQ(pngfilter_decoder_read_header(decoder.get(), &header), 0);
    EXPECT_EQ(header.bit_depth, 16);
    // Fetched again after the change of source; the pointer from the first image is not relied on.
    // Colour type 6 is RGB with alpha, which the first image does not have.
    ASSERT_EQ(pngfilter_decoder_facts(decoder.get(), &facts), 0);
    EXPECT_EQ(facts->color_type, 6);
    // A failed set leaves no source.
    EXPECT_EQ(pngfilter_decoder_set_file(decoder.get(), "/nonexistent.png"), PNGFILTER_ERROR_IO);
    // The refused file also dropped the 16-bit image, so the header cannot come from that earlier
    // source.
    EXPECT_EQ(pngfilter_decoder_read_header(decoder.get(), &header), PNGFILTER_ERROR_STATE);
}

}  // namespace
}  // namespace capitest
