/*
 * Inflates the image data piece by piece and counts the bytes off against the rows the header
 * calls for. The constructor works out the passes and the total, Feed takes the IDAT contents in
 * file order and hands each inflated block to TakeRows, and Finish reports what is still missing.
 * The position (pass_, row_, rowLeft_) lives across calls, so IDAT chunks and blocks may split a
 * row anywhere. Of the inflated bytes only the filter types are judged, not the pixels.
 */
#include "check/image_data_check.h"

#include <climits>

namespace pngfilter::host {
namespace {

constexpr size_t kOutputBlock = 64 * 1024;

std::string ZlibProblem(int rc, const char *message) {
    if (rc == Z_NEED_DICT) {
        return "the zlib stream of the image data asks for a preset dictionary, which PNG "
               "does not allow";
    }
    std::string why = message != nullptr ? message : "error " + std::to_string(rc);
    // Compares with zlib's own message texts; any text not listed ends in the general message
    // below.
    if (why == "incorrect data check") {
        return "the Adler-32 checksum at the end of the image data's zlib stream is wrong "
               "(the data are damaged)";
    }
    if (why == "incorrect header check" || why == "unknown compression method" ||
        why == "invalid window size") {
        return "the image data do not start with a valid zlib header (zlib: " + why + ")";
    }
    return "the compressed image data are damaged (zlib: " + why + ")";
}

}  // namespace

ImageDataCheck::ImageDataCheck(const PngHeader &header) {
    passCount_ = PassesOf(header, passes_);
    for (int p = 0; p < passCount_; ++p) {
        if (passes_[p].rowBytes != 0) {
            // Each row has one filter byte in front: a 5 x 3 image of 8-bit RGB takes 3 x (15 + 1)
            // = 48 bytes.
            needed_ += passes_[p].rows * (passes_[p].rowBytes + 1);
        }
    }
    zlibReady_ = inflateInit(&zlib_) == Z_OK;
}

ImageDataCheck::~ImageDataCheck() {
    if (zlibReady_) {
        inflateEnd(&zlib_);
    }
}

std::string ImageDataCheck::Where() const {
    int pass = pass_;
    // pass_ may still stand on an empty pass, since TakeRows skips those only when the next byte
    // comes; this finds the pass that byte would belong to.
    while (pass + 1 < passCount_ && (passes_[pass].rowBytes == 0 || passes_[pass].rows == 0)) {
        ++pass;
    }
    std::string where =
        "row " + std::to_string(row_ + 1) + " of " + std::to_string(passes_[pass].rows);
    return passCount_ > 1 ? where + " of pass " + std::to_string(pass + 1) : where;
}

std::string ImageDataCheck::TakeRows(const uint8_t *data, size_t size) {
    // Comes before the walk below, which relies on it to stay within passes_.
    if (received_ + size > needed_) {
        return "the image data inflate to more than the " + std::to_string(needed_) +
               " bytes the rows of the image take";
    }
    received_ += size;
    size_t at = 0;
    while (at < size) {
        if (rowLeft_ != 0) {
            uint64_t take = rowLeft_ < size - at ? rowLeft_ : size - at;
            rowLeft_ -= take;
            at += static_cast<size_t>(take);
            // After the last row pass_ equals passCount_; the total checked above leaves no
            // further byte that would read passes_ there.
            if (rowLeft_ == 0 && ++row_ == passes_[pass_].rows) {
                row_ = 0;
                ++pass_;
            }
            continue;
        }
        while (passes_[pass_].rowBytes == 0 || passes_[pass_].rows == 0) {
            ++pass_;  // stays within the passes: received_ <= needed_
        }
        uint8_t filterType = data[at++];
        if (filterType > 4) {
            return Where() + " has filter type " + std::to_string(filterType) +
                   " (PNG's filter types are 0 to 4)";
        }
        rowLeft_ = passes_[pass_].rowBytes;
    }
    return {};
}

std::string ImageDataCheck::Feed(const uint8_t *data, size_t size) {
    if (!zlibReady_) {
        return "there is not enough memory to inflate the image data";
    }
    if (streamEnded_) {
        return size == 0 ? std::string() : "data follow the end of the image data's zlib stream";
    }
    uint8_t out[kOutputBlock];
    const uint8_t *in = data;
    size_t left = size;
    while (left != 0 && !streamEnded_) {
        // avail_in is a uInt, so larger input goes in several pieces.
        uInt chunk = left > UINT_MAX ? UINT_MAX : static_cast<uInt>(left);
        zlib_.next_in = const_cast<Bytef *>(in);
        zlib_.avail_in = chunk;
        do {
            zlib_.next_out = out;
            zlib_.avail_out = sizeof out;
            int rc = inflate(&zlib_, Z_NO_FLUSH);
            // Z_BUF_ERROR only means that no progress was possible, as when the last call used up
            // the input and filled out exactly; the extra call then yields 0 bytes and the loop
            // ends.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                return ZlibProblem(rc, zlib_.msg);
            }
            std::string problem = TakeRows(out, sizeof out - zlib_.avail_out);
            if (!problem.empty()) {
                return problem;
            }
            if (rc == Z_STREAM_END) {
                streamEnded_ = true;
                break;
            }
        } while (zlib_.avail_in != 0 || zlib_.avail_out == 0);
        size_t used = chunk - zlib_.avail_in;
        in += used;
        left -= used;
    }
    // Only a stream that has ended leaves input over.
    if (left != 0) {
        return std::to_string(left) +
               " bytes follow the end of the image data's zlib stream in this chunk";
    }
    return {};
}

std::string ImageDataCheck::Finish() {
    // Too many bytes need no case here, as TakeRows has refused them already.
    if (!streamEnded_ && received_ == needed_) {
        return "the image data's zlib stream holds every row but stops before its end and its "
               "Adler-32 checksum (the file may be cut short)";
    }
    if (!streamEnded_) {
        return "the image data's zlib stream is incomplete: it stops after " +
               std::to_string(received_) + " of the " + std::to_string(needed_) +
               " bytes the rows take (the file may be cut short)";
    }
    if (received_ < needed_) {
        return "the image data end early, at " + Where() + ": " + std::to_string(received_) +
               " of the " + std::to_string(needed_) + " bytes the rows take";
    }
    return {};
}

}  // namespace pngfilter::host
