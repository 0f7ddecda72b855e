/*
 * Runs one decode through the filter module's entry points: get an instance, install the
 * collector's callbacks, open the stream, process the section, then read until the outcome is
 * settled. The filter answers through callbacks, so the collector and the inflate report, not the
 * read call's return value, decide how the decode ended. InstanceGuard closes and frees on every
 * way out, and the final figures are gathered only after it has run. The DecodeFile overloads add
 * the opening of a path and the input's own error message.
 */
#include "module/driver.h"

#include <memory>

#include "inflate/inflater_choice.h"
#include "module/data_hint.h"
#include "module/file_stream.h"
#include "module/host_error.h"
#include "module/result_messages.h"
#include "module/source_stream.h"

namespace pngfilter::host {
namespace {

// Closes the stream (when an open was tried) and frees the instance.
class InstanceGuard {
public:
    // An instance the caller passed in is not owned: its stream is still closed here, but the
    // instance is left for the next decode.
    InstanceGuard(const FilterEntryPoints &calls, FilterProc *proc, bool owned, HostStream *file,
                  CallTrace *trace)
        : calls_(calls), proc_(proc), owned_(owned), file_(file), trace_(trace) {}
    ~InstanceGuard() {
        if (opened_) {
            // The close takes proc as an argument, so it must come before the instance is freed.
            int16_t rc = calls_.streamClose(file_, proc_);
            Trace([rc] { return "VwStreamClose(file, proc) = " + std::to_string(rc); });
        }
        if (owned_) {
            calls_.freeProc(proc_);
            Trace([] { return std::string("VwFreeProc(proc)"); });
        }
    }
    InstanceGuard(const InstanceGuard &) = delete;
    InstanceGuard &operator=(const InstanceGuard &) = delete;

    void MarkOpened() { opened_ = true; }
    // The text is made only while someone reads it.
    template <typename MakeText>
    void Trace(MakeText makeText) noexcept {
        // The destructor calls this, possibly while another exception unwinds, where one escaping
        // would end the program; hence the noexcept and the catch.
        if (trace_ != nullptr) {
            try {
                trace_->Line(makeText());
            } catch (...) {
                // A trace that cannot be written does not stop the cleanup.
            }
        }
    }

private:
    const FilterEntryPoints &calls_;
    FilterProc *proc_;
    bool owned_;  // made for this decode, freed after it
    HostStream *file_;
    CallTrace *trace_;
    bool opened_ = false;
};

// Judges the decode after one read call; *more tells whether another is due. The order of the
// tests is the order of precedence: a module fault outranks a stop request, and both outrank
// having all the rows. When *more is true the returned status is a mere placeholder, replaced
// after the next call.
DecodeStatus AfterReadCalls(const OutputCollector &collector, const InflateReport &report,
                            uint32_t readCalls, uint32_t height, bool *more) {
    *more = false;
    uint32_t rows = collector.RowsDelivered();
    if (!collector.ModuleFault().empty()) {
        return DecodeStatus::kFailed;
    }
    if (collector.StopRequested()) {
        return DecodeStatus::kStopped;
    }
    if (rows >= height) {
        return DecodeStatus::kComplete;
    }
    // A call without a row means no progress, so reading on could loop in vain. If the filter
    // never asked for a decoded stream there was no image data; otherwise the data ended early.
    if (collector.CallEndedWithoutRow()) {
        return report.requests == 0 ? DecodeStatus::kNoImageData : DecodeStatus::kDataEnds;
    }
    // Tested after the row count, so an image whose last row arrives on the last permitted call is
    // complete.
    if (readCalls >= kMaxReadCalls) {
        return DecodeStatus::kCallLimit;
    }
    *more = true;
    return DecodeStatus::kComplete;
}

// The automatic choice of inflater is told what the file says of its data;
// files too small for the parallel inflater are not looked at.
InflateOptions InflateOptionsFor(ByteSource &source, const InflateOptions &asked) {
    InflateOptions options = asked;
    const int64_t size = source.Size();
    // A hint the caller has already filled in is kept, and an inflater named outright needs none.
    if (asked.inflater == InflateOptions::Inflater::kAuto && asked.hint.compressedBytes == 0 &&
        size != ByteSource::kSizeUnknown && static_cast<uint64_t>(size) >= kParallelSmallestData) {
        options.hint = ReadDataHint(source);
    }
    return options;
}

}  // namespace

// The least number of rows per call that fits the height into kMaxReadCalls, but at least 64. The
// division rounds up without first adding to height, which could overflow: were the limit 1000
// calls, 100001 rows would give 100 + 1 = 101.
uint32_t DefaultRowsPerCall(uint32_t height) {
    uint32_t needed = height / kMaxReadCalls + (height % kMaxReadCalls != 0 ? 1 : 0);
    return needed > 64 ? needed : 64;
}

DecodeResult DecodeStream(const Module &module, SourceStream &stream, const std::string &path,
                          const DecodeOptions &options, FilterProc *instance) {
    DecodeResult result;
    SourceStream *file = &stream;
    const FilterEntryPoints &calls = module.Calls();
    // Trace lines are made only while someone reads them.
    auto trace = [&](auto makeText) {
        if (options.trace != nullptr) {
            options.trace->Line(makeText());
        }
    };

    FilterProc *proc = instance;
    if (proc == nullptr) {
        proc = calls.allocProc();
        trace(
            [&] { return std::string("VwAllocProc() = ") + (proc != nullptr ? "proc" : "NULL"); });
    }
    if (proc == nullptr) {
        // No guard exists yet and there is no instance, so nothing needs to be closed or freed.
        result.message = path +
                         ": cannot be read: the filter module has no memory for an "
                         "instance";
        return result;
    }
    // Collector and report are declared outside the guard's block because the guard's close runs
    // at its end: callbacks made then still find the collector, and both are read afterwards.
    OutputCollector collector(options.onRow, options.trace);
    std::shared_ptr<InflateReport> report;
    {
        InstanceGuard guard(calls, proc, instance == nullptr, file->Handle(), options.trace);
        collector.Install(calls, proc);
        trace([] {
            return std::string(
                "VwLocalUp, VwSetSoRtn(5, 18, 26, 27, 28, 29, 30, 109, 110, 111, 112), VwSetUser");
        });

        // Marked before the call, so that a failed open is followed by a close too.
        guard.MarkOpened();
        int16_t rc = calls.streamOpen(file->Handle(), PNGFILTER_INTERFACE_VERSION, nullptr,
                                      &result.openInfo, proc);
        trace(
            [&] { return "VwStreamOpen(file, 0x0626, NULL, info, proc) = " + std::to_string(rc); });
        result.openResult = rc;
        if (rc != 0) {
            result.message = OpenFailureMessage(path, rc);
            return result;
        }

        {
            // The context must be alive while the section call runs, for request 19 to find its
            // options and report. The shared pointer keeps the report after the context is gone.
            RequestContext context(InflateOptionsFor(stream.Source(), options.inflate));
            report = context.Report();
            rc = calls.streamSection(file->Handle(), proc);
        }
        trace([&] { return "VwStreamSection(file, proc) = " + std::to_string(rc); });
        result.info = collector.Info();
        result.sectionResult = rc;
        result.inflate = *report;  // a failed section returns with it
        if (rc != 0) {
            result.message = SectionFailureMessage(path, rc, report->refusal);
        } else if (!collector.ModuleFault().empty()) {
            // A zero result is not enough: the callbacks may have recorded a fault, or no header
            // may have come, and Height() below relies on one.
            result.message = ModuleFaultMessage(path, collector.ModuleFault());
        } else if (!collector.Info().haveDescriptor) {
            result.message = ModuleFaultMessage(path, "sent no image header");
        }
        if (!result.message.empty()) {
            return result;
        }
        uint32_t height = collector.Info().Height();
        // Called before the first row is read, and also when only the header is wanted.
        if (options.onHeader) {
            options.onHeader(collector.Info());
        }
        if (!options.readRows) {
            result.status = DecodeStatus::kHeaderOnly;
        } else {
            result.rowsPerCall =
                options.rowsPerCall != 0 ? options.rowsPerCall : DefaultRowsPerCall(height);
            bool more = true;
            while (more) {
                collector.BeginReadCall(result.rowsPerCall);
                trace([&] {
                    return "VwStreamRead(file, proc) call " + std::to_string(result.readCalls + 1);
                });
                // The value returned goes only to the trace; AfterReadCalls judges from what the
                // callbacks recorded.
                rc = calls.streamRead(file->Handle(), proc);
                ++result.readCalls;
                trace([&] {
                    return "VwStreamRead = " + std::to_string(rc) + ", " +
                           std::to_string(collector.RowsThisCall()) + " rows";
                });
                result.status = AfterReadCalls(collector, *report, result.readCalls, height, &more);
            }
        }
    }
    // The instance is closed and freed: the report now shows the close too.
    result.info = collector.Info();
    result.rowsDelivered = collector.RowsDelivered();
    result.inflate = *report;
    result.callCounts = collector.CallCounts();
    result.breakStatuses = collector.BreakStatuses();
    // Placed after the guard's block, so if this throws, the stream is already closed and an owned
    // instance freed.
    collector.RethrowPending();

    uint32_t height = result.info.Height();
    // The remaining statuses, such as complete, stopped or header only, leave the message empty.
    switch (result.status) {
        case DecodeStatus::kCallLimit:
            result.message = CallLimitMessage(path, result.readCalls, result.rowsDelivered, height);
            break;
        case DecodeStatus::kDataEnds:
            result.message =
                DataEndsMessage(path, result.rowsDelivered, height, result.inflate.failure);
            break;
        case DecodeStatus::kNoImageData: result.message = NoImageDataMessage(path); break;
        case DecodeStatus::kFailed:
            result.message = ModuleFaultMessage(path, collector.ModuleFault());
            break;
        default: break;
    }
    return result;
}

DecodeResult DecodeFile(const Module &module, const std::string &path,
                        const DecodeOptions &options) {
    std::unique_ptr<FileStream> file;
    // Only a failed opening becomes a result here; exceptions from the decode itself pass to the
    // caller.
    try {
        file = FileStream::Open(path);
    } catch (const HostError &error) {
        DecodeResult result;
        result.message = error.what();
        return result;
    }
    return DecodeFile(module, *file, options);
}

DecodeResult DecodeFile(const Module &module, FileStream &stream, const DecodeOptions &options) {
    DecodeResult result = DecodeStream(module, stream, stream.Name(), options);
    // An input that failed on its own (read error, past its memory limit)
    // explains the failure better than what the filter made of it.
    if (!result.Ok() && !stream.Problem().empty()) {
        result.message = stream.Problem();
    }
    return result;
}

}  // namespace pngfilter::host
