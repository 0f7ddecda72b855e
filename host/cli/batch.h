// Running a command over many files: operands expanded (a directory with -r
// stands for the PNG files in it and below, in name order), then each file
// decoded by one of N workers, each with its own filter instance per file
// and its own long-lived Worker state, and every file's report printed in
// the order of the operands as soon as the files before it are done.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "file_report.h"
#include "module/module_loader.h"

namespace pngfilter::cli {

// One file to work on.
struct BatchFile {
    std::string path;      // as given, or found under a directory operand
    std::string relative;  // below the directory operand (for render -o DIR)
    std::string problem;   // set when the operand cannot be worked on at all
};

// Expands the operands; a directory without recursive becomes a problem.
std::vector<BatchFile> ExpandOperands(const std::vector<std::string> &operands, bool recursive);

// What one worker keeps from file to file.
struct Worker {
    const host::Module &module;
    unsigned index;
};

// Returns the file's exit status (0 or 1).
using FileJob = std::function<int(Worker &, const BatchFile &, FileReport &)>;

// Runs job for every file on up to jobs workers (jobs 1: in this thread,
// reports written at once). Returns the highest status. Stops starting files
// once standard output cannot be written. A file with a problem goes to the
// job only with jobTakesProblems (info --json, which reports it as an
// object); else its problem is the report.
int RunBatch(const host::Module &module, const std::vector<BatchFile> &files, unsigned jobs,
             const FileJob &job, bool jobTakesProblems = false);

}  // namespace pngfilter::cli
