// The per-stream record: everything one PNG stream needs between two calls
// from the host. It lies at the start of the instance block, so the instance
// address is also the address of this record and of its leading save point.
//
// Life of a stream:
//   VwStreamOpen     zero-fills the record, takes the IHDR fields, allocates
//                    the chunk buffer (locked until close)
//   VwStreamSection  chunk walk -> image descriptor sent -> chunk stream and
//                    decoded stream -> row geometry and row blocks
//   VwStreamRead...  curRow, passRow, readCalls advance; row blocks change
//                    hands; snapshot slots fill
//   VwStreamClose    every block and the decoded stream released, fields null
//
// Every block is held by exactly one field, except during a hand-over, when a
// current-row field and its previous-row field hold the same block until the
// current-row field gets a fresh one; such a block is freed once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory_blocks.h"
#include "pngfilter/host_interface.h"

namespace pngfilter {

constexpr int kPassCount = 7;
constexpr int kSnapshotSlots = 256;
constexpr uint32_t kChunkBufferBytes = 4096;

// The IDAT sub-stream, shaped like a host stream so that the host can read
// it; the fields after the slots are the filter's own.
struct ChunkStream {
    GenericRoutine slots[HOST_STREAM_SLOT_COUNT];
    HostStream *chunkHost;   // the file stream the IDAT chunks are read from
    int32_t chunkDataStart;  // file position of the current chunk's first data byte
    int32_t chunkDataEnd;    // file position just behind the current chunk's data
    int32_t chunkFilePos;    // where the file stream stands, within the data
    int32_t firstDataStart;  // first data byte of the first IDAT chunk
    int32_t logicalPos;      // position in the concatenated IDAT data
};

// StreamState::chunkIndexDue while the chunk stream's positions are doubtful.
constexpr uint32_t kChunkPositionsDoubtful = 0xFFFFFFFFu;

struct StreamState {
    // Save point words (the first 40 bytes): set by the read calls, restored
    // from the host by VwSetData.
    uint32_t decodedPos;           // decoded-stream position recorded by VwStreamTell
    uint32_t curRow;               // next image row to produce
    uint32_t passRow[kPassCount];  // interlaced: next row of each pass;
                                   // otherwise passRow[0] = image row read last
    uint32_t readCalls;            // read calls completed on this path = snapshot slot

    HostStream *decodedStream;  // from request 19; closed by VwStreamClose

    // IHDR fields, set by the open.
    uint32_t width;
    uint32_t height;
    uint8_t bitDepth;
    uint8_t colorType;
    uint8_t compression;
    uint8_t filterMethod;
    uint8_t interlace;  // non-zero means Adam7

    HostStream *file;    // the host's file stream, from open and section
    ChunkStream chunk;   // the IDAT sub-stream handed to the host
    int32_t chunkLen;    // data bytes of the current chunk not yet read
    uint32_t chunkType;  // current chunk's type, its four letters big-endian

    uint32_t idatPos;         // file position of the first IDAT chunk; 0 = none found
    uint32_t gamaPos;         // file position of the gAMA chunk; non-zero maps samples
    uint32_t gamma;           // gAMA value, gamma x 100000
    const uint8_t *gamma16;   // 16-level gamma row, or null
    const uint8_t *gamma256;  // 256-level gamma row, or null

    BlockHandle chunkBufHandle;  // 4096-byte chunk data buffer
    uint8_t *chunkBuf;           // its address, locked for the stream's life

    // Row geometry, set by the section. The alpha row of an image with alpha
    // is kept in passBuf[0] when not interlaced, else in prevRow, neither
    // used otherwise then; a converted non-interlaced row in passPrev[0]
    // (row_delivery.cpp).
    uint32_t rowBytes;                                 // one image row, filter byte not counted
    uint32_t passBytes[kPassCount];                    // one row of each pass; 0 = empty pass
    uint32_t passStart[kPassCount];                    // decoded-stream position of each pass
    uint32_t pixelBytes;                               // filter distance, at least 1
    BlockHandle rowBuf;                                // current image row
    uint32_t paletteCount;                             // entries of the last PLTE chunk
    BlockHandle passBuf[kPassCount];                   // current row of each pass
    BlockHandle passPrev[kPassCount];                  // previous row of each pass
    BlockHandle prevRow;                               // previous image row
    BlockHandle rowSnap[kSnapshotSlots];               // prevRow per read call
    BlockHandle passSnap[kPassCount][kSnapshotSlots];  // passPrev per read call

    // Read-call bookkeeping of this implementation, inside the record's
    // reserved bytes (decode/previous_rows.h): the row counter each
    // previous-row block serves, so that a row whose previous row no block
    // holds (a return needed a snapshot slot that could not be allocated) is
    // refused. Index 0: prevRow of a non-interlaced image; else passPrev[i].
    uint32_t heldRow[kPassCount];
    // Starts of the IDAT chunks met so far, so that a seek goes straight to
    // a chunk near its target (chunk_index.cpp).
    BlockHandle chunkIndex;
    uint32_t chunkOrdinal;  // number of the current IDAT chunk, 0 for the first
    // The chunk index is looked at again from this chunk on, while the
    // positions match the file. kChunkPositionsDoubtful after a file stream
    // call of the chunk stream failed, until a seek has put them right again;
    // nothing is indexed then.
    uint32_t chunkIndexDue;
    ImageDescriptor image;  // sent to the host by OutImageHeader
};

// Fixed layout: the save point leads, the descriptor ends the record.
static_assert(offsetof(StreamState, decodedPos) == offsetof(SavePoint, decodedPos));
static_assert(offsetof(StreamState, curRow) == offsetof(SavePoint, curRow));
static_assert(offsetof(StreamState, passRow) == offsetof(SavePoint, passRow));
static_assert(offsetof(StreamState, readCalls) == offsetof(SavePoint, readCalls));
static_assert(sizeof(SavePoint) == 40);
static_assert(sizeof(ImageDescriptor) == 52);
static_assert(sizeof(OpenInfo) == 12);
static_assert(sizeof(HostStream) == HOST_STREAM_SLOT_COUNT * sizeof(void *));
static_assert(offsetof(ChunkStream, chunkHost) == sizeof(HostStream));
static_assert(sizeof(StreamOpenBlock) == sizeof(void *) + 20 ||
              sizeof(StreamOpenBlock) == sizeof(void *) + 24);
#if UINTPTR_MAX == 0xFFFFFFFFu
// The designed sizes, for 32-bit addresses.
static_assert(sizeof(HostStream) == 48);
static_assert(sizeof(ChunkStream) == 72);
static_assert(offsetof(StreamState, chunk) == 64);
static_assert(offsetof(StreamState, rowSnap) == 304);
static_assert(sizeof(StreamState) == 8588);
static_assert(offsetof(StreamState, image) + sizeof(ImageDescriptor) == sizeof(StreamState));
static_assert(sizeof(StreamOpenBlock) == 24);
#else
static_assert(sizeof(HostStream) == 96);
#endif

inline StreamState *StateOf(FilterProc *proc) {
    return reinterpret_cast<StreamState *>(proc);
}

}  // namespace pngfilter
