// An incremental load (begin_load, load_increment, stop_load). The filter
// pulls its input and seeks back in it for interlaced images, while a
// program pushes bytes as they arrive; so every byte that arrived is kept,
// and the decode runs on a worker thread whose reads wait until the bytes
// they ask for are there or the data has ended. Each call of the program
// waits until the worker has used what it has, then runs the program's
// callbacks (size, prepared, updated) on the program's own thread.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pngfilter/pngfilter.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "pixbuf_rows.h"

namespace pngfilter_gdk {

struct LoadCallbacks {
    GdkPixbufModuleSizeFunc size;
    GdkPixbufModulePreparedFunc prepared;
    GdkPixbufModuleUpdatedFunc updated;
    gpointer user;
};

class IncrementalLoad {
public:
    explicit IncrementalLoad(const LoadCallbacks &callbacks) : callbacks_(callbacks) {}
    ~IncrementalLoad();
    IncrementalLoad(const IncrementalLoad &) = delete;
    IncrementalLoad &operator=(const IncrementalLoad &) = delete;

    // Starts the worker; false with *error set when it cannot.
    bool Begin(GError **error);
    // Adds bytes and decodes as far as they go.
    bool Feed(const guchar *bytes, size_t size, GError **error);
    // The data has ended: decodes the rest, ends the worker, and says whether
    // the image is complete.
    bool End(GError **error);

private:
    enum class Worker { kRunning, kWaitingForBytes, kWaitingForPixbuf, kDone };

    static int64_t ReadAt(void *self, uint64_t offset, void *buffer, size_t size);
    static int TakeRow(void *self, uint32_t y, const unsigned char *row, size_t bytes);
    void Run();
    void Finish(int result);
    bool WorkerIdle() const;
    // Waits for the worker to stop, prepares the pixbuf when its header is
    // there, and reports the rows written since the last call.
    bool Pump(std::unique_lock<std::mutex> &lock, GError **error);
    bool Prepare(const pngfilter_header &header, GError **error);
    bool Append(const guchar *bytes, size_t size);
    // Keeps the first failure and gives it to *error.
    bool Fail(GError *failure, GError **error);
    void Stop();

    const LoadCallbacks callbacks_;
    pngfilter_decoder *decoder_ = nullptr;
    std::thread worker_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_:
    unsigned char *bytes_ = nullptr;  // every byte fed so far
    size_t size_ = 0, capacity_ = 0;
    bool ended_ = false;      // no more bytes will come
    bool cancelled_ = false;  // the worker is to give up at once
    Worker state_ = Worker::kRunning;
    uint64_t wanted_ = 0;  // kWaitingForBytes: the end of the read it waits for
    pngfilter_header header_{};
    RowTarget target_;  // set once the pixbuf is prepared
    uint32_t rows_written_ = 0;
    int result_ = 0;  // kDone: the decode's result

    // The program's thread only:
    GdkPixbuf *pixbuf_ = nullptr;
    uint32_t rows_reported_ = 0;
    GError *failure_ = nullptr;  // the first error, given again by End
};

}  // namespace pngfilter_gdk
