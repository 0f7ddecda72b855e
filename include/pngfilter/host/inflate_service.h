// The inflate service a host gives the filter: the request routine of the
// host's streams (slot 6), which answers request 19 with a decoded stream of
// the filter's IDAT data, and the context that sets its options and receives
// its report for one decode.
//
// The decoded stream inflates on demand with several cursors and
// checkpoints (InflateOptions): a seek only records the position, reads in
// order never inflate a byte twice, nothing is inflated beyond the farthest
// byte asked for, an interlaced image costs well under two sequential
// inflates, a return to a save point inflates nothing again, memory is
// bounded whatever the image, and reads past damaged or cut-short data fail
// instead of returning invented bytes.
#pragma once

#include <pngfilter/host/export.h>
#include <pngfilter/host/inflate_options.h>
#include <pngfilter/host_interface.h>

#include <cstdint>
#include <memory>

namespace pngfilter::host {

// While one lives on a thread, request 19 on that thread uses its options and
// writes into its report. Without one, defaults apply and nobody reads the
// report. The filter calls back on the host's thread, so a decode that sets
// a context around VwStreamSection sees its own stream's report.
class PNGFILTER_HOST_API RequestContext {
public:
    explicit RequestContext(InflateOptions options = {});
    ~RequestContext();
    RequestContext(const RequestContext &) = delete;
    RequestContext &operator=(const RequestContext &) = delete;

    const std::shared_ptr<InflateReport> &Report() const { return report_; }
    const InflateOptions &Options() const { return options_; }
    static RequestContext *Current();

private:
    InflateOptions options_;
    std::shared_ptr<InflateReport> report_;
    RequestContext *previous_;
};

// The request routine of the host's streams (slot 6). Code 19 with a
// StreamOpenBlock whose source is set opens a decoded stream over the source
// and stores it in *result; the filter closes it. Any other request is
// refused with a non-zero result. Never throws.
PNGFILTER_HOST_API int32_t HandleStreamRequest(HostStream **result, uint32_t code, void *block,
                                               uint32_t one) noexcept;

}  // namespace pngfilter::host
