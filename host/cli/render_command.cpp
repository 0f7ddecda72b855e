// pngfilter render: writes what a viewer shows, row by row as the module
// delivers them, into the output (see output_file.h for how it is written).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "damage_named_decode.h"
#include "module/driver.h"
#include "module/file_stream.h"
#include "module/host_error.h"
#include "output_file.h"
#include "progress_bar.h"
#include "render/image_writer.h"
#include "render/renderer.h"
#include "row_limit.h"

namespace pngfilter::cli {
namespace {

namespace fs = std::filesystem;

// Makes the directories an output in a directory needs.
void MakeParentDirectories(const std::string &path) {
    fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) {
        return;  // -o . : the current directory
    }
    std::error_code error;
    // Directories that exist already are no error. The error_code form is used so that a failure
    // can become a HostError, which RunRender reports.
    fs::create_directories(parent, error);
    if (error) {
        throw host::HostError(parent.string() +
                              ": cannot make the output directory: " + error.message());
    }
}

}  // namespace

// Keeps the input's relative path below the output directory and swaps its last extension for the
// format's name, so options.format must be set. Normalizing turns "./a" into "a", which is how a
// path without a parent reaches MakeParentDirectories.
std::string OutputInDirectory(const Options &options, const BatchFile &input) {
    fs::path out = fs::path(options.outputDir) / input.relative;
    out.replace_extension(host::FormatName(*options.format));
    return out.lexically_normal().string();
}

// Renders one file and returns 0, or 1 after a complaint in report. The work happens in two
// callbacks run by the decode: onHeader checks the image and builds the renderer, output, writer
// and bar, and onRow then uses them for each row. Commit comes last, so any earlier return or
// throw leaves the output uncommitted. Only HostError is caught here; other exceptions go to the
// caller.
int RunRender(Worker &worker, const Options &options, const BatchFile &input, FileReport &report) {
    const std::string &file = input.path;
    try {
        std::string outPath =
            options.outputDir.empty() ? options.operands[1] : OutputInDirectory(options, input);
        if (!options.outputDir.empty()) {
            MakeParentDirectories(outPath);
        }
        const InputIdentity identity = IdentifyInput(file);
        // The output is opened once the input shows an image: a file that
        // cannot be read leaves no trace, and a FIFO's reader is not kept waiting.
        std::unique_ptr<OutputFile> output;
        // Declared after output so that it is destroyed before it: the writer holds the FILE that
        // output manages.
        std::unique_ptr<host::ImageWriter> writer;
        std::optional<host::Renderer> renderer;
        std::optional<ProgressBar> progress;
        std::vector<uint8_t> line;
        const bool showProgress = options.verbosity != Verbosity::kQuiet;

        host::DecodeOptions decode;
        decode.rowsPerCall = options.rowsPerCall;
        decode.inflate.inflater = options.inflater;
        decode.onHeader = [&](const host::FilterImageInfo &info) {
            std::string empty = EmptyImageProblem(host::FileStream::NameFor(file), info);
            if (!empty.empty()) {
                throw host::HostError(empty);
            }
            try {
                renderer.emplace(info);
            } catch (const host::HostError &error) {
                throw host::HostError(host::FileStream::NameFor(file) + ": " + error.what());
            }
            // Checked before line is sized, so that a row over the limit is refused rather than
            // allocated.
            std::string tooWide =
                RowLimitProblem(host::FileStream::NameFor(file), renderer->Width(),
                                renderer->RowBytes(), "rendered", "render");
            if (!tooWide.empty()) {
                throw host::HostError(tooWide);
            }
            line.resize(renderer->RowBytes());
            // Opened only after every check above has passed. With force, a terminal is accepted
            // too.
            output = OutputFile::Open(outPath, identity, !options.force);
            writer = host::MakeImageWriter(*options.format, output->File(), output->Name());
            writer->Begin(renderer->Width(), renderer->Height(), renderer->Format());
            // Of several files, the bar says whose it is.
            progress.emplace(renderer->Width(), renderer->Height(), showProgress,
                             options.severalFiles ? host::FileStream::NameFor(file) : "");
        };
        decode.onRow = [&](const host::DeliveredRow &row) {
            renderer->Render(row, line.data());
            writer->WriteRow(line.data());
            // The index counts from 0: row 99 of 100 reports 100 rows done, which the bar draws
            // without waiting for its interval.
            progress->Update(row.index + 1);
            return true;
        };
        host::DecodeResult result = DecodeNamingDamage(worker.module, file, decode);
        // There is no bar if the decode ended before onHeader got as far as making one. Finishing
        // here also frees the line for another file before this one is completed.
        if (progress) {
            progress->Finish();
        }
        if (!result.Ok()) {
            report.Complain(result.message);
            return 1;
        }
        // Relies on onHeader having made both objects. The writer must finish first, because
        // Commit closes the file it writes to.
        writer->Finish();
        output->Commit();
        if (options.verbosity == Verbosity::kVerbose) {
            report.Complain(host::FileStream::NameFor(file) + ": wrote " + outPath + ", " +
                            std::to_string(renderer->Width()) + " x " +
                            std::to_string(renderer->Height()) + " pixels");
        }
        return 0;
    } catch (const host::HostError &error) {
        report.Complain(error.what());
        return 1;
    }
}

}  // namespace pngfilter::cli
