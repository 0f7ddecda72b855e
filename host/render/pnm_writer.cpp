// PAM, PPM and PGM writers.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "module/host_error.h"
#include "render/image_writer.h"

namespace pngfilter::host {

// Picks an image format by name or extension, makes the writer for it, and writes the PAM, PPM and
// PGM kinds itself; PNG goes to the function declared here. Begin writes a text header and fixes
// the output channel count, which decides whether WriteRow passes rows straight through or
// converts them in line_. Begin therefore has to run before the first row. The stream belongs to
// the caller: Finish flushes it but does not close it.
std::unique_ptr<ImageWriter> MakePngWriter(std::FILE *out, const std::string &name);

namespace {

class PnmWriter final : public ImageWriter {
public:
    PnmWriter(ImageFileFormat kind, std::FILE *out, std::string name)
        : kind_(kind), out_(out), name_(std::move(name)) {}

    void Begin(uint32_t width, uint32_t height, PixelFormat format) override {
        width_ = width;
        format_ = format;
        std::string header;
        switch (kind_) {
            case ImageFileFormat::kPam: {
                const char *tuple = format == PixelFormat::kGrey  ? "GRAYSCALE"
                                    : format == PixelFormat::kRgb ? "RGB"
                                                                  : "RGB_ALPHA";
                header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                         std::to_string(height) + "\nDEPTH " + std::to_string(Channels(format)) +
                         "\nMAXVAL 255\nTUPLTYPE " + tuple + "\nENDHDR\n";
                // PAM takes the input's own channel count, so its rows are never converted and
                // alpha is kept.
                outChannels_ = Channels(format);
                break;
            }
            case ImageFileFormat::kPpm:
                header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
                outChannels_ = 3;
                break;
            // Only kPgm gets here, since MakeImageWriter sends kPng elsewhere.
            default:
                header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
                outChannels_ = 1;
                break;
        }
        Write(header.data(), header.size());
        // Sized even when rows need no conversion, because WriteRow takes the row's byte count
        // from it: 10 pixels of PPM give 30.
        line_.resize(static_cast<size_t>(width) * outChannels_);
    }

    void WriteRow(const uint8_t *row) override {
        int in = Channels(format_);
        if (in == outChannels_) {
            Write(row, line_.size());
            return;
        }
        for (uint32_t x = 0; x < width_; ++x) {
            const uint8_t *p = row + static_cast<size_t>(x) * in;
            uint8_t *q = line_.data() + static_cast<size_t>(x) * outChannels_;
            // Three channels out means PPM: grey is repeated into all three, and an alpha byte in
            // p[3] is skipped.
            if (outChannels_ == 3) {
                bool grey = format_ == PixelFormat::kGrey;
                q[0] = p[0];
                q[1] = grey ? p[0] : p[1];
                q[2] = grey ? p[0] : p[2];
            } else {
                // The weights add up to 1000 and the 500 rounds to nearest: pure red 255 gives
                // (76245 + 500) / 1000 = 76, and white stays 255.
                q[0] = format_ == PixelFormat::kGrey
                           ? p[0]
                           : static_cast<uint8_t>((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) /
                                                  1000u);
            }
        }
        Write(line_.data(), line_.size());
    }

    void Finish() override {
        // Earlier fwrite calls may only have filled the stdio buffer, so a failure can first
        // appear here.
        if (std::fflush(out_) != 0 || std::ferror(out_) != 0) {
            throw HostError(name_ + ": cannot write the image: " + std::strerror(errno));
        }
    }

private:
    void Write(const void *data, size_t size) {
        // An image of width 0 has empty rows, which count as written.
        if (size != 0 && std::fwrite(data, 1, size, out_) != size) {
            throw HostError(name_ + ": cannot write the image: " + std::strerror(errno));
        }
    }

    ImageFileFormat kind_;
    std::FILE *out_;
    std::string name_;
    uint32_t width_ = 0;
    PixelFormat format_ = PixelFormat::kRgb;
    int outChannels_ = 3;
    std::vector<uint8_t> line_;
};

std::string Lower(std::string text) {
    for (char &c : text) {
        // Maps ASCII letters only, so the result does not depend on the locale.
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return text;
}

}  // namespace

std::optional<ImageFileFormat> FormatFromName(const std::string &name) {
    std::string lower = Lower(name);
    // The whole name must match, without a dot: "PNG" is found, ".png" is not.
    if (lower == "png") return ImageFileFormat::kPng;
    if (lower == "pam") return ImageFileFormat::kPam;
    if (lower == "ppm") return ImageFileFormat::kPpm;
    if (lower == "pgm") return ImageFileFormat::kPgm;
    return std::nullopt;
}

const char *FormatName(ImageFileFormat format) {
    switch (format) {
        case ImageFileFormat::kPng: return "png";
        case ImageFileFormat::kPam: return "pam";
        case ImageFileFormat::kPpm: return "ppm";
        default: return "pgm";
    }
}

std::optional<ImageFileFormat> FormatFromExtension(const std::string &path) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: "a.b/c" has its dot at 1 and its slash
    // at 3, so it has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::nullopt;
    }
    // Only the text after the last dot counts: "x.tar.PNG" gives PNG, while "image." leaves an
    // empty name, which matches no format.
    return FormatFromName(path.substr(dot + 1));
}

std::unique_ptr<ImageWriter> MakeImageWriter(ImageFileFormat format, std::FILE *out,
                                             const std::string &name) {
    if (format == ImageFileFormat::kPng) {
        return MakePngWriter(out, name);
    }
    return std::make_unique<PnmWriter>(format, out, name);
}

}  // namespace pngfilter::host
