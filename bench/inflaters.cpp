// The inflaters alone, on the concatenated IDAT data of a file, each into one
// buffer of the whole inflated size: what a decoder could reach if inflating
// were all it did.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "decoder.h"

namespace pngbench {
namespace {

// Inflates file.idat into out.own with zlib, ISA-L or libdeflate. The shared Prepare sizes the
// buffer to filteredBytes and must run before Decode, which takes the buffer's size as the
// expected length and succeeds only when the output fills it exactly. On success out.data points
// into out.own. MakeInflaterDecoder picks the class by name, while InflateWithZlib works without a
// Decoder and throws instead of returning false.
class InflaterDecoder : public Decoder {
public:
    OutputKind Kind() const override { return OutputKind::kFiltered; }
    void Prepare(const BenchFile &file, Output &out) override {
        out.layout = {};
        out.own.resize(file.filteredBytes);
    }
};

// zlib's inflate with Z_FINISH over the whole buffer (its fastest use).
class ZlibInflater final : public InflaterDecoder {
public:
    std::string Name() const override { return "zlib"; }
    bool Decode(const BenchFile &file, Output &out) override {
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK) {
            return Fail("zlib cannot start");
        }
        zs.next_in = const_cast<Bytef *>(file.idat.data());
        zs.avail_in = static_cast<uInt>(file.idat.size());
        zs.next_out = out.own.data();
        zs.avail_out = static_cast<uInt>(out.own.size());
        int rc = inflate(&zs, Z_FINISH);
        // Ends the stream on both paths before the result is judged; avail_out stays readable
        // because zs belongs to this function.
        inflateEnd(&zs);
        // Z_STREAM_END rules out a stream that is cut short or longer than the buffer, and
        // avail_out catches one that ends before filling it.
        if (rc != Z_STREAM_END || zs.avail_out != 0) {
            return Fail("zlib: the data does not inflate to the image size");
        }
        out.data = out.own.data();
        return true;
    }
};

// ISA-L's streaming inflater (the state an inflate cursor keeps), with the
// zlib wrapper and its Adler-32 checked; as isal-rows, asked for one
// filtered row per call, as the module reads a non-interlaced image.
class IsalInflater final : public InflaterDecoder {
public:
    // The state is allocated once and reset by isal_inflate_init in each Decode, which keeps the
    // allocation out of the timed part.
    explicit IsalInflater(bool byRows)
        : state_(std::make_unique<inflate_state>()), byRows_(byRows) {}
    std::string Name() const override { return byRows_ ? "isal-rows" : "isal"; }
    // The passes of an interlaced image have rows of differing lengths, so one fixed piece size
    // would not match its rows.
    bool Handles(const BenchFile &file) const override {
        return !byRows_ || file.header.interlace == 0;
    }
    bool Decode(const BenchFile &file, Output &out) override {
        inflate_state &state = *state_;
        isal_inflate_init(&state);
        state.crc_flag = ISAL_ZLIB;
        state.next_in = const_cast<uint8_t *>(file.idat.data());
        state.avail_in = static_cast<uint32_t>(file.idat.size());
        const uint64_t total = out.own.size();
        // The extra byte is the filter type in front of each row. With RowBytes of 300 and a total
        // of 1000, the calls ask for 301, 301, 301 and 97 bytes.
        const uint64_t piece =
            byRows_ ? RowBytes(file.header, file.header.width) + 1 : std::max<uint64_t>(total, 1);
        int rc = ISAL_DECOMP_OK;
        // Each call continues where the last one stopped, since the state carries over. The two
        // breaks end the loop when the input runs dry, which would otherwise repeat forever with
        // ISAL_DECOMP_OK and no new bytes.
        for (uint64_t done = 0; done < total && rc == ISAL_DECOMP_OK;) {
            state.next_out = out.own.data() + done;
            state.avail_out = static_cast<uint32_t>(std::min(piece, total - done));
            const uint32_t offered = state.avail_out;
            rc = isal_inflate(&state);
            if (state.avail_out == offered) break;  // no progress
            done += offered - state.avail_out;
            if (done < total && state.avail_out != 0) break;  // ended early
        }
        // ISAL_DECOMP_OK alone proves little, as it is also returned when input or output room
        // runs out; the block state shows that the stream reached its end.
        if (rc != ISAL_DECOMP_OK || state.block_state != ISAL_BLOCK_FINISH ||
            state.avail_out != 0) {
            return Fail("isal: the data does not inflate to the image size (" + std::to_string(rc) +
                        ")");
        }
        out.data = out.own.data();
        return true;
    }

private:
    std::unique_ptr<inflate_state> state_;
    bool byRows_;
};

// libdeflate: whole buffer in, whole buffer out, Adler-32 checked.
class LibdeflateInflater final : public InflaterDecoder {
public:
    // One decompressor serves every Decode of this object and is freed in the destructor.
    LibdeflateInflater() : decompressor_(libdeflate_alloc_decompressor()) {
        if (decompressor_ == nullptr) {
            throw std::runtime_error("libdeflate cannot start");
        }
    }
    ~LibdeflateInflater() override { libdeflate_free_decompressor(decompressor_); }
    std::string Name() const override { return "libdeflate"; }
    bool Decode(const BenchFile &file, Output &out) override {
        size_t made = 0;
        libdeflate_result rc =
            libdeflate_zlib_decompress(decompressor_, file.idat.data(), file.idat.size(),
                                       out.own.data(), out.own.size(), &made);
        // Because made is passed in, libdeflate reports success even for output shorter than the
        // buffer, so the length needs its own comparison.
        if (rc != LIBDEFLATE_SUCCESS || made != out.own.size()) {
            return Fail("libdeflate: the data does not inflate to the image size");
        }
        out.data = out.own.data();
        return true;
    }

private:
    libdeflate_decompressor *decompressor_;
};

}  // namespace

std::unique_ptr<Decoder> MakeInflaterDecoder(const std::string &name) {
    if (name == "zlib") return std::make_unique<ZlibInflater>();
    if (name == "isal" || name == "isal-rows") {
        return std::make_unique<IsalInflater>(name == "isal-rows");
    }
    if (name == "libdeflate") return std::make_unique<LibdeflateInflater>();
    throw std::runtime_error("unknown inflater " + name);
}

Bytes InflateWithZlib(const BenchFile &file) {
    Bytes inflated(file.filteredBytes);
    uLongf size = static_cast<uLongf>(inflated.size());
    // size goes in as the capacity and comes back as the bytes written. A stream that is too long
    // fails with Z_BUF_ERROR; one that is too short returns Z_OK and is caught by the size
    // comparison.
    int rc = uncompress(inflated.data(), &size, file.idat.data(), file.idat.size());
    if (rc != Z_OK || size != inflated.size()) {
        throw std::runtime_error(file.name + ": zlib cannot inflate the image data whole");
    }
    return inflated;
}

}  // namespace pngbench
