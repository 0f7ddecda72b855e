/*
 * Gives the C interface tests their input and a one-call decode. Image bytes are read from a file
 * into memory and can then be offered again as a temporary file or through a pipe that a
 * background thread fills. The helpers throw when the system refuses something, while decode
 * results go back to the caller as a code.
 */
#include "c_interface/capi_test_support.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/reference_decoder.h"

namespace capitest {

Bytes ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SuitePath(const std::string &name) {
    return pngtest::reference::PngSuitePath(name);
}

Bytes SuiteBytes(const std::string &name) {
    return ReadAll(SuitePath(name));
}

DecoderPtr NewDecoder() {
    DecoderPtr decoder(pngfilter_decoder_new());
    if (!decoder) throw std::bad_alloc();
    return decoder;
}

// Asks for the size first, then decodes into a buffer of exactly that size. A failed size query
// gives an empty result, but a failed decode still returns the full-size buffer, so callers must
// check rc.
Bytes DecodeWhole(pngfilter_decoder *decoder, pngfilter_format format, int *rc) {
    size_t size = 0;
    *rc = pngfilter_decoder_image_size(decoder, format, 0, &size);
    if (*rc != 0) return {};
    Bytes pixels(size);
    *rc = pngfilter_decoder_decode(decoder, format, pixels.data(), 0, pixels.size());
    return pixels;
}

TempFile::TempFile(const Bytes &contents) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/capi-test-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = folder;
    path_ = folder_ + "/image.png";
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char *>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
}

TempFile::~TempFile() {
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
}

struct FilledPipe::Writer {
    std::thread thread;
};

FilledPipe::FilledPipe(const Bytes &contents) {
    // A reader that stops early must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe failed");
    writer_ = std::make_unique<Writer>();
    int out = fds_[1];
    // The thread works on its own copies of the descriptor and the bytes, and it alone closes the
    // write end, which is how the reader sees the end of the data.
    writer_->thread = std::thread([out, contents] {
        size_t done = 0;
        while (done < contents.size()) {
            // Small writes: the reader meets the data as it arrives.
            ssize_t n =
                ::write(out, contents.data() + done, std::min<size_t>(500, contents.size() - done));
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(out);
    });
}

FilledPipe::~FilledPipe() {
    ::close(fds_[0]);
    // The read end is closed before the join: a writer blocked on a full pipe then gets an error
    // and leaves its loop, where joining first could wait forever.
    writer_->thread.join();
}

}  // namespace capitest
