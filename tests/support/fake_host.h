// A fake host over memory, for driving the module's entry points directly.
//
// Whole sequence in one call:
//
//     std::vector<uint8_t> png = pngtest::PngBuilder().Ihdr({4, 3, 8, 0})
//                                    .ImageData(pngtest::FilterNone(raw, 4))
//                                    .Iend().Build();            // png_builder.h
//     pngtest::DecodeResult r = pngtest::Decode(png, 2);       // 2 rows per read call
//     EXPECT_EQ(r.sectionResult, 0);
//     EXPECT_EQ(r.out.rows[1], expectedRow1);
//
// Step by step, with the instance and every part of the host at hand:
//
//     pngtest::FakeHost host(png);    // instance allocated, VwLocalUp, the eleven
//                                     // recording routines installed, user values set
//     host.file.SetReadFault(2, pngtest::ReadFault::Fail());  // before the call it hits
//     EXPECT_EQ(host.Open(), 0);
//     EXPECT_EQ(host.Section(), 0);
//     host.decoded()->FailReadAt(0);  // decoded stream exists after the section
//     host.Read();                    // one VwStreamRead, break policy in host.out.breaks
//     host.state()->curRow ...        // the StreamState, for inspection
//     host.Close();                   // the destructor closes and frees as well
//
// Pieces:
//   MemoryFile     the file stream: bytes in memory (sparse regions allowed, so that
//                  positions beyond 2 GiB can be reached), read / seek / tell / close /
//                  request, injectable failures by call number, a log of calls.
//   DecodedStream  the stream request 19 returns: by default the zlib-inflated data read
//                  through the chunk stream; or raw bytes given by the test. Reads can
//                  be made to fail or come up short at chosen positions.
//   OutputLog      recording output routines for the eleven ids the filter calls, with
//                  user-value checks and a break policy.
//   AllocationFailure  scoped FailAllocationNumber.
//
// Call numbers (for faults) count from 1 per kind of call on one stream object, since
// its construction or its last ResetCounts().
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_proc.h"
#include "png/stream_state.h"
#include "pngfilter/host_interface.h"

namespace pngtest {

constexpr uint32_t kUnlimited = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Faults of a single read.

struct ReadFault {
    int32_t result = 0;                // what the read returns
    uint32_t maxDeliver = kUnlimited;  // bytes actually stored, at most
    uint32_t reportExtra = 0;          // added to the count reported (beyond what was stored)

    static ReadFault Fail(int32_t result = -1) { return {result, 0, 0}; }
    static ReadFault Empty() { return {0, 0, 0}; }  // success with 0 bytes
    static ReadFault Short(uint32_t bytes) { return {0, bytes, 0}; }
    static ReadFault OverReport(uint32_t extra) { return {0, kUnlimited, extra}; }
};

// One call made on a stream object, in order.
struct StreamCall {
    enum Kind { kRead, kSeek, kTell, kClose, kRequest } kind;
    uint64_t positionBefore;
    int32_t arg1;       // read: count asked; seek: origin; request: code
    int32_t arg2;       // seek: offset
    uint32_t reported;  // read: count reported; tell: position written
    int32_t result;
};

// ---------------------------------------------------------------------------
// The stream request 19 hands back.

class DecodedStream {
public:
    explicit DecodedStream(std::vector<uint8_t> bytes = {});
    DecodedStream(const DecodedStream &) = delete;
    DecodedStream &operator=(const DecodedStream &) = delete;

    HostStream *stream() { return &shell_.host; }

    std::vector<uint8_t> bytes;       // the decoded data
    std::vector<uint8_t> compressed;  // inflate mode: what was read through the chunk stream
    int32_t sourceReadResult = 0;     // inflate mode: result of the last chunk stream read
    int inflateStatus = 0;            // inflate mode: zlib's last status (Z_STREAM_END = 1)
    uint32_t position = 0;

    // A read that starts at this position fails (delivering nothing), `times` times.
    void FailReadAt(uint32_t position, int32_t result = -1, uint32_t times = kUnlimited);
    // A read that starts at this position delivers at most `bytes`, `times` times.
    void ShortReadAt(uint32_t position, uint32_t bytes, uint32_t times = kUnlimited);
    // Every read delivers at most this many bytes (kUnlimited: no limit).
    void SetReadLimit(uint32_t bytes) { readLimit_ = bytes; }
    void FailSeek(uint32_t callNumber, int32_t result = -1) { seekFaults_[callNumber] = result; }
    void FailTell(uint32_t callNumber, int32_t result = -1) { tellFaults_[callNumber] = result; }

    uint32_t reads() const { return reads_; }
    uint32_t seeks() const { return seeks_; }
    uint32_t tells() const { return tells_; }
    uint32_t closes() const { return closes_; }
    const std::vector<StreamCall> &calls() const { return calls_; }
    void ResetCounts();

private:
    struct PositionFault {
        int32_t result;
        uint32_t deliver;
        uint32_t timesLeft;
    };
    struct Shell {
        HostStream host;
        DecodedStream *self;
    };
    static int32_t Close(HostStream *stream);
    static int32_t Read(HostStream *stream, void *buffer, int32_t count, uint32_t *got);
    static int32_t Seek(HostStream *stream, uint16_t origin, int32_t offset);
    static int32_t Tell(HostStream *stream, uint32_t *position);
    static DecodedStream *Of(HostStream *stream);

    Shell shell_;
    std::map<uint32_t, PositionFault> positionFaults_;
    uint32_t readLimit_ = kUnlimited;
    std::map<uint32_t, int32_t> seekFaults_, tellFaults_;
    uint32_t reads_ = 0, seeks_ = 0, tells_ = 0, closes_ = 0;
    std::vector<StreamCall> calls_;
};

// What request 19 was asked, as the fake host saw it.
struct RequestRecord {
    HostStream **result;
    uint32_t code;
    uint32_t one;
    HostStream *source;  // block->source
    std::array<uint32_t, 5> words;
};

// ---------------------------------------------------------------------------
// The file stream.

class MemoryFile {
public:
    explicit MemoryFile(std::vector<uint8_t> bytes = {});
    ~MemoryFile();
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    HostStream *stream() { return &shell_.host; }

    // Content. PlaceAt puts bytes at any position below 4 GiB; bytes between regions
    // read as zero, and the file ends behind the last region.
    void SetBytes(std::vector<uint8_t> bytes);
    void PlaceAt(uint64_t position, const std::vector<uint8_t> &bytes);
    uint64_t size() const { return size_; }
    uint64_t position() const { return position_; }
    void SetPosition(uint64_t position) { position_ = position; }

    // Faults. Call numbers count from 1 per kind of call.
    void SetReadFault(uint32_t callNumber, ReadFault fault) { readFaults_[callNumber] = fault; }
    void FailRead(uint32_t callNumber, int32_t result = -1) {
        SetReadFault(callNumber, ReadFault::Fail(result));
    }
    void FailSeek(uint32_t callNumber, int32_t result = -1) { seekFaults_[callNumber] = result; }
    // A failing tell writes nothing.
    void FailTell(uint32_t callNumber, int32_t result = -1) { tellFaults_[callNumber] = result; }
    // Every read delivers at most this many bytes (kUnlimited: no limit).
    void SetReadLimit(uint32_t bytes) { readLimit_ = bytes; }

    // Request 19. Default: inflate. Reads the whole source through its slot 1 in pieces
    // of inflateReadSize bytes until a read fails or delivers nothing, inflates that with
    // zlib, and returns a DecodedStream over the result.
    void InflateOnRequest() { mode_ = kInflate; }
    // Returns a DecodedStream over these bytes without touching the source.
    void ServeRawOnRequest(std::vector<uint8_t> decoded);
    // Returns this result and stores no stream.
    void FailRequest(int32_t result = -1) {
        mode_ = kFail;
        failResult_ = result;
    }
    uint32_t inflateReadSize = 4096;
    // Called on every decoded stream before the request returns it.
    std::function<void(DecodedStream &)> onDecoded;

    const std::vector<RequestRecord> &requests() const { return requests_; }
    DecodedStream *decoded() { return decoded_.empty() ? nullptr : decoded_.back().get(); }

    uint32_t reads() const { return reads_; }
    uint32_t seeks() const { return seeks_; }
    uint32_t tells() const { return tells_; }
    uint32_t closes() const { return closes_; }
    const std::vector<StreamCall> &calls() const { return calls_; }
    void ResetCounts();

    // The routines in the slots the filter never calls (2, 5, 7 to 10) are distinct
    // do-nothing functions; slot 11 identifies this file to its request routine.
    static constexpr int kTagSlot = 11;

private:
    enum Mode { kInflate, kRaw, kFail };
    struct Shell {
        HostStream host;
        MemoryFile *self;
    };
    static int32_t Close(HostStream *stream);
    static int32_t Read(HostStream *stream, void *buffer, int32_t count, uint32_t *got);
    static int32_t Seek(HostStream *stream, uint16_t origin, int32_t offset);
    static int32_t Tell(HostStream *stream, uint32_t *position);
    static int32_t Request(HostStream **result, uint32_t code, void *block, uint32_t one);
    static MemoryFile *Of(HostStream *stream);
    uint32_t CopyOut(uint64_t from, uint8_t *to, uint32_t count) const;
    int32_t Serve(HostStream **result, uint32_t code, void *block, uint32_t one);

    Shell shell_;
    std::map<uint64_t, std::vector<uint8_t>> regions_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    std::map<uint32_t, ReadFault> readFaults_;
    std::map<uint32_t, int32_t> seekFaults_, tellFaults_;
    uint32_t readLimit_ = kUnlimited;
    uint32_t reads_ = 0, seeks_ = 0, tells_ = 0, closes_ = 0;
    std::vector<StreamCall> calls_;
    Mode mode_ = kInflate;
    int32_t failResult_ = -1;
    std::vector<uint8_t> raw_;
    std::vector<RequestRecord> requests_;
    std::vector<std::unique_ptr<DecodedStream>> decoded_;
};

// ---------------------------------------------------------------------------
// Output routines.

// Bytes of one delivered row and of its alpha row (0 without alpha), computed from the
// IHDR fields by the table of delivered bytes: 1-, 4-, 8-bit grey and palette and 8-bit
// RGB as unfiltered; 2-bit grey and palette 2 x ceil(width / 4); 16-bit grey width;
// 16-bit RGB 3 x width; grey + alpha width (+ width of alpha); RGB + alpha 3 x width
// (+ width of alpha).
uint64_t DeliveredRowBytes(uint32_t width, uint8_t bitDepth, uint8_t colorType);
uint64_t DeliveredAlphaBytes(uint32_t width, uint8_t colorType);

// One output routine call: its id and the arguments before user1 and user2.
struct OutputCall {
    int id;
    std::vector<int64_t> args;
};

struct BreakPolicy {
    int16_t rowAnswer = 0;     // answer to status 8
    int16_t noRowAnswer = 1;   // answer to status 2
    uint32_t rowsPerCall = 0;  // > 0: answer 1 to the status 8 that completes this many
                               // rows within one read call
    // When set, decides every answer: (status, turn within the call from 1) -> answer.
    std::function<int16_t(uint32_t status, uint32_t turn)> custom;
    // Safety net against read calls that never end: past this many turns in one call
    // the answer is 1 and `runaway` is set.
    uint32_t maxTurnsPerCall = 1u << 20;
};

class OutputLog {
public:
    OutputLog();
    // Installs the eleven recording routines and sets the user values.
    void Install(FilterProc *proc);
    // Installs one recording routine (ids 5, 18, 26 to 30, 109 to 112).
    void InstallId(FilterProc *proc, int id);
    static GenericRoutine RoutineFor(int id);
    uintptr_t user1() const { return reinterpret_cast<uintptr_t>(this); }
    uintptr_t user2() const { return user1() ^ kUser2Key; }

    // Row shape for copying delivered rows. Decode() and FakeHost set it from the file's
    // IHDR; without it the shape comes from the last image descriptor received.
    void SetRowShape(uint32_t width, uint8_t bitDepth, uint8_t colorType);
    void ClearRowShape() { shapeKnown_ = false; }

    // Called by FakeHost::Read before every VwStreamRead.
    void BeginReadCall();

    BreakPolicy breaks;

    std::vector<OutputCall> calls;                // every call, in order
    std::vector<ImageDescriptor> headers;         // copies, one per OutImageHeader
    std::vector<std::array<uint8_t, 3>> palette;  // every entry of every palette
    std::vector<std::array<int32_t, 3>> mask;     // every mask entry
    std::vector<std::vector<uint8_t>> rows;       // every delivered row (ids 30 and 109)
    std::vector<std::vector<uint8_t>> alpha;      // alpha rows (id 109 only)
    std::vector<uint32_t> layouts;                // layout value of each id 109 call
    std::vector<uint32_t> breakStatuses;          // status of each OutBreak
    uint32_t readCallsBegun = 0;
    uint32_t turnsThisCall = 0;
    uint32_t rowsThisCall = 0;
    bool userValuesOk = true;  // every call received user1 and user2 as set
    bool runaway = false;

    std::vector<int> Ids() const;  // ids of calls, in order
    size_t Count(int id) const;
    void Clear();  // forgets everything recorded

private:
    static constexpr uintptr_t kUser2Key = 0x5EC0D5EC;
    static OutputLog *Of(uintptr_t user1, uintptr_t user2);
    void Record(int id, std::vector<int64_t> args) { calls.push_back({id, std::move(args)}); }
    uint64_t RowBytes() const;
    uint64_t AlphaBytes() const;
    int16_t Answer(uint32_t status);

    static int16_t Break(uint32_t status, uint32_t zero, uintptr_t u1, uintptr_t u2);
    static void SectionKind(uint32_t a, uint32_t b, uint32_t c, uintptr_t u1, uintptr_t u2);
    static void ImageHeader(const ImageDescriptor *image, uintptr_t u1, uintptr_t u2);
    static void PaletteBegin(uintptr_t u1, uintptr_t u2);
    static void PaletteEntry(uint8_t r, uint8_t g, uint8_t b, uintptr_t u1, uintptr_t u2);
    static void PaletteEnd(uintptr_t u1, uintptr_t u2);
    static void ScanLine(const uint8_t *row, uintptr_t u1, uintptr_t u2);
    static void ScanLineAlpha(const uint8_t *row, const uint8_t *alpha, uint32_t layout,
                              uintptr_t u1, uintptr_t u2);
    static void MaskBegin(uintptr_t u1, uintptr_t u2);
    static void MaskEntry(int32_t a, int32_t b, int32_t c, uintptr_t u1, uintptr_t u2);
    static void MaskEnd(uintptr_t u1, uintptr_t u2);

    bool shapeKnown_ = false;
    uint32_t width_ = 0;
    uint8_t bitDepth_ = 0;
    uint8_t colorType_ = 0;
};

// ---------------------------------------------------------------------------
// Instance, file, output and the entry points together.

class FakeHost {
public:
    // Allocates the instance (VwAllocProc), resets its routines (VwLocalUp), installs
    // the recording routines and sets the user values. The row shape of `out` is taken
    // from the IHDR at offset 16 when the bytes hold one.
    explicit FakeHost(std::vector<uint8_t> fileBytes = {});
    // Closes the stream and frees the instance unless Free() already ran.
    ~FakeHost();
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    MemoryFile file;
    OutputLog out;
    OpenInfo info{};
    FilterProc *proc = nullptr;

    pngfilter::StreamState *state() { return &proc->state; }
    DecodedStream *decoded() { return file.decoded(); }

    int16_t Open(uint16_t version = PNGFILTER_INTERFACE_VERSION);
    int16_t Section();
    int16_t Read();  // one VwStreamRead, after out.BeginReadCall()
    int16_t Close();
    void Free();  // VwFreeProc; the destructor then does nothing

    // Read calls until one ends on status 2 or `maxCalls` calls were made; the number
    // of calls made.
    uint32_t ReadToEnd(uint32_t maxCalls = 300);

    // VwStreamTell then VwGetData; VwSetData then VwStreamSeek.
    SavePoint TakeSavePoint();
    void RestoreSavePoint(const SavePoint &save);
};

struct DecodeResult {
    int16_t openResult = 0;
    int16_t sectionResult = 0;
    uint32_t readCalls = 0;        // VwStreamRead calls made
    uint64_t blocksLeft = 0;       // live blocks after close and free, less those before
    OutputLog out;                 // what the filter sent
    std::vector<uint8_t> decoded;  // the decoded stream's bytes (inflate mode)
};

// Runs the whole sequence on a fresh instance: open, section, read calls of
// `rowsPerCall` rows each (0: all rows in one call) until a call ends on status 2,
// close, free. Read calls are made only when open and section returned 0.
DecodeResult Decode(const std::vector<uint8_t> &file, uint32_t rowsPerCall = 0);

// ---------------------------------------------------------------------------

// Makes allocation number n (from now, on this thread) fail, for the life of the object.
class AllocationFailure {
public:
    explicit AllocationFailure(uint64_t n) { pngfilter::FailAllocationNumber(n); }
    ~AllocationFailure() { pngfilter::FailAllocationNumber(0); }
    AllocationFailure(const AllocationFailure &) = delete;
    AllocationFailure &operator=(const AllocationFailure &) = delete;
};

}  // namespace pngtest
