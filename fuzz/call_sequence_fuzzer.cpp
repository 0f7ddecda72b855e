// libFuzzer target: the input chooses the host's call sequence as well as
// the file. A host with bugs calls out of order (a section before the open, a
// read before the section or after the close, a second open or close), ignores
// results, passes null arguments, forges save points, calls back into the
// instance from its own routines, and hands the module streams that fail or
// lie about counts and positions, or a refused or empty request 19.
//
// Input: the PNG file, then the script, then one byte: the script's length.
// Each script byte is one host action (its value modulo kActions); the file's
// first eight bytes, which the filter never reads, and the action's place
// choose its details. At the end the host closes the stream and frees the
// instance, as every host must.
//
// Besides the sanitizers, after every action the host checks the lifecycle
// table of the host interface header (rule 8): the state the instance is in;
// that a refused call calls no stream and no output routine (a refused read
// call: OutBreak(2) once); the results of refused calls and of calls made
// from inside the instance's own calls; that after VwStreamClose only the
// instance's block is left and every decoded stream granted was closed once;
// that after VwFreeProc no block is left.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "filter/filter_proc.h"
#include "fuzz_streams.h"
#include "platform/memory_blocks.h"

namespace pngfuzz {
namespace {

constexpr uint32_t kMaxTurns = 1u << 12;  // OutBreak calls per input
constexpr uint32_t kMaxStatus2Zeros = 3;  // answers of 0 to status 2, per read call
// Larger rows: no read calls run (256 snapshot slots of them would not fit
// the fuzzer's memory limit), and beyond the second no section.
constexpr uint64_t kMaxRowBytes = 1u << 16;
constexpr uint64_t kMaxSectionRowBytes = 1u << 20;
constexpr uint64_t kMaxWork = 16u << 20;  // row bytes handled per input
constexpr size_t kMaxScript = 255;

enum Action : uint8_t {
    kOpen,
    kSection,
    kRead,
    kReadSeveral,
    kTakeSavePoint,
    kReturnToSavePoint,
    kForgeSavePoint,
    kClose,
    kChunkRead,
    kChunkSeek,
    kChunkTell,
    kRoutines,
    kFileFault,
    kDecodedFault,
    kRequestAnswer,
    kBreakAnswers,
    kCallBack,
    kQueries,
    kActions
};

// Where a call back into the instance is made from.
enum Hook : uint8_t { kFromFile, kFromDecoded, kFromBreak, kFromRow, kFromHeader, kHooks };

enum RequestAnswer : uint8_t { kGrant, kRefuse, kGrantNone, kGrantHollow, kAnswers };

class Run final : public DecodedStreamFactory {
public:
    Run(const uint8_t *data, size_t size);
    void Go();

private:
    DecodedStream *Open(HostStream *) override { return nullptr; }
    int32_t Grant(HostStream *source, HostStream **result) override;

    void Do(uint8_t byte, size_t place);
    void DoOpen(Choices &c);
    void DoSection(Choices &c);
    void DoRead(Choices &c, uint32_t calls);
    void PositionCall(int16_t (*call)(HostStream *, FilterProc *), const char *what);
    void DoSeekBack(const SavePoint &save);
    void DoClose(Choices &c);
    void DoChunkRead(Choices &c);
    void DoChunkSeek(Choices &c);
    void DoChunkTell(Choices &c);
    void DoRoutines(Choices &c);
    void DoQueries(Choices &c);
    StreamFaults SomeFaults(Choices &c);

    // The checks of a refused call and of the state.
    uint64_t HostCalls() const;
    void CheckState() const;
    void CheckClosed() const;
    void CheckClosedDecoded() const;
    bool Sectioned() const { return model_ == PNGFILTER_LIFECYCLE_SECTIONED; }
    bool HasPosition() const { return Sectioned() && decodedGranted_; }
    HostStream *File() { return files_.empty() ? nullptr : files_.back()->stream(); }

    // Host routines, and calls back into the instance from them.
    void Entered(Hook hook);
    void CallBack();
    static Run *Of(uintptr_t u1, uintptr_t u2);
    static int16_t Break(uint32_t status, uint32_t zero, uintptr_t u1, uintptr_t u2);
    static void ImageHeader(const ImageDescriptor *image, uintptr_t u1, uintptr_t u2);
    static void ScanLine(const uint8_t *row, uintptr_t u1, uintptr_t u2);
    static void ScanLineAlpha(const uint8_t *row, const uint8_t *alpha, uint32_t layout,
                              uintptr_t u1, uintptr_t u2);
    static void Counted(uintptr_t u1, uintptr_t u2);
    static void PaletteEntry(uint8_t r, uint8_t g, uint8_t b, uintptr_t u1, uintptr_t u2);
    static void MaskEntry(int32_t a, int32_t b, int32_t c, uintptr_t u1, uintptr_t u2);
    static void SectionKind(uint32_t a, uint32_t b, uint32_t c, uintptr_t u1, uintptr_t u2);
    void InstallAll();

    const uint8_t *file_ = nullptr;
    size_t fileSize_ = 0;
    const uint8_t *script_ = nullptr;
    size_t scriptSize_ = 0;
    uint64_t seed_ = 0;
    Choices choices_;
    uint64_t rowBytes_ = 0;  // by IHDR, filter byte not counted

    FilterProc *proc_ = nullptr;
    uint64_t blocksBefore_ = 0;
    PngfilterLifecycle model_ = PNGFILTER_LIFECYCLE_NONE;
    std::vector<std::unique_ptr<MemoryFile>> files_;
    std::vector<std::unique_ptr<DecodedStream>> decoded_;
    uint32_t decodedClosesExpected_ = 0;  // granted streams a close must have closed
    bool decodedGranted_ = false;         // for the stream open now
    HostStream hollow_{};                 // a granted stream without routines
    HostStream *chunkSource_ = nullptr;   // the chunk stream request 19 was given
    RequestAnswer answer_ = kGrant;
    StreamFaults decodedFaults_;
    std::vector<SavePoint> savePoints_;

    // Output routine calls, OutBreak statuses and the host's answers.
    uint64_t outputCalls_ = 0, breaks_ = 0, rows_ = 0;
    uint32_t turns_ = 0, status2Zeros_ = 0, rowsPerCall_ = 1, rowsThisCall_ = 0;
    uint64_t work_ = 0;  // row bytes handled
    bool inReadCall_ = false;

    // A call back into the instance, made from a host routine once armed.
    Hook hook_ = kHooks;
    uint8_t callBack_ = 0;
    uint32_t callBackDelay_ = 0;
    bool inCallBack_ = false;
    uint64_t callBacks_ = 0;
    uint32_t depth_ = 0;  // module entry points running
    bool verbose_ = std::getenv("PNGFUZZ_VERBOSE") != nullptr;
};

Run::Run(const uint8_t *data, size_t size) : choices_(0) {
    if (size == 0) return;
    scriptSize_ = std::min<size_t>(data[size - 1], size - 1);
    fileSize_ = size - 1 - scriptSize_;
    file_ = data;
    script_ = data + fileSize_;
    for (size_t i = 0; i < 8 && i < fileSize_; ++i) seed_ = seed_ << 8 | file_[i];
    choices_ = Choices(seed_);
    if (fileSize_ >= 29) {
        const uint32_t width = uint32_t{file_[16]} << 24 | uint32_t{file_[17]} << 16 |
                               uint32_t{file_[18]} << 8 | file_[19];
        rowBytes_ = (uint64_t{width} * 64 + 7) / 8;  // the widest pixels any colour type has
    }
}

uint64_t Run::HostCalls() const {
    uint64_t calls = outputCalls_ + breaks_;
    for (const auto &file : files_) calls += file->calls() + file->requests();
    for (const auto &decoded : decoded_) calls += decoded->calls() + decoded->closes();
    return calls;
}

void Run::CheckState() const {
    Require(proc_->lifecycle == static_cast<uint32_t>(model_),
            "the instance is in another state than the lifecycle table gives");
}

void Run::CheckClosed() const {
    Require(pngfilter::LiveBlockCount() == blocksBefore_ + 1,
            "blocks other than the instance's left after VwStreamClose");
    CheckClosedDecoded();
}

void Run::CheckClosedDecoded() const {
    uint32_t closes = 0;
    for (const auto &decoded : decoded_) closes += decoded->closes();
    Require(closes == decodedClosesExpected_, "a granted decoded stream was not closed once");
}

int32_t Run::Grant(HostStream *source, HostStream **result) {
    Entered(kFromFile);
    chunkSource_ = source;
    switch (answer_) {
        case kRefuse: return static_cast<int32_t>(choices_.Next()) | 1;
        case kGrantNone: return 0;
        case kGrantHollow:
            decodedGranted_ = true;
            *result = &hollow_;
            return 0;
        default: break;
    }
    InflateSettings settings;
    settings.cap = 1u << 20;
    settings.pieceSizes = {1u + choices_.Below(4096)};
    settings.probeSource = choices_.OneIn(2);
    settings.seeksMayFail = true;  // the host moves the chunk stream itself
    decoded_.push_back(std::make_unique<DecodedStream>(source, settings, &choices_));
    DecodedStream *decoded = decoded_.back().get();
    decoded->Arm(decodedFaults_);
    decoded->onCall = [this] { Entered(kFromDecoded); };
    decodedGranted_ = true;
    ++decodedClosesExpected_;
    *result = decoded->stream();
    return 0;
}

StreamFaults Run::SomeFaults(Choices &c) {
    StreamFaults faults;
    switch (c.Below(8)) {
        case 0: faults.failRead = 1 + c.Below(64); break;
        case 1: faults.failSeek = 1 + c.Below(32); break;
        case 2: faults.failTell = 1 + c.Below(16); break;
        case 3: faults.readLimit = 1 + c.Below(16); break;
        case 4: faults.reportExtra = 1 + c.Below(1u << 16); break;
        case 5: faults.reportFewer = 1 + c.Below(16); break;
        case 6: faults.tellSkew = static_cast<int32_t>(c.Next()) >> c.Below(32); break;
        default: faults.seeksIgnored = true; break;
    }
    faults.failResult = c.OneIn(2) ? -1 : static_cast<int32_t>(c.Next() | 1);
    return faults;
}

void Run::DoOpen(Choices &c) {
    files_.push_back(std::make_unique<MemoryFile>(file_, fileSize_, StreamFaults{}, this));
    files_.back()->onCall = [this] { Entered(kFromFile); };
    files_.back()->oneRequest = false;  // calls back may open it again
    if (c.OneIn(3)) files_.back()->Arm(SomeFaults(c));
    OpenInfo info{};
    const uint32_t variant = c.Below(8);
    HostStream *file = variant == 0 ? nullptr : File();
    OpenInfo *infoArg = variant == 1 ? nullptr : &info;
    const uint16_t version =
        variant == 2 ? static_cast<uint16_t>(c.Next()) : PNGFILTER_INTERFACE_VERSION;
    if (variant == 3) {
        Require(VwStreamOpen(file, version, nullptr, infoArg, nullptr) == -1,
                "open of no instance");
        return;
    }
    const bool streamHeld =
        model_ != PNGFILTER_LIFECYCLE_NONE && model_ != PNGFILTER_LIFECYCLE_CLOSED;
    ++depth_;
    const int16_t result = VwStreamOpen(file, version, nullptr, infoArg, proc_);
    --depth_;
    if (version != PNGFILTER_INTERFACE_VERSION || infoArg == nullptr) {
        Require(result == -1, "open with a wrong version or no OpenInfo");
    } else if (file == nullptr) {
        Require(result == -2, "open of a null file stream");
    } else {
        Require(result == 0 || result == -1 || result == -2 || result == -6 || result == -7,
                "open result");
        if (streamHeld) {
            decodedGranted_ = false;  // the earlier stream was released
            Require(pngfilter::LiveBlockCount() <= blocksBefore_ + 2,
                    "an earlier stream's blocks left after a second open");
        }
        uint32_t closes = 0;
        for (const auto &decoded : decoded_) closes += decoded->closes();
        Require(closes == decodedClosesExpected_, "a second open left a decoded stream open");
    }
    model_ = result == 0 ? PNGFILTER_LIFECYCLE_OPENED : PNGFILTER_LIFECYCLE_OPEN_FAILED;
    savePoints_.clear();
}

void Run::DoSection(Choices &c) {
    if (rowBytes_ > kMaxSectionRowBytes) return;
    const bool nullFile = c.OneIn(6);
    if (c.OneIn(12)) {
        Require(VwStreamSection(File(), nullptr) == -2, "section of no instance");
        return;
    }
    const uint64_t before = HostCalls();
    const bool runs = model_ == PNGFILTER_LIFECYCLE_OPENED && !nullFile && File() != nullptr;
    ++depth_;
    const int16_t result = VwStreamSection(nullFile ? nullptr : File(), proc_);
    --depth_;
    if (!runs) {
        Require(result == -2, "a refused section's result");
        Require(HostCalls() == before, "a refused section called the host");
        return;
    }
    Require(result == 0 || result == -2 || result == -5 || result == -6, "section result");
    model_ = result == 0 ? PNGFILTER_LIFECYCLE_SECTIONED : PNGFILTER_LIFECYCLE_SECTION_FAILED;
}

void Run::DoRead(Choices &c, uint32_t calls) {
    if (c.OneIn(16)) {
        const uint64_t before = HostCalls();
        Require(VwStreamRead(File(), nullptr) == 0 && HostCalls() == before, "read of no instance");
        return;
    }
    // Rows too large for many snapshot slots: the read calls run on other inputs.
    if (Sectioned() && rowBytes_ > kMaxRowBytes) return;
    for (uint32_t i = 0; i < calls && turns_ < kMaxTurns && work_ < kMaxWork; ++i) {
        const uint64_t before = HostCalls(), breaksBefore = breaks_, rowsBefore = rows_;
        const uint64_t callBacksBefore = callBacks_;
        const bool runs = Sectioned();
        inReadCall_ = true;
        rowsThisCall_ = 0;
        status2Zeros_ = 0;
        ++depth_;
        const int16_t result = VwStreamRead(c.OneIn(8) ? nullptr : File(), proc_);
        --depth_;
        inReadCall_ = false;
        Require(result == 0, "read result");
        if (!runs && callBacks_ == callBacksBefore) {
            Require(rows_ == rowsBefore, "rows from a refused read call");
            Require(HostCalls() - before == breaks_ - breaksBefore && breaks_ - breaksBefore <= 1,
                    "a refused read call called the host other than by OutBreak(2) once");
        }
    }
}

// VwStreamTell or VwStreamSeek: 0 only on a sectioned stream with a decoded
// stream; a refusal calls nothing.
void Run::PositionCall(int16_t (*call)(HostStream *, FilterProc *), const char *what) {
    const uint64_t before = HostCalls();
    ++depth_;
    const int16_t result = call(File(), proc_);
    --depth_;
    Require(result == (HasPosition() ? 0 : 1), what);
    if (result != 0) Require(HostCalls() == before, what);
}

void Run::DoSeekBack(const SavePoint &save) {
    VwSetData(&save, proc_);
    PositionCall(&VwStreamSeek, "VwStreamSeek");
}

void Run::DoClose(Choices &c) {
    if (c.OneIn(12)) {
        Require(VwStreamClose(File(), nullptr) == 0, "close of no instance");
        return;
    }
    ++depth_;
    const int16_t result = VwStreamClose(c.OneIn(4) ? nullptr : File(), proc_);
    --depth_;
    Require(result == 0, "close result");
    model_ = PNGFILTER_LIFECYCLE_CLOSED;
    decodedGranted_ = false;
    CheckClosed();
}

void Run::DoChunkRead(Choices &c) {
    HostStream *stream = c.OneIn(8) ? nullptr : chunkSource_;
    int32_t count = static_cast<int32_t>(c.Below(9000));
    if (c.OneIn(8)) count = -static_cast<int32_t>(c.Below(3));
    if (c.OneIn(16)) count = static_cast<int32_t>(c.Next());
    const size_t room = count > 0 ? std::min<size_t>(static_cast<size_t>(count), 9000) : 1;
    std::vector<uint8_t> buffer(room);
    const bool nullBuffer = c.OneIn(8);
    if (count > 9000 && !nullBuffer) count = 9000;  // the host's own buffer
    uint32_t got = 0xA5A5A5A5;
    const bool nullGot = c.OneIn(8);
    const uint64_t before = HostCalls(), callBacksBefore = callBacks_;
    const bool runs = stream != nullptr && Sectioned() && !(nullBuffer && count > 0);
    ++depth_;
    const int32_t result =
        ChunkRead(stream, nullBuffer ? nullptr : buffer.data(), count, nullGot ? nullptr : &got);
    --depth_;
    if (!nullGot) Require(got <= static_cast<uint32_t>(std::max(count, 0)), "chunk read count");
    if (!runs) {
        Require(callBacks_ == callBacksBefore, "a refused chunk read called the host");
        Require(result == -9 && HostCalls() == before, "a refused chunk read");
        if (!nullGot) Require(got == 0, "a refused chunk read reported bytes");
    }
}

void Run::DoChunkSeek(Choices &c) {
    HostStream *stream = c.OneIn(8) ? nullptr : chunkSource_;
    const auto origin = static_cast<uint16_t>(c.OneIn(4) ? c.Next() : c.Below(2));
    int32_t offset = static_cast<int32_t>(c.Below(20000)) - 10000;
    if (c.OneIn(8)) offset = static_cast<int32_t>(c.Next());
    const uint64_t before = HostCalls();
    const bool runs = stream != nullptr && Sectioned();
    ++depth_;
    const int32_t result = ChunkSeek(stream, origin, offset);
    --depth_;
    if (!runs) {
        Require(result == -9 && HostCalls() == before, "a refused chunk seek");
    }
}

void Run::DoChunkTell(Choices &c) {
    HostStream *stream = c.OneIn(8) ? nullptr : chunkSource_;
    uint32_t position = 0xA5A5A5A5;
    const bool nullPosition = c.OneIn(8);
    const uint64_t before = HostCalls();
    const bool runs = stream != nullptr && Sectioned() && !nullPosition;
    const int32_t result = ChunkTell(stream, nullPosition ? nullptr : &position);
    Require(HostCalls() == before, "a chunk tell called the host");
    if (!runs) {
        Require(result == -9 && position == 0xA5A5A5A5, "a refused chunk tell");
    }
    Require(ChunkClose(stream) == 0, "chunk close result");
}

void Run::DoRoutines(Choices &c) {
    switch (c.Below(5)) {
        case 0: InstallAll(); break;
        case 1: {
            uint32_t location = 7;
            VwLocalUp(0, c.OneIn(4) ? nullptr : &location, proc_);
            break;
        }
        case 2: {  // an id out of range, or a slot emptied
            const auto id = static_cast<int16_t>(c.OneIn(2) ? c.Next() : c.Below(120));
            VwSetSoRtn(id, nullptr, proc_);
            break;
        }
        case 3: VwSetSoRtn(OUT_BREAK, nullptr, proc_); break;
        default: {
            const auto self = reinterpret_cast<uintptr_t>(this);
            VwSetUser(self, ~self, proc_);
            InstallAll();
            break;
        }
    }
}

void Run::DoQueries(Choices &c) {
    uint8_t out[16] = {};
    VwGetInfo(c.OneIn(4) ? nullptr : out, c.OneIn(2) ? 1 + c.Below(14) : c.Next());
    SavePoint save{};
    VwGetData(c.OneIn(4) ? nullptr : &save, proc_);
    VwSetData(nullptr, proc_);
    VwGetData(&save, nullptr);
    VwSetData(&save, nullptr);
    uint32_t location = 0;
    VwLocalDown(3, c.OneIn(2) ? nullptr : &location);
    GenericRoutine table[24] = {};
    VwGetRtns(c.OneIn(4) ? nullptr : table, static_cast<uint16_t>(c.Below(0x30)));
    VwSetSoRtn(OUT_BREAK, reinterpret_cast<GenericRoutine>(&Run::Break), nullptr);
    VwSetUser(1, 2, nullptr);
    VwLocalUp(0, nullptr, nullptr);
    VwFreeProc(nullptr);
}

void Run::Do(uint8_t byte, size_t place) {
    Choices c(seed_ ^ (uint64_t{place} << 32) ^ byte);
    const auto action = static_cast<Action>(byte % kActions);
    if (verbose_) {
        std::fprintf(stderr, "action %zu: %d (state %u, %zu files, %zu decoded)\n", place,
                     static_cast<int>(action), proc_->lifecycle, files_.size(), decoded_.size());
    }
    switch (action) {
        case kOpen: DoOpen(c); break;
        case kSection: DoSection(c); break;
        case kRead: DoRead(c, 1); break;
        case kReadSeveral: DoRead(c, 2 + c.Below(40)); break;
        case kTakeSavePoint: {
            PositionCall(&VwStreamTell, "VwStreamTell");
            SavePoint save{};
            VwGetData(&save, proc_);
            savePoints_.push_back(save);
            break;
        }
        case kReturnToSavePoint:
            if (!savePoints_.empty()) {
                DoSeekBack(savePoints_[c.Below(static_cast<uint32_t>(savePoints_.size()))]);
            }
            break;
        case kForgeSavePoint: {
            SavePoint forged{};
            uint32_t *words = &forged.decodedPos;
            for (int i = 0; i < 10; ++i) {
                words[i] = c.OneIn(3) ? static_cast<uint32_t>(c.Next()) : c.Below(64);
            }
            if (c.OneIn(2)) forged.readCalls = c.Below(260);
            DoSeekBack(forged);
            break;
        }
        case kClose: DoClose(c); break;
        case kChunkRead: DoChunkRead(c); break;
        case kChunkSeek: DoChunkSeek(c); break;
        case kChunkTell: DoChunkTell(c); break;
        case kRoutines: DoRoutines(c); break;
        case kFileFault:
            if (!files_.empty()) files_.back()->Arm(SomeFaults(c));
            break;
        case kDecodedFault:
            decodedFaults_ = SomeFaults(c);
            if (!decoded_.empty()) decoded_.back()->Arm(decodedFaults_);
            break;
        case kRequestAnswer: answer_ = static_cast<RequestAnswer>(c.Below(kAnswers)); break;
        case kBreakAnswers: rowsPerCall_ = c.OneIn(4) ? 0 : 1 + c.Below(64); break;
        case kCallBack:
            hook_ = static_cast<Hook>(c.Below(kHooks));
            callBack_ = static_cast<uint8_t>(c.Next());
            callBackDelay_ = c.Below(8);
            break;
        case kQueries: DoQueries(c); break;
        default: break;
    }
    CheckState();
}

// ---------------------------------------------------------------------------
// Host routines.

Run *Run::Of(uintptr_t u1, uintptr_t u2) {
    Require(u2 == ~u1, "an output routine got other user values than were set");
    return reinterpret_cast<Run *>(u1);
}

void Run::Entered(Hook hook) {
    Require(depth_ > 0 || inCallBack_, "a host routine called outside the instance's calls");
    if (hook == hook_ && !inCallBack_) {
        if (callBackDelay_ > 0) {
            --callBackDelay_;
        } else {
            hook_ = kHooks;  // once
            CallBack();
        }
    }
}

// A call into the instance from a host routine. While one of the
// instance's calls runs, the lifecycle table's busy column. A host routine
// may also be called while the instance is not busy: OutBreak(2) of a
// refused read call, and the file stream inside the host's own calls of the
// chunk stream; then the call runs as any other, and the model follows.
void Run::CallBack() {
    inCallBack_ = true;
    ++callBacks_;
    const auto state = static_cast<PngfilterLifecycle>(proc_->lifecycle);
    const uint64_t before = HostCalls();
    SavePoint saved{}, after{};
    VwGetData(&saved, proc_);
    OpenInfo info{};
    const bool busy =
        state == PNGFILTER_LIFECYCLE_BUSY || state == PNGFILTER_LIFECYCLE_BUSY_DECODING;
    const uint8_t call = callBack_ % 9;
    const bool wasInReadCall = inReadCall_;
    int32_t result = 0;
    switch (call) {
        case 0:
            result = VwStreamOpen(File(), PNGFILTER_INTERFACE_VERSION, nullptr, &info, proc_);
            break;
        case 1: result = VwStreamSection(File(), proc_); break;
        case 2:
            inReadCall_ = true;
            result = VwStreamRead(File(), proc_);
            inReadCall_ = wasInReadCall;
            break;
        case 3: result = VwStreamTell(File(), proc_); break;
        case 4: result = VwStreamSeek(File(), proc_); break;
        case 5: result = VwStreamClose(File(), proc_); break;
        case 6: {
            SavePoint forged{};
            std::memset(&forged, 0x5A, sizeof forged);
            VwSetData(&forged, proc_);
            if (busy) VwFreeProc(proc_);  // nothing: the instance is in use
            break;
        }
        default: {  // the chunk stream works only while decoding
            uint8_t buffer[64];
            uint32_t got = 0;
            const int32_t read = ChunkRead(chunkSource_, buffer, 1 + callBack_ % 64, &got);
            const int32_t seek = ChunkSeek(chunkSource_, callBack_ & 1, callBack_ % 32);
            if (state == PNGFILTER_LIFECYCLE_BUSY || chunkSource_ == nullptr) {
                Require(read == -9 && seek == -9 && got == 0, "a chunk call while busy");
            }
            inCallBack_ = false;
            return;
        }
    }
    inCallBack_ = false;
    if (!busy) {
        model_ = static_cast<PngfilterLifecycle>(proc_->lifecycle);
        if (call == 0 || call == 5) decodedGranted_ = false;
        if (call == 0 || call == 5) CheckClosedDecoded();
        return;
    }
    static constexpr int32_t kBusyResults[] = {-3, -3, 0, 1, 1, -3, 0};
    Require(result == kBusyResults[call], "a call from inside the instance gave another result");
    VwGetData(&after, proc_);
    Require(std::memcmp(&saved, &after, sizeof saved) == 0, "a call from inside changed the state");
    Require(HostCalls() == before, "a call from inside called the host");
    Require(proc_->lifecycle == static_cast<uint32_t>(state), "a call from inside moved the state");
}

int16_t Run::Break(uint32_t status, uint32_t zero, uintptr_t u1, uintptr_t u2) {
    Run *run = Of(u1, u2);
    Require(zero == 0, "OutBreak's second argument is not 0");
    Require(status == BREAK_STATUS_ROW || status == BREAK_STATUS_NO_ROW, "OutBreak status");
    Require(run->inReadCall_, "OutBreak outside a read call");
    ++run->breaks_;
    ++run->turns_;
    run->work_ += run->rowBytes_ + 1;  // a failed row costs a row's copies as well
    run->Entered(kFromBreak);
    if (run->turns_ >= kMaxTurns || run->work_ >= kMaxWork) return 1;
    if (status == BREAK_STATUS_NO_ROW) {
        // Answers of 0 keep the read call turning; a host gives up soon.
        return run->status2Zeros_++ < kMaxStatus2Zeros && run->rowsPerCall_ == 0 ? 0 : 1;
    }
    ++run->rowsThisCall_;
    return run->rowsPerCall_ != 0 && run->rowsThisCall_ >= run->rowsPerCall_ ? -1 : 0;
}

void Run::ImageHeader(const ImageDescriptor *image, uintptr_t u1, uintptr_t u2) {
    Run *run = Of(u1, u2);
    Require(image != nullptr, "OutImageHeader without a descriptor");
    ++run->outputCalls_;
    run->Entered(kFromHeader);
}

void Run::ScanLine(const uint8_t *row, uintptr_t u1, uintptr_t u2) {
    Run *run = Of(u1, u2);
    Require(row != nullptr && run->inReadCall_, "OutScanLine");
    ++run->outputCalls_;
    ++run->rows_;
    run->Entered(kFromRow);
}

void Run::ScanLineAlpha(const uint8_t *row, const uint8_t *alpha, uint32_t, uintptr_t u1,
                        uintptr_t u2) {
    Run *run = Of(u1, u2);
    Require(row != nullptr && alpha != nullptr && run->inReadCall_, "OutScanLineAlpha");
    ++run->outputCalls_;
    ++run->rows_;
    run->Entered(kFromRow);
}

void Run::Counted(uintptr_t u1, uintptr_t u2) {
    Run *run = Of(u1, u2);
    ++run->outputCalls_;
    run->Entered(kFromHeader);
}
void Run::PaletteEntry(uint8_t, uint8_t, uint8_t, uintptr_t u1, uintptr_t u2) {
    Counted(u1, u2);
}
void Run::MaskEntry(int32_t, int32_t, int32_t, uintptr_t u1, uintptr_t u2) {
    Counted(u1, u2);
}
void Run::SectionKind(uint32_t, uint32_t, uint32_t, uintptr_t u1, uintptr_t u2) {
    Counted(u1, u2);
}

template <typename Fn>
void Install(FilterProc *proc, int id, Fn fn) {
    VwSetSoRtn(static_cast<int16_t>(id), reinterpret_cast<GenericRoutine>(fn), proc);
}

void Run::InstallAll() {
    Install(proc_, OUT_BREAK, &Run::Break);
    Install(proc_, OUT_SECTION_KIND, &Run::SectionKind);
    Install(proc_, OUT_IMAGE_HEADER, &Run::ImageHeader);
    Install(proc_, OUT_PALETTE_BEGIN, &Run::Counted);
    Install(proc_, OUT_PALETTE_ENTRY, &Run::PaletteEntry);
    Install(proc_, OUT_PALETTE_END, &Run::Counted);
    Install(proc_, OUT_SCAN_LINE, &Run::ScanLine);
    Install(proc_, OUT_SCAN_LINE_ALPHA, &Run::ScanLineAlpha);
    Install(proc_, OUT_MASK_BEGIN, &Run::Counted);
    Install(proc_, OUT_MASK_ENTRY, &Run::MaskEntry);
    Install(proc_, OUT_MASK_END, &Run::Counted);
}

void Run::Go() {
    blocksBefore_ = pngfilter::LiveBlockCount();
    proc_ = VwAllocProc();
    Require(proc_ != nullptr, "VwAllocProc failed");
    const auto self = reinterpret_cast<uintptr_t>(this);
    VwSetUser(self, ~self, proc_);
    InstallAll();
    CheckState();
    for (size_t i = 0; i < scriptSize_ && i < kMaxScript; ++i) Do(script_[i], i);
    ++depth_;
    Require(VwStreamClose(File(), proc_) == 0, "the last VwStreamClose");
    --depth_;
    model_ = PNGFILTER_LIFECYCLE_CLOSED;
    CheckState();
    CheckClosed();
    VwFreeProc(proc_);
    proc_ = nullptr;
    Require(pngfilter::LiveBlockCount() == blocksBefore_, "blocks left after VwFreeProc");
    // Calls on the chunk stream of a freed instance would be the host's own
    // use after free; none is made.
}

}  // namespace
}  // namespace pngfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pngfuzz::Run run(data, size);
    run.Go();
    return 0;
}
