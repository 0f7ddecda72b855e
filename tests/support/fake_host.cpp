/*
 * Plays the host's side of the filter interface in memory, logs the calls it gets and can inject
 * faults. MemoryFile serves the file; when decoded data is requested it hands out a DecodedStream,
 * made from prepared bytes or by reading the chunk stream and inflating it. OutputLog takes the
 * output calls, and its break answers decide how many rows one read makes. FakeHost joins file,
 * log and filter proc and is driven in the order Open, Section, Read, Close, Free, as Decode does.
 * The filter holds raw addresses of streams and log, so these must stay put while it can still use
 * them.
 */
#include "support/fake_host.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "support/big_endian_read.h"

namespace pngtest {
namespace {

// The slots hold one generic function type. A routine has to be cast back to its own type before
// it is called, as calling it through another type is undefined.
template <typename Fn>
GenericRoutine AsGeneric(Fn fn) {
    return reinterpret_cast<GenericRoutine>(fn);
}

// Distinct routines for the slots the filter never calls, so that a copy of the slot
// header can be checked slot by slot.
template <int N>
void UnusedSlot() {}

// The MemoryFile objects alive on this thread. Request looks up an address taken from a slot here
// before it uses it, so a file has to be created and used on the same thread.
thread_local std::set<MemoryFile *> liveFiles;

constexpr uint64_t kMaxSourceBytes = 256u << 20;  // inflate mode reads at most this

}  // namespace

// ---------------------------------------------------------------------------
// DecodedStream

DecodedStream::DecodedStream(std::vector<uint8_t> data) : bytes(std::move(data)) {
    // Slots that are not set below stay null.
    std::memset(&shell_, 0, sizeof shell_);
    shell_.host.slots[HOST_STREAM_CLOSE] = AsGeneric(&DecodedStream::Close);
    shell_.host.slots[HOST_STREAM_READ] = AsGeneric(&DecodedStream::Read);
    shell_.host.slots[HOST_STREAM_SEEK] = AsGeneric(&DecodedStream::Seek);
    shell_.host.slots[HOST_STREAM_TELL] = AsGeneric(&DecodedStream::Tell);
    // The filter knows only the address of shell_.host. Of casts it back to the Shell, which needs
    // host to be at its start, and self then leads to the object. If the object moved, self would
    // point to the old place.
    shell_.self = this;
}

DecodedStream *DecodedStream::Of(HostStream *stream) {
    return reinterpret_cast<Shell *>(stream)->self;
}

// Fires when a read starts exactly at `at`, not when one passes over it, and at most `times`
// times. Setting a fault again for the same position replaces the earlier one, whichever of the
// two methods set it.
void DecodedStream::FailReadAt(uint32_t at, int32_t result, uint32_t times) {
    positionFaults_[at] = {result, 0, times};
}

// The read still returns 0 and just gives fewer bytes; with deliver 0 it looks like the end of the
// data.
void DecodedStream::ShortReadAt(uint32_t at, uint32_t deliver, uint32_t times) {
    positionFaults_[at] = {0, deliver, times};
}

// Also restarts the call numbers by which seek and tell faults are found, so a fault for seek 2
// applies again to the second seek after a reset. The position and the faults themselves stay.
void DecodedStream::ResetCounts() {
    reads_ = seeks_ = tells_ = closes_ = 0;
    calls_.clear();
}

int32_t DecodedStream::Close(HostStream *stream) {
    DecodedStream *self = Of(stream);
    ++self->closes_;
    self->calls_.push_back({StreamCall::kClose, self->position, 0, 0, 0, 0});
    return 0;
}

int32_t DecodedStream::Read(HostStream *stream, void *buffer, int32_t count, uint32_t *got) {
    DecodedStream *self = Of(stream);
    ++self->reads_;
    const uint32_t before = self->position;
    *got = 0;
    int32_t result = 0;
    uint32_t limit = self->readLimit_;
    auto fault = self->positionFaults_.find(before);
    if (fault != self->positionFaults_.end() && fault->second.timesLeft > 0) {
        --fault->second.timesLeft;
        result = fault->second.result;
        // A failing read delivers nothing and leaves the position where it was. A short one gets
        // the smaller of its own amount and the general limit.
        limit = result != 0 ? 0 : std::min(limit, fault->second.deliver);
    }
    if (count > 0 && result == 0) {
        // Seek accepts positions past the end, so the comparison has to come first: at position 12
        // of 8 bytes, 0 are available and not a wrapped difference.
        const uint64_t available = before < self->bytes.size() ? self->bytes.size() - before : 0;
        const uint32_t n = static_cast<uint32_t>(
            std::min<uint64_t>({static_cast<uint64_t>(count), available, limit}));
        if (n > 0) std::memcpy(buffer, self->bytes.data() + before, n);
        self->position += n;
        *got = n;
    }
    self->calls_.push_back({StreamCall::kRead, before, count, 0, *got, result});
    return result;
}

int32_t DecodedStream::Seek(HostStream *stream, uint16_t origin, int32_t offset) {
    DecodedStream *self = Of(stream);
    const uint32_t call = ++self->seeks_;
    const uint32_t before = self->position;
    int32_t result = 0;
    auto fault = self->seekFaults_.find(call);
    // Faults are keyed by call number, counted from 1. A seek that fails this way leaves the
    // position as it was.
    if (fault != self->seekFaults_.end()) {
        result = fault->second;
    } else if (origin == 0) {
        self->position = static_cast<uint32_t>(offset);  // an unsigned 32-bit position
    } else if (origin == 1) {
        const int64_t target = int64_t{self->position} + offset;
        if (target < 0 || target > 0xFFFFFFFFll) {
            result = -1;
        } else {
            self->position = static_cast<uint32_t>(target);
        }
    } else {
        result = -1;
    }
    self->calls_.push_back({StreamCall::kSeek, before, origin, offset, 0, result});
    return result;
}

int32_t DecodedStream::Tell(HostStream *stream, uint32_t *position) {
    DecodedStream *self = Of(stream);
    const uint32_t call = ++self->tells_;
    auto fault = self->tellFaults_.find(call);
    int32_t result = 0;
    // On a fault *position is not written, so the caller keeps whatever it had there.
    if (fault != self->tellFaults_.end()) {
        result = fault->second;
    } else {
        *position = self->position;
    }
    self->calls_.push_back({StreamCall::kTell, self->position, 0, 0, self->position, result});
    return result;
}

// ---------------------------------------------------------------------------
// MemoryFile

MemoryFile::MemoryFile(std::vector<uint8_t> bytes) {
    std::memset(&shell_, 0, sizeof shell_);
    GenericRoutine *slots = shell_.host.slots;
    slots[HOST_STREAM_CLOSE] = AsGeneric(&MemoryFile::Close);
    slots[HOST_STREAM_READ] = AsGeneric(&MemoryFile::Read);
    slots[2] = &UnusedSlot<2>;
    slots[HOST_STREAM_SEEK] = AsGeneric(&MemoryFile::Seek);
    slots[HOST_STREAM_TELL] = AsGeneric(&MemoryFile::Tell);
    slots[5] = &UnusedSlot<5>;
    slots[HOST_STREAM_REQUEST] = AsGeneric(&MemoryFile::Request);
    slots[7] = &UnusedSlot<7>;
    slots[8] = &UnusedSlot<8>;
    slots[9] = &UnusedSlot<9>;
    slots[10] = &UnusedSlot<10>;
    // This slot holds the object's address, not a routine, and must never be called. It travels
    // along when the filter copies the slots, and that is how Request finds the file again.
    slots[kTagSlot] = reinterpret_cast<GenericRoutine>(reinterpret_cast<uintptr_t>(this));
    shell_.self = this;
    liveFiles.insert(this);
    SetBytes(std::move(bytes));
}

MemoryFile::~MemoryFile() {
    // From here on Request refuses a copied slot that still holds this address.
    liveFiles.erase(this);
}

MemoryFile *MemoryFile::Of(HostStream *stream) {
    return reinterpret_cast<Shell *>(stream)->self;
}

// Replaces the whole content; an empty file has no region at all. The read position, the counts
// and the faults are not reset.
void MemoryFile::SetBytes(std::vector<uint8_t> bytes) {
    regions_.clear();
    size_ = bytes.size();
    if (!bytes.empty()) regions_[0] = std::move(bytes);
}

// Puts bytes at any offset without storing the gap before them, so a file can be far larger than
// the memory it takes. With one region covering 0 to 9, placing 4 bytes at 8 overwrites 8 and 9,
// and the other two start a new region at 10.
void MemoryFile::PlaceAt(uint64_t at, const std::vector<uint8_t> &bytes) {
    // Bytes already held where the new ones go are overwritten.
    for (uint64_t i = 0; i < bytes.size(); ++i) {
        bool placed = false;
        // upper_bound gives the first region that starts after this position, so the one before it
        // is the one to test for holding the byte.
        auto it = regions_.upper_bound(at + i);
        if (it != regions_.begin()) {
            --it;
            if (at + i < it->first + it->second.size()) {
                it->second[at + i - it->first] = bytes[i];
                placed = true;
            }
        }
        if (!placed) {
            // The rest goes into a region of its own.
            regions_[at + i] = std::vector<uint8_t>(bytes.begin() + i, bytes.end());
            break;
        }
    }
    // The size only grows: placing bytes inside the file leaves it unchanged.
    size_ = std::max<uint64_t>(size_, at + bytes.size());
}

// Clears the target first and then copies in each region's overlap with the range, so gaps read as
// zeros. With regions at 0 to 3 and from 100 on, reading 8 bytes from 2 gives two stored bytes and
// six zeros.
uint32_t MemoryFile::CopyOut(uint64_t from, uint8_t *to, uint32_t count) const {
    const uint64_t available = from < size_ ? size_ - from : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, available));
    std::memset(to, 0, n);
    for (const auto &[start, data] : regions_) {
        const uint64_t end = start + data.size();
        const uint64_t lo = std::max(start, from);
        const uint64_t hi = std::min(end, from + n);
        if (lo < hi) std::memcpy(to + (lo - from), data.data() + (lo - start), hi - lo);
    }
    return n;
}

// From now on a request is served with a copy of these bytes, and the chunk stream is not read at
// all.
void MemoryFile::ServeRawOnRequest(std::vector<uint8_t> decoded) {
    mode_ = kRaw;
    raw_ = std::move(decoded);
}

// Read faults are keyed by call number here, unlike those of DecodedStream, so they too count from
// the reset. The recorded requests are kept.
void MemoryFile::ResetCounts() {
    reads_ = seeks_ = tells_ = closes_ = 0;
    calls_.clear();
}

int32_t MemoryFile::Close(HostStream *stream) {
    MemoryFile *self = Of(stream);
    ++self->closes_;
    self->calls_.push_back({StreamCall::kClose, self->position_, 0, 0, 0, 0});
    return 0;
}

int32_t MemoryFile::Read(HostStream *stream, void *buffer, int32_t count, uint32_t *got) {
    MemoryFile *self = Of(stream);
    const uint32_t call = ++self->reads_;
    const uint64_t before = self->position_;
    ReadFault fault;
    fault.maxDeliver = self->readLimit_;
    auto it = self->readFaults_.find(call);
    if (it != self->readFaults_.end()) {
        // The fault replaces the defaults, so the general read limit has to be applied to it
        // again.
        fault = it->second;
        fault.maxDeliver = std::min(fault.maxDeliver, self->readLimit_);
    }
    uint32_t n = 0;
    if (count > 0) {
        const uint32_t want = std::min(static_cast<uint32_t>(count), fault.maxDeliver);
        n = self->CopyOut(before, static_cast<uint8_t *>(buffer), want);
        // The position moves by the bytes really copied, while reportExtra changes only the
        // reported count: 4 bytes copied with reportExtra 2 are reported as 6. A fault with a
        // nonzero result still delivers its bytes.
        self->position_ += n;
    }
    *got = n + fault.reportExtra;
    self->calls_.push_back({StreamCall::kRead, before, count, 0, *got, fault.result});
    return fault.result;
}

int32_t MemoryFile::Seek(HostStream *stream, uint16_t origin, int32_t offset) {
    MemoryFile *self = Of(stream);
    const uint32_t call = ++self->seeks_;
    const uint64_t before = self->position_;
    int32_t result = 0;
    auto fault = self->seekFaults_.find(call);
    if (fault != self->seekFaults_.end()) {
        result = fault->second;
    } else {
        // The start value -1 makes an unknown origin fail in the range check below.
        int64_t target = -1;
        // The offset stays signed here, unlike in DecodedStream::Seek: -1 from the start fails and
        // does not become position 0xFFFFFFFF.
        if (origin == 0) target = offset;
        if (origin == 1) target = static_cast<int64_t>(before) + offset;
        if (origin == 2) target = static_cast<int64_t>(self->size_) + offset;
        // A target past the end of the file is accepted, and a read there delivers 0 bytes.
        if (target < 0 || target > 0xFFFFFFFFll) {
            result = -1;
        } else {
            self->position_ = static_cast<uint64_t>(target);
        }
    }
    self->calls_.push_back({StreamCall::kSeek, before, origin, offset, 0, result});
    return result;
}

int32_t MemoryFile::Tell(HostStream *stream, uint32_t *position) {
    MemoryFile *self = Of(stream);
    const uint32_t call = ++self->tells_;
    int32_t result = 0;
    auto fault = self->tellFaults_.find(call);
    if (fault != self->tellFaults_.end()) {
        result = fault->second;
    } else {
        *position = static_cast<uint32_t>(self->position_);
    }
    self->calls_.push_back(
        {StreamCall::kTell, self->position_, 0, 0, static_cast<uint32_t>(self->position_), result});
    return result;
}

int32_t MemoryFile::Request(HostStream **result, uint32_t code, void *block, uint32_t one) {
    // The file is found through the tag slot of the source, which the chunk stream
    // copies from the file stream.
    if (block == nullptr) return -1;
    auto *open = static_cast<StreamOpenBlock *>(block);
    if (open->source == nullptr) return -1;
    auto *file =
        reinterpret_cast<MemoryFile *>(reinterpret_cast<uintptr_t>(open->source->slots[kTagSlot]));
    // Only the address is compared here. It is not followed unless it belongs to a live file.
    if (liveFiles.count(file) == 0) return -1;
    return file->Serve(result, code, block, one);
}

// Records the request before judging it, so refused ones can be inspected too. After that it
// either hands out the prepared bytes or reads the source to its end and inflates what came.
int32_t MemoryFile::Serve(HostStream **result, uint32_t code, void *block, uint32_t one) {
    auto *open = static_cast<StreamOpenBlock *>(block);
    RequestRecord record{result, code, one, open->source, {}};
    std::copy(std::begin(open->words), std::end(open->words), record.words.begin());
    requests_.push_back(record);
    calls_.push_back({StreamCall::kRequest, position_, static_cast<int32_t>(code), 0, 0, 0});
    if (code != STREAM_REQUEST_DECODED) return -1;
    if (mode_ == kFail) return failResult_;

    auto decoded = std::make_unique<DecodedStream>();
    if (mode_ == kRaw) {
        decoded->bytes = raw_;
    } else {
        auto read = reinterpret_cast<StreamReadFn>(open->source->slots[HOST_STREAM_READ]);
        // At least one byte, because a read of 0 bytes would return none and look like the end of
        // the data.
        std::vector<uint8_t> piece(std::max<uint32_t>(inflateReadSize, 1));
        while (decoded->compressed.size() < kMaxSourceBytes) {
            uint32_t got = 0;
            const int32_t r =
                read(open->source, piece.data(), static_cast<int32_t>(piece.size()), &got);
            // A reported count above the buffer size is cut down, or the insert below would read
            // past the end of piece.
            got = std::min<uint32_t>(got, static_cast<uint32_t>(piece.size()));
            decoded->compressed.insert(decoded->compressed.end(), piece.begin(),
                                       piece.begin() + got);
            // Stored after the bytes were appended, so data that came with a failing read is kept,
            // and a test can see how the last read ended.
            decoded->sourceReadResult = r;
            if (r != 0 || got == 0) break;
        }
        // The zeroed struct leaves the allocator fields null, which makes zlib use its own.
        z_stream z{};
        inflateInit(&z);
        z.next_in = decoded->compressed.data();
        z.avail_in = static_cast<uInt>(decoded->compressed.size());
        std::vector<uint8_t> out(1 << 16);
        int status = Z_OK;
        // Each round yields up to 65536 bytes. Z_STREAM_END ends the loop normally and an error
        // ends it with that status; the bytes made up to then are kept in both cases.
        while (status == Z_OK) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            status = inflate(&z, Z_NO_FLUSH);
            decoded->bytes.insert(decoded->bytes.end(), out.data(),
                                  out.data() + (out.size() - z.avail_out));
            // With the input used up and room left in the output, zlib has nothing more to give,
            // so the status stays Z_OK for a stream that was cut short. A full output buffer needs
            // another round, as more may be waiting.
            if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // input ran out
        }
        inflateEnd(&z);
        decoded->inflateStatus = status;
    }
    // Runs before the filter gets the stream, so a test can still change its bytes or set faults.
    if (onDecoded) onDecoded(*decoded);
    *result = decoded->stream();
    // The file keeps the stream. Moving the pointer does not move the object, so the address just
    // handed out stays valid.
    decoded_.push_back(std::move(decoded));
    return 0;
}

// ---------------------------------------------------------------------------
// Output routines

uint64_t DeliveredRowBytes(uint32_t width, uint8_t bitDepth, uint8_t colorType) {
    const uint64_t w = width;
    switch (colorType) {
        case 0:
        case 3:
            // Two bytes for each started group of four pixels: width 5 gives 2 * 2 = 4 bytes,
            // although 5 pixels of 4 bits would fit in 3.
            if (bitDepth == 2) return 2 * ((w + 3) / 4);
            if (bitDepth == 16) return w;
            return (w * bitDepth + 7) / 8;
        case 2: return bitDepth == 16 ? 3 * w : (w * 24 + 7) / 8;
        case 4: return w;
        case 6: return 3 * w;
        default: return 0;
    }
}

uint64_t DeliveredAlphaBytes(uint32_t width, uint8_t colorType) {
    return (colorType & 4) != 0 ? width : 0;
}

OutputLog::OutputLog() = default;

GenericRoutine OutputLog::RoutineFor(int id) {
    switch (id) {
        case OUT_BREAK: return AsGeneric(&OutputLog::Break);
        case OUT_SECTION_KIND: return AsGeneric(&OutputLog::SectionKind);
        case OUT_IMAGE_HEADER: return AsGeneric(&OutputLog::ImageHeader);
        case OUT_PALETTE_BEGIN: return AsGeneric(&OutputLog::PaletteBegin);
        case OUT_PALETTE_ENTRY: return AsGeneric(&OutputLog::PaletteEntry);
        case OUT_PALETTE_END: return AsGeneric(&OutputLog::PaletteEnd);
        case OUT_SCAN_LINE: return AsGeneric(&OutputLog::ScanLine);
        case OUT_SCAN_LINE_ALPHA: return AsGeneric(&OutputLog::ScanLineAlpha);
        case OUT_MASK_BEGIN: return AsGeneric(&OutputLog::MaskBegin);
        case OUT_MASK_ENTRY: return AsGeneric(&OutputLog::MaskEntry);
        case OUT_MASK_END: return AsGeneric(&OutputLog::MaskEnd);
        default: return nullptr;
    }
}

void OutputLog::InstallId(FilterProc *proc, int id) {
    VwSetSoRtn(static_cast<int16_t>(id), RoutineFor(id), proc);
}

void OutputLog::Install(FilterProc *proc) {
    for (int id : {5, 18, 26, 27, 28, 29, 30, 109, 110, 111, 112}) InstallId(proc, id);
    // The first user value is the log's own address, so the log must not move while this proc can
    // still call it.
    VwSetUser(user1(), user2(), proc);
}

// Once set, this shape takes precedence over the image header, so the lengths of recorded rows do
// not depend on what the filter reports.
void OutputLog::SetRowShape(uint32_t width, uint8_t bitDepth, uint8_t colorType) {
    shapeKnown_ = true;
    width_ = width;
    bitDepth_ = bitDepth;
    colorType_ = colorType;
}

// Has to run before each VwStreamRead, because the row and turn limits count within a single call.
// FakeHost::Read takes care of it.
void OutputLog::BeginReadCall() {
    ++readCallsBegun;
    turnsThisCall = 0;
    rowsThisCall = 0;
}

std::vector<int> OutputLog::Ids() const {
    std::vector<int> ids;
    for (const OutputCall &call : calls) ids.push_back(call.id);
    return ids;
}

size_t OutputLog::Count(int id) const {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                             [id](const OutputCall &c) { return c.id == id; }));
}

// Drops what was recorded but keeps the row shape and the break settings, so the log can go on
// with the same image.
void OutputLog::Clear() {
    calls.clear();
    headers.clear();
    palette.clear();
    mask.clear();
    rows.clear();
    alpha.clear();
    layouts.clear();
    breakStatuses.clear();
    readCallsBegun = turnsThisCall = rowsThisCall = 0;
    userValuesOk = true;
    runaway = false;
}

// A wrong second user value is only noted; the flag stays false until Clear.
OutputLog *OutputLog::Of(uintptr_t u1, uintptr_t u2) {
    auto *log = reinterpret_cast<OutputLog *>(u1);
    if (u2 != log->user2()) log->userValuesOk = false;
    return log;
}

uint64_t OutputLog::RowBytes() const {
    if (shapeKnown_) return DeliveredRowBytes(width_, bitDepth_, colorType_);
    // With neither a shape nor a header the length is unknown, so the row is recorded as empty.
    if (headers.empty()) return 0;
    const uint32_t *w = headers.back().words;
    const uint64_t width = w[IMAGE_WORD_WIDTH];
    // The colour row of a grey image with alpha takes one byte per pixel, whatever the header
    // gives as bits per pixel.
    if (w[IMAGE_WORD_FLAGS] == IMAGE_FLAG_GREY_ALPHA) return width;
    return (width * w[IMAGE_WORD_BITS_PER_PIXEL] + 7) / 8;
}

uint64_t OutputLog::AlphaBytes() const {
    if (shapeKnown_) return DeliveredAlphaBytes(width_, colorType_);
    return headers.empty() ? 0 : headers.back().words[IMAGE_WORD_WIDTH];
}

// A nonzero answer ends the read call. With rowsPerCall 2 and no custom answer, the first row gets
// rowAnswer and the second gets 1, which leaves the rest to later calls.
int16_t OutputLog::Answer(uint32_t status) {
    ++turnsThisCall;
    if (status == BREAK_STATUS_ROW) ++rowsThisCall;
    // Comes before the custom answer, so that even a custom one cannot keep the filter going
    // without end.
    if (turnsThisCall > breaks.maxTurnsPerCall) {
        runaway = true;
        return 1;
    }
    if (breaks.custom) return breaks.custom(status, turnsThisCall);
    if (status != BREAK_STATUS_ROW) return breaks.noRowAnswer;
    if (breaks.rowsPerCall != 0 && rowsThisCall >= breaks.rowsPerCall) return 1;
    return breaks.rowAnswer;
}

int16_t OutputLog::Break(uint32_t status, uint32_t zero, uintptr_t u1, uintptr_t u2) {
    OutputLog *log = Of(u1, u2);
    // The break is logged before it is answered, so a custom answer that looks at the log finds
    // this break in it.
    log->Record(OUT_BREAK, {status, zero});
    log->breakStatuses.push_back(status);
    return log->Answer(status);
}

void OutputLog::SectionKind(uint32_t a, uint32_t b, uint32_t c, uintptr_t u1, uintptr_t u2) {
    Of(u1, u2)->Record(OUT_SECTION_KIND, {a, b, c});
}

void OutputLog::ImageHeader(const ImageDescriptor *image, uintptr_t u1, uintptr_t u2) {
    OutputLog *log = Of(u1, u2);
    // The address is kept as a plain number for comparison; the content is copied below.
    log->Record(OUT_IMAGE_HEADER, {static_cast<int64_t>(reinterpret_cast<uintptr_t>(image))});
    log->headers.push_back(*image);
}

void OutputLog::PaletteBegin(uintptr_t u1, uintptr_t u2) {
    Of(u1, u2)->Record(OUT_PALETTE_BEGIN, {});
}

void OutputLog::PaletteEntry(uint8_t r, uint8_t g, uint8_t b, uintptr_t u1, uintptr_t u2) {
    OutputLog *log = Of(u1, u2);
    log->Record(OUT_PALETTE_ENTRY, {r, g, b});
    log->palette.push_back({r, g, b});
}

void OutputLog::PaletteEnd(uintptr_t u1, uintptr_t u2) {
    Of(u1, u2)->Record(OUT_PALETTE_END, {});
}

void OutputLog::ScanLine(const uint8_t *row, uintptr_t u1, uintptr_t u2) {
    OutputLog *log = Of(u1, u2);
    log->Record(OUT_SCAN_LINE, {static_cast<int64_t>(reinterpret_cast<uintptr_t>(row))});
    // The call carries no length, so RowBytes decides how many bytes are read from the filter's
    // row.
    log->rows.emplace_back(row, row + log->RowBytes());
}

void OutputLog::ScanLineAlpha(const uint8_t *row, const uint8_t *alphaRow, uint32_t layout,
                              uintptr_t u1, uintptr_t u2) {
    OutputLog *log = Of(u1, u2);
    log->Record(OUT_SCAN_LINE_ALPHA,
                {static_cast<int64_t>(reinterpret_cast<uintptr_t>(row)),
                 static_cast<int64_t>(reinterpret_cast<uintptr_t>(alphaRow)), layout});
    // The three lists grow together, so the same index means the same row while all rows come
    // through this routine.
    log->rows.emplace_back(row, row + log->RowBytes());
    log->alpha.emplace_back(alphaRow, alphaRow + log->AlphaBytes());
    log->layouts.push_back(layout);
}

void OutputLog::MaskBegin(uintptr_t u1, uintptr_t u2) {
    Of(u1, u2)->Record(OUT_MASK_BEGIN, {});
}

void OutputLog::MaskEntry(int32_t a, int32_t b, int32_t c, uintptr_t u1, uintptr_t u2) {
    OutputLog *log = Of(u1, u2);
    log->Record(OUT_MASK_ENTRY, {a, b, c});
    log->mask.push_back({a, b, c});
}

void OutputLog::MaskEnd(uintptr_t u1, uintptr_t u2) {
    Of(u1, u2)->Record(OUT_MASK_END, {});
}

// ---------------------------------------------------------------------------
// FakeHost

namespace {

// 8 signature bytes, 4 of length and 4 of chunk type put the width at 16, the height at 20, the
// bit depth at 24 and the colour type at 25. A file of fewer than 26 bytes sets no shape, and
// RowBytes then falls back on the image header.
void SetShapeFromFile(OutputLog &out, const std::vector<uint8_t> &file) {
    // IHDR data at offset 16: width, height, bit depth, colour type.
    if (file.size() < 26) return;
    out.SetRowShape(ReadBe32(&file[16]), file[24], file[25]);
}

}  // namespace

FakeHost::FakeHost(std::vector<uint8_t> fileBytes) {
    // Has to come before the next line, which moves the bytes away.
    SetShapeFromFile(out, fileBytes);
    file.SetBytes(std::move(fileBytes));
    proc = VwAllocProc();
    if (proc == nullptr) return;
    uint32_t location = 0;
    VwLocalUp(0, &location, proc);
    out.Install(proc);
}

// Close needs the proc, so it comes before Free. After an explicit Free the proc is null and
// nothing is left to do here.
FakeHost::~FakeHost() {
    if (proc == nullptr) return;
    Close();
    Free();
}

int16_t FakeHost::Open(uint16_t version) {
    return VwStreamOpen(file.stream(), version, nullptr, &info, proc);
}

int16_t FakeHost::Section() {
    return VwStreamSection(file.stream(), proc);
}

int16_t FakeHost::Read() {
    out.BeginReadCall();
    return VwStreamRead(file.stream(), proc);
}

int16_t FakeHost::Close() {
    return VwStreamClose(file.stream(), proc);
}

void FakeHost::Free() {
    VwFreeProc(proc);
    proc = nullptr;
}

// Stops at the first call that ends with a status other than a row. A call that makes no break at
// all also stops it, as repeating it could go on up to maxCalls. With rowAnswer 0, four rows at
// two per call take three calls: the third brings only the no-row status.
uint32_t FakeHost::ReadToEnd(uint32_t maxCalls) {
    uint32_t calls = 0;
    while (calls < maxCalls) {
        const size_t before = out.breakStatuses.size();
        Read();
        ++calls;
        if (out.breakStatuses.size() == before) break;
        if (out.breakStatuses.back() != BREAK_STATUS_ROW) break;
    }
    return calls;
}

// The tell call comes first, so that whatever it stores in the proc is part of the data copied
// out.
SavePoint FakeHost::TakeSavePoint() {
    SavePoint save{};
    VwStreamTell(file.stream(), proc);
    VwGetData(&save, proc);
    return save;
}

// The reverse order: the saved data goes in first, because the seek gets only the stream and the
// proc and has no other source for the position.
void FakeHost::RestoreSavePoint(const SavePoint &save) {
    VwSetData(&save, proc);
    VwStreamSeek(file.stream(), proc);
}

// Each stage runs only when the one before returned 0, while close and free run in any case.
DecodeResult Decode(const std::vector<uint8_t> &file, uint32_t rowsPerCall) {
    DecodeResult result;
    // Taken before the host exists, so blocks held by other code are not counted as left over.
    const uint64_t blocksBefore = pngfilter::LiveBlockCount();
    {
        FakeHost host(file);
        host.out.breaks.rowsPerCall = rowsPerCall;
        result.openResult = host.Open();
        if (result.openResult == 0) {
            result.sectionResult = host.Section();
            if (result.sectionResult == 0) result.readCalls = host.ReadToEnd();
        }
        // Copied now because the decoded stream belongs to the host's file and goes away with it.
        if (host.decoded() != nullptr) result.decoded = host.decoded()->bytes;
        host.Close();
        host.Free();
        // The log may move only after Free, when there is no proc left to call its old address.
        result.out = std::move(host.out);
    }
    // Taken after the host has been destroyed, so 0 means that the session released as many blocks
    // as it took.
    result.blocksLeft = pngfilter::LiveBlockCount() - blocksBefore;
    return result;
}

}  // namespace pngtest
