// pngfilter render: writes what a viewer shows, row by row as the module
// delivers them. A file is written under a temporary name beside OUT and
// renamed when complete, so a failed decode leaves no partial image.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "module/driver.h"
#include "module/host_error.h"
#include "progress_bar.h"
#include "render/image_writer.h"
#include "render/renderer.h"

namespace pngfilter::cli {
namespace {

// The output file: standard output, or a temporary file renamed at the end.
class Output {
public:
    explicit Output(const std::string &path) : path_(path) {
        if (path == "-") {
            file_ = stdout;
            return;
        }
        temporary_ = path + ".partial-" + std::to_string(::getpid());
        file_ = std::fopen(temporary_.c_str(), "wb");
        if (file_ == nullptr) {
            throw host::HostError(path +
                                  ": cannot create the output file: " + std::strerror(errno));
        }
    }
    ~Output() {
        if (!temporary_.empty()) {
            if (file_ != nullptr) {
                std::fclose(file_);
            }
            std::remove(temporary_.c_str());
        }
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    std::FILE *File() const { return file_; }
    const std::string &Name() const { return path_; }

    void Commit() {
        if (temporary_.empty()) {
            return;
        }
        int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0) {
            throw host::HostError(path_ + ": cannot write the image: " + std::strerror(errno));
        }
        if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
            throw host::HostError(path_ +
                                  ": cannot create the output file: " + std::strerror(errno));
        }
        temporary_.clear();
    }

private:
    std::string path_;
    std::string temporary_;
    std::FILE *file_ = nullptr;
};

}  // namespace

int RunRender(const host::Module &module, const Options &options) {
    const std::string &file = options.operands[0];
    try {
        Output output(options.operands[1]);
        std::unique_ptr<host::ImageWriter> writer =
            host::MakeImageWriter(*options.format, output.File(), output.Name());
        std::optional<host::Renderer> renderer;
        std::optional<ProgressBar> progress;
        std::vector<uint8_t> line;

        host::DecodeOptions decode;
        decode.rowsPerCall = options.rowsPerCall;
        decode.inflate.inflater = options.inflater;
        decode.onHeader = [&](const host::FilterImageInfo &info) {
            try {
                renderer.emplace(info);
            } catch (const host::HostError &error) {
                throw host::HostError(file + ": " + error.what());
            }
            line.resize(renderer->RowBytes());
            writer->Begin(renderer->Width(), renderer->Height(), renderer->Format());
            progress.emplace(renderer->Width(), renderer->Height());
        };
        decode.onRow = [&](const host::DeliveredRow &row) {
            renderer->Render(row, line.data());
            writer->WriteRow(line.data());
            progress->Update(row.index + 1);
            return true;
        };
        host::DecodeResult result = host::DecodeFile(module, file, decode);
        if (progress) {
            progress->Finish();
        }
        if (!result.Ok()) {
            Complain(result.message);
            return 1;
        }
        writer->Finish();
        output.Commit();
        return 0;
    } catch (const host::HostError &error) {
        Complain(error.what());
        return 1;
    }
}

}  // namespace pngfilter::cli
