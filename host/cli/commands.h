// The commands, each run once per file by the batch runner; each returns the
// file's exit status (0 or 1) and says everything through the file's report.
#pragma once

#include <string>

#include "batch.h"
#include "file_report.h"
#include "module/output_collector.h"
#include "options.h"

namespace pngfilter::cli {

int RunInfo(Worker &worker, const Options &options, const BatchFile &file, FileReport &report);
int RunRender(Worker &worker, const Options &options, const BatchFile &file, FileReport &report);
int RunDump(Worker &worker, const Options &options, const BatchFile &file, FileReport &report);
int RunCheck(Worker &worker, const Options &options, const BatchFile &file, FileReport &report);

// With render -o DIR: the input's name (its path below a directory operand)
// in DIR, with the format's extension.
std::string OutputInDirectory(const Options &options, const BatchFile &input);

// Why an image the filter described cannot be shown (no pixels), empty when
// it can.
std::string EmptyImageProblem(const std::string &name, const host::FilterImageInfo &info);

// "pngfilter: " + message on standard error.
void Complain(const std::string &message);

}  // namespace pngfilter::cli
