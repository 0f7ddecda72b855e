// Helpers of the C interface's tests: PngSuite bytes, files and pipes with
// known contents, and a decoder that frees itself.
#pragma once

#include <pngfilter/pngfilter.h>

#include <memory>
#include <string>

#include "c_interface/libpng_formats.h"

namespace capitest {

Bytes ReadAll(const std::string &path);
std::string SuitePath(const std::string &name);
Bytes SuiteBytes(const std::string &name);

struct DecoderDeleter {
    void operator()(pngfilter_decoder *decoder) const { pngfilter_decoder_free(decoder); }
};
using DecoderPtr = std::unique_ptr<pngfilter_decoder, DecoderDeleter>;
DecoderPtr NewDecoder();

// Decodes the decoder's source whole into a new buffer (stride: width *
// bytes a pixel); the code in *rc.
Bytes DecodeWhole(pngfilter_decoder *decoder, pngfilter_format format, int *rc);

// A file removed with its folder when the object goes.
class TempFile {
public:
    explicit TempFile(const Bytes &contents);
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &Path() const { return path_; }
    const std::string &Folder() const { return folder_; }

private:
    std::string folder_, path_;
};

// A pipe whose write end a thread fills with contents, then closes.
class FilledPipe {
public:
    explicit FilledPipe(const Bytes &contents);
    ~FilledPipe();
    FilledPipe(const FilledPipe &) = delete;
    FilledPipe &operator=(const FilledPipe &) = delete;
    int ReadEnd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
    struct Writer;
    std::unique_ptr<Writer> writer_;
};

}  // namespace capitest
