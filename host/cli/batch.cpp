/*
 * Expands operands into a flat list of files and runs a job over it, in the calling thread or on
 * several. Threads draw indexes from a shared atomic counter, write into the report of that index
 * and mark its slot done under the mutex. Meanwhile the calling thread goes through the files in
 * order, flushing each report and waiting for its slot, so the order of the output does not depend
 * on which file finishes first.
 */
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "module/file_stream.h"
#include "row_limit.h"

namespace pngfilter::cli {
namespace {

namespace fs = std::filesystem;

bool IsPngName(const fs::path &path) {
    std::string ext = path.extension().string();
    // tolower takes unsigned char values or EOF, so a byte of 0x80 or above must not arrive as a
    // negative char.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png";
}

// Appends the PNG files in dir and below it, and, as find does, a problem
// for each directory that cannot be read; the walk goes on past it. Links to
// directories are not followed.
void WalkDirectory(const fs::path &root, const fs::path &dir, std::vector<BatchFile> *found) {
    auto unreadable = [&](const std::error_code &error) {
        // Stored as an entry like a file, so that after sorting the problem is reported at the
        // directory's place in name order.
        found->push_back(
            {dir.string(), "", dir.string() + ": cannot read the directory: " + error.message()});
    };
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) {
        unreadable(error);
        return;
    }
    std::vector<fs::path> below;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        std::error_code typeError;
        // symlink_status looks at the link itself, while is_regular_file below follows it: a link
        // to a PNG file is taken, a link to a directory matches neither branch, and so the walk
        // cannot run in circles.
        if (it->symlink_status(typeError).type() == fs::file_type::directory) {
            below.push_back(it->path());
        } else if (it->is_regular_file(typeError) && IsPngName(it->path())) {
            // For root "in", the file "in/a/b.png" gets the relative path "a/b.png".
            found->push_back(
                {it->path().string(), it->path().lexically_relative(root).string(), ""});
        }
    }
    // A failed increment also turns the iterator into the end iterator, so the loop can stop
    // without reaching its break; the error is looked at here either way.
    if (error) {
        unreadable(error);
    }
    for (const fs::path &sub : below) {
        WalkDirectory(root, sub, found);
    }
}

void Walk(const std::string &root, std::vector<BatchFile> *files) {
    std::vector<BatchFile> found;
    WalkDirectory(root, root, &found);
    // Directory order is unspecified, so sorting makes runs repeatable. Just this operand's files
    // are sorted; the operands keep their order.
    std::stable_sort(found.begin(), found.end(),
                     [](const BatchFile &a, const BatchFile &b) { return a.path < b.path; });
    files->insert(files->end(), found.begin(), found.end());
}

}  // namespace

std::vector<BatchFile> ExpandOperands(const std::vector<std::string> &operands, bool recursive) {
    std::vector<BatchFile> files;
    for (const std::string &operand : operands) {
        std::error_code error;
        // With the error argument a missing operand does not throw: it counts as no directory, is
        // listed as a file and fails when a job opens it.
        if (operand != "-" && fs::is_directory(operand, error)) {
            if (recursive) {
                Walk(operand, &files);
            } else {
                files.push_back({operand, "",
                                 operand + ": is a directory, not a PNG file; give -r to read the "
                                           "PNG files in it"});
            }
            continue;
        }
        files.push_back({operand, fs::path(operand).filename().string(), ""});
    }
    return files;
}

int RunBatch(const host::Module &module, const std::vector<BatchFile> &files, unsigned jobs,
             const FileJob &job, bool jobTakesProblems) {
    // An exception leaving a thread's function would end the whole program, so the two that mean
    // too little memory become status 1 here. Others have to be caught by the job.
    auto runOne = [&](Worker &worker, const BatchFile &file, FileReport &report) {
        if (!file.problem.empty() && !jobTakesProblems) {
            report.Complain(file.problem);
            return 1;
        }
        // A file that takes more memory than there is fails alone.
        try {
            return job(worker, file, report);
        } catch (const std::bad_alloc &) {
            report.Complain(OutOfMemoryProblem(host::FileStream::NameFor(file.path)));
        } catch (const std::length_error &) {
            report.Complain(OutOfMemoryProblem(host::FileStream::NameFor(file.path)));
        }
        return 1;
    };
    int status = 0;
    // At least one worker and no more than there are files: 8 jobs for 3 files give 3, an empty
    // list gives 1.
    jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(files.size())));
    if (jobs == 1) {
        Worker worker{module, 0};
        for (const BatchFile &file : files) {
            if (StandardOutputError() != 0) {
                break;
            }
            FileReport report(true);
            status = std::max(status, runOne(worker, file, report));
        }
        return status;
    }

    struct Slot {
        int status = 0;
        bool done = false;
    };
    std::vector<Slot> slots(files.size());
    // Each file's report keeps its text until the file's turn, then writes
    // at once (see FileReport for the bound on what it keeps).
    std::vector<std::unique_ptr<FileReport>> reports;
    // Filled before the first thread starts and not resized afterwards, so a worker can use its
    // file's report without taking the mutex.
    reports.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        reports.push_back(std::make_unique<FileReport>(false));
    }
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < jobs; ++w) {
        threads.emplace_back([&, w] {
            Worker worker{module, w};
            for (size_t i; (i = next.fetch_add(1)) < files.size();) {
                int fileStatus = 1;
                // With standard output broken the job is skipped, but the slot is still marked
                // done; otherwise the loop below would wait for it forever.
                if (StandardOutputError() == 0) {
                    fileStatus = runOne(worker, files[i], *reports[i]);
                }
                std::lock_guard<std::mutex> lock(mutex);
                slots[i].status = fileStatus;
                slots[i].done = true;
                finished.notify_all();
            }
        });
    }
    for (size_t i = 0; i < files.size(); ++i) {
        reports[i]->Flush();  // its turn: what it kept, then the rest as it comes
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return slots[i].done; });
        status = std::max(status, slots[i].status);
        // Released before the slow output, so that workers can go on marking slots. The worker no
        // longer uses the report once done is set, so it can be freed.
        lock.unlock();
        reports[i].reset();
        std::fflush(stdout);
    }
    for (std::thread &thread : threads) {
        // The threads hold references to this function's locals, so they have to end before it
        // returns.
        thread.join();
    }
    return status;
}

}  // namespace pngfilter::cli
