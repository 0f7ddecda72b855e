/*
 * Decodes a PNG by running the filter module over a byte source and turning the outcome into a
 * code and a sentence. SetSource comes first; each decode then goes through Run, which reads the
 * chunk facts, streams the source to the module and converts the rows that come back, and Classify
 * names the result. The header and the facts are kept until the next SetSource, while the options
 * and the module's instance outlast it. A failure leaves its sentence in message_.
 */
#include "c_interface/decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "c_interface/shared_module.h"
#include "inflate/cursor_failures.h"
#include "module/driver.h"
#include "module/host_error.h"
#include "module/renamed_chunks_source.h"
#include "module/source_stream.h"
#include "render/luma.h"
#include "render/row_converter.h"

namespace pngfilter::host {
namespace {

// A decode given up before its rows: the code and the sentence.
struct Abandoned {
    int code;
    std::string message;
};

// False on overflow, and product then holds the wrapped value, which must not be used.
bool Multiply(size_t a, size_t b, size_t &product) {
    return !__builtin_mul_overflow(a, b, &product);
}

}  // namespace

Decoder::Decoder() = default;

Decoder::~Decoder() {
    // The instance goes back to the module that allocated it; a decoder that never ran has none.
    // The module itself is shared and stays.
    if (instance_ != nullptr && module_ != nullptr) {
        module_->Calls().freeProc(instance_);
    }
}

int Decoder::Fail(int code, std::string message) {
    message_ = std::move(message);
    return code;
}

int Decoder::SetSource(std::unique_ptr<ByteSource> source, std::string name) {
    source_ = std::move(source);
    name_ = std::move(name);
    // What was learnt from the old source must go, or ReadHeader and Facts would answer for the
    // previous image. decodeFacts_ needs no reset, since Prepare rebuilds it whenever prefix_ is
    // empty.
    prefix_.reset();
    full_.reset();
    header_.reset();
    message_.clear();
    return PNGFILTER_OK;
}

int Decoder::SetOption(int option, uint64_t value) {
    switch (option) {
        case PNGFILTER_OPTION_COMPLETE_TRANSPARENCY:
        case PNGFILTER_OPTION_FILTER_GAMMA:
        case PNGFILTER_OPTION_ZLIB_ONLY:
            if (value > 1) {
                return Fail(PNGFILTER_ERROR_ARGUMENT, "option " + std::to_string(option) +
                                                          " takes 0 or 1, not " +
                                                          std::to_string(value));
            }
            if (option == PNGFILTER_OPTION_COMPLETE_TRANSPARENCY) completeTransparency_ = value;
            if (option == PNGFILTER_OPTION_FILTER_GAMMA) filterGamma_ = value;
            if (option == PNGFILTER_OPTION_ZLIB_ONLY) zlibOnly_ = value;
            break;
        // A limit of 0 means no limit, here and for the side.
        case PNGFILTER_OPTION_MAX_PIXELS: maxPixels_ = value; break;
        case PNGFILTER_OPTION_MAX_SIDE: maxSide_ = value; break;
        case PNGFILTER_OPTION_ROWS_PER_CALL:
            // The cast below would cut a larger value: 4294967296 would become 0.
            if (value > UINT32_MAX) {
                return Fail(PNGFILTER_ERROR_ARGUMENT,
                            "rows per read call must fit in 32 bits, not " + std::to_string(value));
            }
            rowsPerCall_ = static_cast<uint32_t>(value);
            break;
        default:
            return Fail(PNGFILTER_ERROR_ARGUMENT,
                        "unknown decoder option " + std::to_string(option) +
                            "; the options are PNGFILTER_OPTION_* of pngfilter.h");
    }
    message_.clear();
    return PNGFILTER_OK;
}

const DecodeFacts &Decoder::Prepare(int &code, std::string &message) {
    // Read once per source. Full facts that are already there are copied instead of reading the
    // source again. A failed read is kept too and is no error yet: Run gets its code and message
    // and judges them.
    if (!prefix_) {
        const ReadFacts *from = full_ ? &*full_ : nullptr;
        if (from == nullptr) {
            ReadFacts &read = prefix_.emplace();
            read.code = ReadSourceFacts(*source_, true, read.facts, read.message);
            from = &read;
        } else {
            prefix_ = *full_;
        }
        decodeFacts_ = DecodeFactsOf(from->facts);
    }
    code = prefix_->code;
    message = prefix_->message;
    return decodeFacts_;
}

int Decoder::ReadFullFacts() {
    // The outcome is kept, failure included, so Classify and Facts can both ask without a second
    // read. message_ is left alone; the callers build the sentence.
    if (!full_) {
        ReadFacts &read = full_.emplace();
        read.code = ReadSourceFacts(*source_, false, read.facts, read.message);
    }
    return full_->code;
}

int Decoder::Begin() {
    // Tested before anything else, because a nested call would use the same instance and row
    // buffer as the decode in progress.
    if (busy_) {
        return Fail(PNGFILTER_ERROR_STATE,
                    "the decoder was called from inside one of its own row callbacks; call it "
                    "after the decode has returned");
    }
    if (source_ == nullptr) {
        return Fail(PNGFILTER_ERROR_STATE,
                    "the decoder has no source: give it one with pngfilter_decoder_set_file, "
                    "_set_fd, _set_memory or _set_reader first");
    }
    // The module and the instance are got on first use and kept for later images.
    if (module_ == nullptr) {
        std::string why;
        module_ = SharedModule(why);
        if (module_ == nullptr) {
            return Fail(PNGFILTER_ERROR_MODULE, why);
        }
    }
    if (instance_ == nullptr) {
        instance_ = module_->Calls().allocProc();
        if (instance_ == nullptr) {
            return Fail(
                PNGFILTER_ERROR_NO_MEMORY,
                name_ + ": cannot be read: the filter module has no memory for an instance");
        }
    }
    message_.clear();
    return PNGFILTER_OK;
}

int Decoder::Classify(const DecodeResult &result) {
    // The order decides the code: decodes that finished or were ended on purpose come first, then
    // a problem the source reports, which would otherwise pass for damage in the file, and last
    // what the module says.
    const std::string &problem = source_->Problem();
    switch (result.status) {
        case DecodeStatus::kComplete:
        case DecodeStatus::kHeaderOnly: return PNGFILTER_OK;
        case DecodeStatus::kStopped:
            return Fail(PNGFILTER_ERROR_STOPPED,
                        name_ + ": the decode was stopped by the row callback after row " +
                            std::to_string(result.rowsDelivered) + " of " +
                            std::to_string(result.info.Height()));
        case DecodeStatus::kCallLimit: return Fail(PNGFILTER_ERROR_ARGUMENT, result.message);
        default: break;
    }
    if (!problem.empty()) {
        return Fail(PNGFILTER_ERROR_IO, problem);
    }
    int code = PNGFILTER_ERROR_DAMAGED;
    if (result.status == DecodeStatus::kFailed) {
        if (result.openResult != 0) {
            switch (result.openResult) {
                case PNGFILTER_RESULT_UNREADABLE: code = PNGFILTER_ERROR_NOT_PNG; break;
                case PNGFILTER_RESULT_NO_MEMORY: code = PNGFILTER_ERROR_NO_MEMORY; break;
                case PNGFILTER_RESULT_BUSY: code = PNGFILTER_ERROR_STATE; break;
                case PNGFILTER_RESULT_UNSUPPORTED:
                case PNGFILTER_RESULT_BAD_COMPRESSION: code = PNGFILTER_ERROR_DAMAGED; break;
                default: code = PNGFILTER_ERROR_MODULE; break;
            }
        } else if (result.sectionResult != 0) {
            switch (result.sectionResult) {
                // Too little memory means something else here than at opening: there it is a plain
                // shortage, here it is put down to the size of the image.
                case PNGFILTER_RESULT_NO_MEMORY: code = PNGFILTER_ERROR_TOO_LARGE; break;
                case PNGFILTER_RESULT_BUSY: code = PNGFILTER_ERROR_STATE; break;
                default:
                    // The section's result does not tell a file that was cut off from a damaged
                    // one, so the full facts decide. That reads the source again unless they are
                    // already kept.
                    code = ReadFullFacts() == PNGFILTER_ERROR_TRUNCATED ? PNGFILTER_ERROR_TRUNCATED
                                                                        : PNGFILTER_ERROR_DAMAGED;
                    break;
            }
        } else {
            code = PNGFILTER_ERROR_MODULE;
        }
    } else if (result.inflate.failure == kTruncatedData ||
               ReadFullFacts() == PNGFILTER_ERROR_TRUNCATED) {
        // Either sign is enough; when the inflater itself ran out of data, the full facts are not
        // read.
        code = PNGFILTER_ERROR_TRUNCATED;
    }
    return Fail(code, result.message);
}

// Rows go out in one of two ways: place gives the address where a row is to be converted, while
// target is handed each row in rowBuffer_ and returns false to stop. check runs when the size is
// known and before the first row, so it can refuse the image or allocate for it. With readRows
// false neither way is used.
int Decoder::Run(OutputFormat format, bool readRows, const HeaderCheck &check, RowTarget target,
                 RowPlace place) {
    if (int rc = Begin(); rc != PNGFILTER_OK) {
        return rc;
    }
    int factsCode = 0;
    std::string factsMessage;
    const DecodeFacts &chunks = Prepare(factsCode, factsMessage);
    // The filter does not look at the signature; users of PNG readers expect
    // a file without it refused, and one that cannot be read named.
    if (factsCode == PNGFILTER_ERROR_IO && !source_->Problem().empty()) {
        return Fail(PNGFILTER_ERROR_IO, source_->Problem());
    }
    // Any other code lets the decode go ahead, and its own result then decides.
    if (factsCode == PNGFILTER_ERROR_NOT_PNG || factsCode == PNGFILTER_ERROR_IO) {
        return Fail(factsCode, name_ + ": " + factsMessage);
    }
    // The filter sees the file without its gAMA chunks unless asked to map
    // through its gamma tables.
    std::optional<RenamedChunksSource> hidden;
    // hidden is declared outside the if so that it lasts as long as the stream built on it.
    // source_ itself is unchanged, so the facts are still read from the real bytes.
    ByteSource *shown = source_.get();
    if (!filterGamma_ && !chunks.gammaChunks.empty()) {
        shown = &hidden.emplace(*source_, chunks.gammaChunks, "gAMa");
    }
    SourceStream stream(*shown);

    const StoredTransparency &stored = chunks.transparency;
    Luma luma(format == OutputFormat::kGray8 ? chunks.gamma : 0);
    std::optional<RowConverter> converter;
    DecodeOptions options;
    options.rowsPerCall = rowsPerCall_;
    options.readRows = readRows;
    if (zlibOnly_) {
        options.inflate.inflater = InflateOptions::Inflater::kZlib;
    }
    // Runs inside DecodeStream and returns nothing, so it gives a decode up by throwing Abandoned,
    // which is caught below.
    options.onHeader = [&](const FilterImageInfo &info) {
        pngfilter_header header{};
        header.width = info.Width();
        header.height = info.Height();
        header.bit_depth = chunks.bitDepth;
        header.color_type = chunks.colorType;
        header.interlaced = chunks.interlace == 1;
        // Transparency the file stores counts even if the filter reports none, but only while it
        // is being completed, as only then does the converter get it. A caller that picks RGB or
        // RGBA by has_alpha would lose it otherwise.
        bool stores =
            completeTransparency_ && (!stored.paletteAlphas.empty() || stored.colour.has_value());
        header.has_alpha = info.HasAlpha() || info.HasMask() || info.HasTransColor() || stores;
        if (info.Width() == 0 || info.Height() == 0) {
            throw Abandoned{PNGFILTER_ERROR_DAMAGED,
                            name_ +
                                ": the image has no pixels: its IHDR chunk gives a width or "
                                "height of 0, which PNG does not allow"};
        }
        // Kept only after the test for 0, so a kept header has at least one pixel each way.
        header_ = header;
        if (maxSide_ != 0 && std::max(info.Width(), info.Height()) > maxSide_) {
            throw Abandoned{PNGFILTER_ERROR_TOO_LARGE,
                            name_ + ": the image is " + std::to_string(info.Width()) + " x " +
                                std::to_string(info.Height()) + " pixels, more than the " +
                                std::to_string(maxSide_) +
                                " pixels a side this decoder takes (PNGFILTER_OPTION_MAX_SIDE)"};
        }
        // One side is widened to 64 bits first: 65536 x 65536 is 4294967296, which in 32 bits
        // would be 0 and pass any limit.
        if (maxPixels_ != 0 && uint64_t{info.Width()} * info.Height() > maxPixels_) {
            throw Abandoned{PNGFILTER_ERROR_TOO_LARGE,
                            name_ + ": the image has " + std::to_string(info.Width()) + " x " +
                                std::to_string(info.Height()) + " pixels, more than the limit of " +
                                std::to_string(maxPixels_) +
                                " set with PNGFILTER_OPTION_MAX_PIXELS"};
        }
        if (check) {
            // The checks call Fail themselves, so their sentence is already in message_ and is
            // carried along in the throw.
            if (int rc = check(info.Width(), info.Height()); rc != PNGFILTER_OK) {
                throw Abandoned{rc, message_};
            }
        }
        if (readRows) {
            try {
                converter.emplace(info, format, completeTransparency_ ? &stored : nullptr, luma);
            } catch (const HostError &error) {
                throw Abandoned{PNGFILTER_ERROR_MODULE, name_ + ": " + error.what()};
            }
            // With place, rows are converted straight into the image and need no buffer between.
            if (!place) rowBuffer_.resize(converter->RowBytes());
        }
    };
    options.onRow = [&](const DeliveredRow &row) {
        if (place) {
            converter->Convert(row, place(row.index));  // rows are below the height
            return true;
        }
        converter->Convert(row, rowBuffer_.data());
        // The next row overwrites the buffer, so target must copy what it wants to keep.
        return target(row.index, rowBuffer_.data(), rowBuffer_.size());
    };
    DecodeResult result;
    try {
        // Cleared on every way out, throws included; left set, it would make Begin refuse each
        // later call.
        busy_ = true;
        result = DecodeStream(*module_, stream, name_, options, instance_);
        busy_ = false;
    } catch (const Abandoned &abandoned) {
        busy_ = false;
        ReleaseLargeRowBuffer();
        return Fail(abandoned.code, abandoned.message);
    } catch (...) {
        busy_ = false;
        ReleaseLargeRowBuffer();
        throw;
    }
    ReleaseLargeRowBuffer();
    return Classify(result);
}

// A kept decoder (each thread keeps one for the one-call decodes) keeps its
// row buffer for the next image, but not the row of a very wide one.
void Decoder::ReleaseLargeRowBuffer() {
    constexpr size_t kKeptRowBytes = size_t{4} << 20;
    if (rowBuffer_.capacity() > kKeptRowBytes) {
        rowBuffer_ = {};
    }
}

int Decoder::ReadHeader(pngfilter_header &header) {
    // Begin is called for its refusal: in both cases it fails, with the sentence that fits.
    if (busy_ || source_ == nullptr) {
        return Begin();
    }
    if (!header_) {
        // No rows are read, so no converter is made and the format makes no difference to the
        // header.
        if (int rc = Run(OutputFormat::kRgba8, false, {}, {}); rc != PNGFILTER_OK) {
            return rc;
        }
    }
    if (!header_) {
        return Fail(PNGFILTER_ERROR_MODULE, name_ + ": the filter module sent no image header");
    }
    header = *header_;
    message_.clear();
    return PNGFILTER_OK;
}

int Decoder::ImageSize(OutputFormat format, size_t stride, size_t &size) {
    pngfilter_header header{};
    if (int rc = ReadHeader(header); rc != PNGFILTER_OK) {
        return rc;
    }
    size_t rowBytes = 0;
    if (!Multiply(header.width, OutputBytesPerPixel(format), rowBytes)) {
        return Fail(PNGFILTER_ERROR_TOO_LARGE,
                    name_ + ": a row of the image does not fit in memory");
    }
    if (stride == 0) {
        stride = rowBytes;
    }
    if (stride < rowBytes) {
        return Fail(PNGFILTER_ERROR_ARGUMENT, "the stride of " + std::to_string(stride) +
                                                  " bytes is less than a row of " +
                                                  std::to_string(rowBytes) + " bytes");
    }
    size_t total = 0;
    // The sum below takes 1 from the height, which would wrap at 0.
    if (header.height == 0 || rowBytes == 0) {
        size = 0;
        return PNGFILTER_OK;
    }
    // The last row needs only its pixels, not a whole stride: 10 x 3 RGBA pixels with a stride of
    // 64 take 2 * 64 + 40 = 168 bytes.
    if (!Multiply(stride, header.height - 1, total) ||
        __builtin_add_overflow(total, rowBytes, &total)) {
        return Fail(PNGFILTER_ERROR_TOO_LARGE,
                    name_ + ": the image of " + std::to_string(header.width) + " x " +
                        std::to_string(header.height) + " pixels does not fit in memory");
    }
    size = total;
    return PNGFILTER_OK;
}

int Decoder::DecodeInto(OutputFormat format, uint8_t *pixels, size_t stride, size_t bufferSize) {
    size_t bpp = OutputBytesPerPixel(format);
    auto check = [&](uint32_t width, uint32_t height) {
        size_t rowBytes = size_t{width} * bpp;
        size_t rowStride = stride != 0 ? stride : rowBytes;
        size_t needed = 0;
        if (rowStride < rowBytes) {
            return Fail(PNGFILTER_ERROR_ARGUMENT, "the stride of " + std::to_string(rowStride) +
                                                      " bytes is less than a row of " +
                                                      std::to_string(rowBytes) + " bytes");
        }
        if (height != 0 && (!Multiply(rowStride, height - 1, needed) ||
                            __builtin_add_overflow(needed, rowBytes, &needed))) {
            return Fail(PNGFILTER_ERROR_TOO_LARGE, name_ + ": the image does not fit in memory");
        }
        if (needed > bufferSize) {
            return Fail(PNGFILTER_ERROR_ARGUMENT,
                        "the buffer of " + std::to_string(bufferSize) + " bytes is too small for " +
                            std::to_string(width) + " x " + std::to_string(height) +
                            " pixels, which take " + std::to_string(needed) + " bytes");
        }
        // The row callback below shares this variable. Left at the 0 that asks for packed rows, it
        // would put every row on top of the first.
        stride = rowStride;
        return int{PNGFILTER_OK};
    };
    // No bounds test is needed for each row, since check has held the end of the last one against
    // bufferSize.
    return Run(format, true, check, {}, [&](uint32_t y) { return pixels + size_t{y} * stride; });
}

int Decoder::DecodeRows(OutputFormat format, pngfilter_row_fn rowFn, void *user) {
    // The senses are opposite: the C callback returns 0 to go on, target returns true. Any other
    // value ends the decode as PNGFILTER_ERROR_STOPPED.
    return Run(format, true, {}, [&](uint32_t y, const uint8_t *row, size_t bytes) {
        return rowFn(user, y, row, bytes) == 0;
    });
}

int Decoder::DecodeAllocated(OutputFormat format, const Allocate &allocate, uint32_t &width,
                             uint32_t &height, size_t &stride) {
    size_t bpp = OutputBytesPerPixel(format);
    uint8_t *pixels = nullptr;
    auto check = [&](uint32_t w, uint32_t h) {
        size_t bytes = 0;
        stride = size_t{w} * bpp;
        if (!Multiply(stride, h, bytes)) {
            return Fail(PNGFILTER_ERROR_TOO_LARGE, name_ + ": the image of " + std::to_string(w) +
                                                       " x " + std::to_string(h) +
                                                       " pixels does not fit in memory");
        }
        // Reached only after the limits in Run have passed, so an image they refuse costs no
        // memory. A decode that fails later leaves the pixels to whoever supplied allocate.
        pixels = allocate(bytes);
        if (pixels == nullptr) {
            return Fail(PNGFILTER_ERROR_NO_MEMORY, name_ + ": no memory for the " +
                                                       std::to_string(bytes) +
                                                       " bytes of the decoded image");
        }
        width = w;
        height = h;
        return int{PNGFILTER_OK};
    };
    // pixels is captured by reference, as it is still null when this callback is made and is set
    // by check before the first row.
    return Run(format, true, check, {}, [&](uint32_t y) { return pixels + size_t{y} * stride; });
}

int Decoder::DecodeNew(OutputFormat format, pngfilter_image &image) {
    // Frees the pixels on every way out, a throw included, until they are handed to the caller.
    struct Owned {
        unsigned char *pixels = nullptr;
        ~Owned() { std::free(pixels); }
    } owned;
    auto allocate = [&](size_t bytes) {
        // malloc(0) may return null, which DecodeAllocated would take for a lack of memory.
        owned.pixels = static_cast<unsigned char *>(std::malloc(bytes != 0 ? bytes : 1));
        return owned.pixels;
    };
    uint32_t width = 0, height = 0;
    size_t stride = 0;
    int rc = DecodeAllocated(format, allocate, width, height, stride);
    if (rc != PNGFILTER_OK) {
        return rc;
    }
    // Written only on success; a failed decode leaves the caller's image as it was.
    image.width = width;
    image.height = height;
    image.stride = stride;
    image.format = static_cast<pngfilter_format>(format);
    image.pixels = owned.pixels;
    // The caller owns the pixels from here on; without this the destructor would free them under
    // it.
    owned.pixels = nullptr;
    return PNGFILTER_OK;
}

int Decoder::Facts(const pngfilter_facts *&facts) {
    if (busy_ || source_ == nullptr) {
        return Begin();
    }
    int code = ReadFullFacts();
    // Set before the code is looked at, so what was read up to a failure can still be used. The
    // record lives in full_, and the next SetSource ends it.
    facts = &full_->facts.Record();
    if (code != PNGFILTER_OK) {
        return Fail(code, name_ + ": " + full_->message);
    }
    message_.clear();
    return PNGFILTER_OK;
}

}  // namespace pngfilter::host
