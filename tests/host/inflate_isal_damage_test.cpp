// Damaged data through the ISA-L cursor, as fuzz/host_streams_fuzzer.cpp
// found it: the bytes and the failure must be zlib's.
//
// 1. On damaged data ISA-L returns an error with a meaningless avail_in (all
//    bits set). The ISA-L cursor took offered - avail_in as the bytes it had
//    consumed, one more than its input held, so that its input buffer counted
//    SIZE_MAX bytes available. The cursor then handed over to zlib and read
//    on; the next clone of it (made before a read farther on) asked for a
//    buffer of SIZE_MAX bytes: an abort under AddressSanitizer, a lost clone
//    otherwise.
// 2. A dynamic block whose literal/length code zlib rejects at once
//    ("invalid literal/lengths set") is decoded by ISA-L without a word:
//    the decoded stream delivered 24097 bytes where zlib makes none.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "inflate/inflate_stream.h"
#include "inflate_reference.h"
#include "module/stream_object.h"

namespace hosttest {
namespace {

#ifdef PNGFILTER_HAVE_ISAL

using Bytes = std::vector<uint8_t>;
using pngfilter::host::InflateOptions;
using pngfilter::host::InflateReport;
using pngfilter::host::InflateStream;

// A zlib stream whose damage (a distance too far back) ISA-L meets long
// before zlib does: zlib makes 2334 bytes of it first.
const Bytes kDamaged = {
    0x78, 0x5E, 0xED, 0xD6, 0xB1, 0x0D, 0x00, 0x30, 0x08, 0x03, 0xB0, 0xB4, 0xEA, 0xFF, 0xD7,
    0xF0, 0x1F, 0xE5, 0x0E, 0xE4, 0x05, 0x31, 0x23, 0x20, 0xAE, 0xBE, 0x49, 0xDE, 0x99, 0x52,
    0x5A, 0x73, 0xB0, 0x04, 0x8E, 0xC1, 0x27, 0xF0, 0x11, 0xC5, 0x81, 0x58, 0x64, 0x02, 0x36,
    0x07, 0x43, 0x2A, 0xA6, 0x62, 0x2A, 0x5E, 0xAA, 0xE2, 0x0F, 0x98, 0xED, 0x5A, 0xB1,
};

// A first block whose literal/length code is invalid: zlib makes no byte.
const Bytes kInvalidCodeLengths = {
    0x78, 0xDA, 0xED, 0xCC, 0xC1, 0x09, 0xC2, 0x40, 0x10, 0x40, 0xD1, 0xE4, 0x7A, 0xB0, 0x0A,
    0x1B, 0x30, 0xA9, 0x42, 0x2F, 0x1E, 0x6C, 0x60, 0x89, 0x21, 0x87, 0x05, 0x11, 0x21, 0x22,
    0xB1, 0x8B, 0xED, 0xCC, 0x8E, 0x1C, 0x63, 0x48, 0x13, 0xC2, 0xFB, 0x97, 0x19, 0x86, 0xE1,
    0xD5, 0xBA, 0x16, 0x51, 0x63, 0x19, 0x73, 0xA7, 0x66, 0x9F, 0x73, 0x3F, 0x4D, 0xDD, 0xA5,
    0x3C, 0x9B, 0x76, 0xDE, 0xC7, 0x92, 0xFB, 0x6B, 0x37, 0x8E, 0xF9, 0xF1, 0xBA, 0x0F, 0xB9,
    0xDC, 0x7E, 0x4F, 0x9F, 0x58, 0x4B, 0xB1, 0x3D, 0x1E, 0xDA, 0x73, 0x1A, 0x22, 0x76, 0xEF,
    0xB4, 0x99, 0x0F, 0x15, 0x0A, 0x85, 0x42, 0xA1, 0x50, 0x28, 0x14, 0x0A, 0x85, 0x42, 0xA1,
    0x50, 0x28, 0x14, 0x0A, 0x85, 0x42, 0xA1, 0x50, 0x28, 0x14, 0x0A, 0x85, 0x42, 0xA1, 0x50,
    0x28, 0x14, 0x0A, 0x85, 0x42, 0xA1, 0x50, 0x28, 0x14, 0x0A, 0x85, 0x42, 0xA1, 0x50, 0x28,
    0x14, 0x0A, 0x85, 0x42, 0xA1, 0x50, 0x28, 0x14, 0x0A, 0x85, 0x42, 0xA1, 0x50, 0x28, 0x14,
    0x0A, 0x85, 0x42, 0xA1, 0x50, 0x28, 0x14, 0x0A, 0x85, 0x42, 0xA1, 0x50, 0x28, 0x14, 0x0A,
    0x85, 0x42, 0xA1, 0x50, 0xE8, 0x1F, 0xA0, 0x5F, 0x29, 0x48, 0x25, 0xB5,
};

TEST(InflateIsalDamage, CursorHandedToZlibClonesLikeAnyOther) {
    const Bytes whole = WholeInflate(kDamaged).bytes;
    ASSERT_EQ(whole.size(), 2334u);

    ChunkLikeSource source(kDamaged);
    InflateOptions options;
    options.inflater = InflateOptions::Inflater::kIsal;
    options.maxCursors = 4;
    options.checkpointInterval = 0;
    auto report = std::make_shared<InflateReport>();
    InflateStream *stream = InflateStream::Create(source.Handle(), options, report);
    HostStream *h = stream->Handle();
    auto read = [&](uint32_t at, uint32_t count) {
        reinterpret_cast<StreamSeekFn>(h->slots[HOST_STREAM_SEEK])(h, 0, static_cast<int32_t>(at));
        Bytes buffer(count);
        uint32_t got = 0;
        EXPECT_EQ(reinterpret_cast<StreamReadFn>(h->slots[HOST_STREAM_READ])(
                      h, buffer.data(), static_cast<int32_t>(count), &got),
                  0);
        buffer.resize(got);
        return buffer;
    };
    // ISA-L fails within this read; zlib takes over and delivers it.
    EXPECT_EQ(read(132, 349), Bytes(whole.begin() + 132, whole.begin() + 481));
    // Farther on: the cursor standing at 481 is cloned before it moves.
    EXPECT_EQ(read(559, 100), Bytes(whole.begin() + 559, whole.begin() + 659));
    EXPECT_EQ(report->clones, 1u);
    reinterpret_cast<StreamCloseFn>(h->slots[HOST_STREAM_CLOSE])(h);
}

// zlib refuses this block's literal/length code set at once; ISA-L accepts
// it and decodes on. The reference host allows that (the README lists it
// among the limits), but the damage must still end in a failure, at the
// stream's Adler-32 at the latest, and never in a clean end.
TEST(InflateIsalDamage, InvalidCodeLengthsEndInAFailure) {
    ASSERT_TRUE(WholeInflate(kInvalidCodeLengths).bytes.empty());
    ChunkLikeSource source(kInvalidCodeLengths);
    InflateOptions options;
    options.inflater = InflateOptions::Inflater::kIsal;
    InflateStream *stream =
        InflateStream::Create(source.Handle(), options, std::make_shared<InflateReport>());
    HostStream *h = stream->Handle();
    Bytes buffer(1u << 16);
    int32_t result = 0;
    for (int read = 0; read < 1024 && result == 0; ++read) {
        uint32_t got = 0;
        result = reinterpret_cast<StreamReadFn>(h->slots[HOST_STREAM_READ])(
            h, buffer.data(), static_cast<int32_t>(buffer.size()), &got);
        if (result == 0 && got < buffer.size()) break;  // a clean end
    }
    EXPECT_NE(result, 0) << "damaged data read to a clean end";
    reinterpret_cast<StreamCloseFn>(h->slots[HOST_STREAM_CLOSE])(h);
}

#endif  // PNGFILTER_HAVE_ISAL

}  // namespace
}  // namespace hosttest
