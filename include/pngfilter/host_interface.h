/*
 * pngfilter host interface: what a host needs to load the PNG filter module
 * and drive it. Compiles as C (C99 and later) and as C++.
 *
 * Rules of the interface
 *
 * (1) Call order. Once per loaded module: VwModuleEntry (optional), then
 *     VwGetRtns. Per document: VwAllocProc, VwLocalUp, VwSetSoRtn for each
 *     output routine the host offers, VwSetUser. Per stream on an instance:
 *     VwStreamOpen, VwStreamSection, any number of VwStreamRead calls,
 *     VwStreamClose. Finally VwFreeProc. Every call returns before the next
 *     is made; all of them, and every output routine and host stream routine
 *     the filter calls back, run on the host's calling thread.
 *
 * (2) Ownership. The host owns its stream objects, its output routines and
 *     every record it passes in (the routine table, OpenInfo, save-point
 *     buffers). The filter owns the FilterProc and, until VwStreamClose, the
 *     decoded stream that request 19 returned (it closes that stream).
 *
 * (3) Delivered rows are read-only and valid only during the output routine
 *     call that receives them; copy what you need to keep. The same holds for
 *     the alpha row. The ImageDescriptor passed to OutImageHeader stays
 *     unchanged until the next VwStreamOpen on the instance.
 *
 * (4) Status 2 passed to OutBreak means "no row" for every cause alike: the
 *     image is complete, a row could not be read, the stream has no image
 *     data, or the read-call limit of 256 is reached. A host tells these apart
 *     by counting the rows it received against the image height. A host whose
 *     break routine answers 0 to status 2 keeps the read call turning.
 *
 * (5) Output routine slots left at the no-op (or never set) are not called;
 *     an OutBreak slot left so counts as an answer of non-zero.
 *
 * (6) Entry points never throw and never abort on bad input; failures are
 *     reported only through results and through OutBreak statuses.
 *
 * (7) Widths: every address, routine slot and block handle inside a record is
 *     pointer-sized; user1 and user2 are uintptr_t; every other field is 32
 *     bits. Positions in the decoded stream are unsigned 32-bit values.
 *
 * (8) Stream lifecycle. Each instance is in one state (PngfilterLifecycle),
 *     and every entry point below acts by this table alone, so that a host
 *     that calls out of order, ignores a failure or calls back into the
 *     instance from one of its own routines gets a refusal, never a read or
 *     write outside the filter's blocks. Results are PNGFILTER_RESULT_*.
 *
 *     none     a fresh instance        failed   VwStreamOpen or VwStreamSection
 *     opened   VwStreamOpen gave 0              gave non-zero (a failed open or
 *     sectioned  VwStreamSection gave 0         section refuses what follows)
 *     closed   VwStreamClose released  busy     inside an entry point of the
 *              the stream                       instance (host routines called)
 *
 *                  none, closed  opened      failed      sectioned     busy
 *     Open         opens (b)     (a) opens   (a) opens   (a) opens     -3 (c)
 *     Section      -2 (c)        sections    -2 (c)      -2 (c)        -3 (c)
 *     Read         refused (d)   refused (d) refused (d) rows (e)      0 (c)
 *     Tell, Seek   1 (c)         1 (c)       1 (c)       0 (f)         1 (c)
 *     Close        releases, 0   releases, 0 releases, 0 releases, 0   -3 (c)
 *     SetData      copies        copies      copies      copies        nothing
 *     FreeProc     frees         frees (g)   frees (g)   frees (g)     nothing
 *     Chunk R/S/T  -9 (c)        -9 (c)      -9 (c)      runs          runs (h)
 *
 *     (a) first releases what the earlier stream holds, as VwStreamClose would.
 *     (b) in every state but busy, a version other than
 *         PNGFILTER_INTERFACE_VERSION or a null OpenInfo gives -1 and a null
 *         file -2 before anything is touched (no release); the state becomes
 *         failed, and a stream still held is released by VwStreamClose.
 *     (c) nothing is read, sent, called or changed; the state stays.
 *     (d) OutBreak(2) once, result 0.
 *     (e) as (d) when the file has no image data or 256 calls were made.
 *     (f) 1 and nothing done when the file has no image data.
 *     (g) the stream's blocks stay allocated: call VwStreamClose first.
 *     (h) inside VwStreamSection from request 19 on, inside VwStreamRead,
 *         VwStreamTell and VwStreamSeek, and inside VwStreamClose while it
 *         closes the decoded stream (whose close may drain its source or
 *         check the compressed tail); -9 inside the rest, also while
 *         VwStreamOpen releases an earlier stream (the host may have closed
 *         that stream's file by then).
 *     While a chunk stream routine runs, the instance is busy as inside a
 *     read. A section whose file stream is null gives -2 and leaves the
 *     state opened. ChunkClose gives 0 in every state. VwGetData, VwSetUser,
 *     VwLocalUp and VwSetSoRtn work in every state.
 *
 * (9) Where the filter is stricter than the calling sequence of rule (1)
 *     alone would make it. Each keeps every row that comes out right and
 *     turns what would be a wrong row reported as delivered, a read outside
 *     a block or a call that never ends into a refusal:
 *
 *     lifecycle        calls out of order, after a failure or from inside a
 *                      host routine act by rule (8), not on a stream the
 *                      instance does not have.
 *     save points      a row whose previous row no block holds is refused
 *                      with status 2 (no row) on every turn: after a return
 *                      whose snapshot slot could not be allocated, or whose
 *                      slot was rewritten for another row (a return to an
 *                      earlier save point read on with another number of
 *                      rows per call). Each slot records the row counters it
 *                      was taken for; a return to it with others counts as a
 *                      return without a slot. Rows of a made-up save point
 *                      beyond the image or beyond their pass are refused too.
 *     interlaced rows  an image row stops at its first pass row that cannot
 *                      be read: the passes after it are not read, and no
 *                      pass moves on, so passRow keeps the values it had
 *                      before the row. The next call then reads the whole row
 *                      again against the right previous rows; passes moved
 *                      on past a failure would leave a retry a row ahead.
 *     chunk stream     after a failed file call its positions are doubtful:
 *                      the next read, or seek from the current position,
 *                      first goes to its logical position from a chunk whose
 *                      file position is known (a read after -9 at the end of
 *                      the image data would otherwise cross again from where
 *                      the file stands, into a later chunk that may look like
 *                      an IDAT chunk). A chunk reaching beyond 2^31 - 1, or
 *                      told to lie before the end of the one before it, ends
 *                      the data with -9, as does a file read that succeeds
 *                      with no byte inside a chunk. Seeks reach a chunk
 *                      through an index of the chunks met, with the results
 *                      of a walk from the first chunk.
 *     closing          the chunk stream works while VwStreamClose closes the
 *                      decoded stream (rule (8), note (h)).
 *     host counts      a read whose host reports more bytes than were asked
 *                      for counts as the count asked.
 *     open, section    -1 also for a bit depth PNG does not allow for the
 *                      colour type; -2 also when the IHDR data cannot be read
 *                      whole (no field comes from bytes never read), for a
 *                      chunk length beyond 2^31 - 1 and for a first IDAT
 *                      chunk beyond 32-bit signed file positions; -6 for an
 *                      image whose decoded positions do not fit in 32 bits
 *                      (rule (7)).
 */
#ifndef PNGFILTER_HOST_INTERFACE_H
#define PNGFILTER_HOST_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PNGFILTER_BUILDING_MODULE)
#define PNGFILTER_API __attribute__((visibility("default")))
#elif !defined(PNGFILTER_API) /* pngfilter.h may have defined it first */
#define PNGFILTER_API
#endif

/* ------------------------------------------------------------------ */
/* Results and lifecycle                                               */
/* ------------------------------------------------------------------ */

/* Every result an entry point or a filter stream routine gives. */
typedef enum PngfilterResult {
    PNGFILTER_RESULT_OK = 0,
    /* VwStreamTell, VwStreamSeek: no decoded stream; nothing done. */
    PNGFILTER_RESULT_NO_POSITION = 1,
    /* Open: interface version other than PNGFILTER_INTERFACE_VERSION, a null
     * OpenInfo or instance, an unknown colour type or a bit depth PNG does not
     * allow for it. */
    PNGFILTER_RESULT_UNSUPPORTED = -1,
    /* Open: no IHDR chunk of 13 bytes at offset 8, or a null file stream.
     * Section: a chunk header or skip failed, the first IDAT chunk lies where
     * the chunk stream cannot reach it, or no opened stream to section. */
    PNGFILTER_RESULT_UNREADABLE = -2,
    /* Open, section, close: called while an entry point of the instance runs. */
    PNGFILTER_RESULT_BUSY = -3,
    /* Section: the host refused request 19. */
    PNGFILTER_RESULT_NO_DECODED_STREAM = -5,
    /* Open, section: memory cannot be had; section: the image is too large
     * for 32-bit positions. */
    PNGFILTER_RESULT_NO_MEMORY = -6,
    /* Open: compression method other than 0. */
    PNGFILTER_RESULT_BAD_COMPRESSION = -7,
    /* The chunk stream's routines, and host streams missing a routine. */
    PNGFILTER_RESULT_STREAM_FAILED = -9
} PngfilterResult;

/* The states of rule (8). */
typedef enum PngfilterLifecycle {
    PNGFILTER_LIFECYCLE_NONE = 0,
    PNGFILTER_LIFECYCLE_OPENED = 1,
    PNGFILTER_LIFECYCLE_OPEN_FAILED = 2,
    PNGFILTER_LIFECYCLE_SECTIONED = 3,
    PNGFILTER_LIFECYCLE_SECTION_FAILED = 4,
    PNGFILTER_LIFECYCLE_CLOSED = 5,
    PNGFILTER_LIFECYCLE_BUSY = 6,         /* the chunk stream refuses */
    PNGFILTER_LIFECYCLE_BUSY_DECODING = 7 /* the chunk stream works */
} PngfilterLifecycle;

/* ------------------------------------------------------------------ */
/* Host streams                                                        */
/* ------------------------------------------------------------------ */

typedef struct HostStream HostStream;
typedef struct FilterProc FilterProc; /* opaque to the host */
typedef void (*GenericRoutine)(void); /* type of an untyped slot */

/* Slot indices of a HostStream. The filter calls only these five. */
enum {
    HOST_STREAM_CLOSE = 0,
    HOST_STREAM_READ = 1,
    HOST_STREAM_SEEK = 3,
    HOST_STREAM_TELL = 4,
    HOST_STREAM_REQUEST = 6,
    HOST_STREAM_SLOT_COUNT = 12
};

/* Every stream routine returns 0 on success and anything else on failure;
 * the filter's own streams fail with -9. */
typedef int32_t (*StreamCloseFn)(HostStream *stream);
/* Reads up to count bytes; stores the number delivered in *bytesRead. */
typedef int32_t (*StreamReadFn)(HostStream *stream, void *buffer, int32_t count,
                                uint32_t *bytesRead);
/* origin 0: from the start, 1: from the current position. A decoded stream
 * takes the offset of origin 0 as an unsigned 32-bit position. */
typedef int32_t (*StreamSeekFn)(HostStream *stream, uint16_t origin, int32_t offset);
typedef int32_t (*StreamTellFn)(HostStream *stream, uint32_t *position);
/* Request 19 opens the decoded stream over block->source. */
typedef int32_t (*StreamRequestFn)(HostStream **result, uint32_t code, void *block, uint32_t one);

/* A host stream begins with twelve routine slots; host data may follow. */
struct HostStream {
    GenericRoutine slots[HOST_STREAM_SLOT_COUNT];
};

enum { STREAM_REQUEST_DECODED = 19 };

/* Parameter block of request 19. */
typedef struct StreamOpenBlock {
    HostStream *source; /* the IDAT chunk stream, to be inflated */
    uint32_t words[5];  /* 0, 1, 0, 0, 0 */
} StreamOpenBlock;

/* ------------------------------------------------------------------ */
/* Records exchanged with the host                                     */
/* ------------------------------------------------------------------ */

/* The filter writes these 12 bytes of the host's record, nothing more. */
typedef struct OpenInfo {
    uint32_t word0;   /* 4 */
    uint32_t word1;   /* 0x00010100 */
    char typeName[4]; /* "PNG" */
} OpenInfo;

/* The image as the host receives it; index words with IMAGE_WORD_*. */
typedef struct ImageDescriptor {
    uint32_t words[13];
} ImageDescriptor;

enum {
    IMAGE_WORD_SIZE = 0, /* 52 */
    IMAGE_WORD_KIND = 1, /* IMAGE_KIND_* */
    IMAGE_WORD_WIDTH = 2,
    IMAGE_WORD_HEIGHT = 3,
    IMAGE_WORD_WIDTH2 = 4,         /* the width again */
    IMAGE_WORD_ONE1 = 5,           /* 1 */
    IMAGE_WORD_BITS_PER_PIXEL = 6, /* of the rows delivered */
    IMAGE_WORD_ONE2 = 7,           /* 1 */
    IMAGE_WORD_X_DPI = 8,
    IMAGE_WORD_Y_DPI = 9,
    IMAGE_WORD_FLAGS = 10, /* IMAGE_FLAG_* */
    IMAGE_WORD_TRANS_COLOR = 11,
    IMAGE_WORD_RESERVED = 12
};

enum {
    IMAGE_KIND_GREY = 2,    /* grey above 1 bit, and grey with alpha */
    IMAGE_KIND_BILEVEL = 4, /* grey of 1 bit */
    IMAGE_KIND_PALETTE = 8,
    IMAGE_KIND_RGB = 16 /* RGB with or without alpha */
};

enum {
    IMAGE_FLAG_MASK = 4,           /* a transparency mask came with the palette */
    IMAGE_FLAG_TRANS_COLOR = 8,    /* transColor holds the transparent colour */
    IMAGE_FLAG_RGB_ALPHA = 0x1001, /* alpha rows follow, layout 1 */
    IMAGE_FLAG_GREY_ALPHA = 0x1020 /* alpha rows follow, layout 32 */
};

/* Save point: 40 bytes taken between read calls and set back later. */
typedef struct SavePoint {
    uint32_t decodedPos;
    uint32_t curRow;
    uint32_t passRow[7];
    uint32_t readCalls;
} SavePoint;

/* ------------------------------------------------------------------ */
/* Output routines                                                     */
/* ------------------------------------------------------------------ */

/* Ids the filter calls; the host installs them with VwSetSoRtn. */
enum {
    OUT_BREAK = 5,
    OUT_SECTION_KIND = 18,
    OUT_IMAGE_HEADER = 26,
    OUT_PALETTE_BEGIN = 27,
    OUT_PALETTE_ENTRY = 28,
    OUT_PALETTE_END = 29,
    OUT_SCAN_LINE = 30,
    OUT_SCAN_LINE_ALPHA = 109,
    OUT_MASK_BEGIN = 110,
    OUT_MASK_ENTRY = 111,
    OUT_MASK_END = 112,
    OUT_ROUTINE_COUNT = 117
};

enum { BREAK_STATUS_ROW = 8, BREAK_STATUS_NO_ROW = 2 };
enum { ALPHA_LAYOUT_RGB = 1, ALPHA_LAYOUT_GREY = 32 };

/* After every turn of a read call; non-zero ends the call. */
typedef int16_t (*OutBreakFn)(uint32_t status, uint32_t zero, uintptr_t user1, uintptr_t user2);
/* Once, first thing in VwStreamSection: 4, 0, 0. */
typedef void (*OutSectionKindFn)(uint32_t a, uint32_t b, uint32_t c, uintptr_t user1,
                                 uintptr_t user2);
typedef void (*OutImageHeaderFn)(const ImageDescriptor *image, uintptr_t user1, uintptr_t user2);
/* Palette begin and end, mask begin and end. */
typedef void (*OutUserOnlyFn)(uintptr_t user1, uintptr_t user2);
typedef void (*OutPaletteEntryFn)(uint8_t red, uint8_t green, uint8_t blue, uintptr_t user1,
                                  uintptr_t user2);
/* One row of an image without alpha. */
typedef void (*OutScanLineFn)(const uint8_t *row, uintptr_t user1, uintptr_t user2);
/* One row of an image with alpha: colour bytes, one alpha byte a pixel. */
typedef void (*OutScanLineAlphaFn)(const uint8_t *row, const uint8_t *alpha, uint32_t layout,
                                   uintptr_t user1, uintptr_t user2);
/* Per palette entry: all -1 (transparent) or all 0 (opaque). */
typedef void (*OutMaskEntryFn)(int32_t a, int32_t b, int32_t c, uintptr_t user1, uintptr_t user2);

/* ------------------------------------------------------------------ */
/* The routine table VwGetRtns fills                                   */
/* ------------------------------------------------------------------ */

enum {
    RTN_STREAM_OPEN = 0,
    RTN_STREAM_SECTION = 1,
    RTN_STREAM_READ = 2,
    RTN_STREAM_TELL = 3,
    RTN_STREAM_SEEK = 4,
    RTN_GET_INFO = 5,
    RTN_GET_DATA = 6,
    RTN_SET_DATA = 7,
    RTN_LOCAL_UP = 8,
    RTN_LOCAL_DOWN = 9,
    RTN_ALLOC_PROC = 10,
    RTN_FREE_PROC = 11,
    RTN_SET_USER = 12,
    RTN_SET_SO_RTN = 13,
    RTN_STREAM_CLOSE = 14,
    RTN_TABLE_SLOTS = 22 /* a host's table needs at least this many slots */
};

/* The interface version VwStreamOpen accepts (VwGetInfo query 7). */
enum { PNGFILTER_INTERFACE_VERSION = 0x0626 };

/* ------------------------------------------------------------------ */
/* Entry points                                                        */
/* ------------------------------------------------------------------ */

/* Fills the host's table (slots 0-14 the entry points, 15-16 null, 17 the
 * no-op; 18 the no-op from host version 0x13; 19-21 null from 0x16) and
 * returns it. Slots beyond those are left as they were. */
PNGFILTER_API GenericRoutine *VwGetRtns(GenericRoutine *table, uint16_t hostVersion);

/* A zero-filled instance, or null when memory cannot be had. */
PNGFILTER_API FilterProc *VwAllocProc(void);
/* Frees the instance; call VwStreamClose first. Null is ignored. */
PNGFILTER_API void VwFreeProc(FilterProc *proc);
/* The two values passed back as the last arguments of every output routine. */
PNGFILTER_API void VwSetUser(uintptr_t user1, uintptr_t user2, FilterProc *proc);
/* Stores value at location, then resets all 117 output slots to the no-op. */
PNGFILTER_API void VwLocalUp(uint32_t value, uint32_t *location, FilterProc *proc);
/* Stores value at location. */
PNGFILTER_API void VwLocalDown(uint32_t value, uint32_t *location);
/* Installs an output routine for id 1-117 (null installs the no-op); other ids
 * store nothing. Returns the routine as it would be stored. */
PNGFILTER_API GenericRoutine VwSetSoRtn(int16_t id, GenericRoutine routine, FilterProc *proc);
/* The no-op; also exported as VwGetSectionData, VwSetSectionData and
 * VwStreamReadRecord. */
PNGFILTER_API void VwDoSpecial(void);
PNGFILTER_API void VwGetSectionData(void);
PNGFILTER_API void VwSetSectionData(void);
PNGFILTER_API void VwStreamReadRecord(void);

/* Information query (low 16 bits of id): 1 when written, 0 for unknown ids.
 * Ids 1-7, 10, 11 write 2 bytes; 8 writes 12 ("Mmm dd yyyy" and NUL), 9 writes
 * 9 ("hh:mm:ss" and NUL); 12 and 13 write 4 bytes. */
PNGFILTER_API int16_t VwGetInfo(void *out, uint32_t id);
/* Copies the 40-byte save point out of / into the instance. */
PNGFILTER_API void VwGetData(void *save, FilterProc *proc);
PNGFILTER_API void VwSetData(const void *save, FilterProc *proc);

/* Every stream entry point below acts by the lifecycle table of rule (8). */

/* Opens a stream on the instance, releasing what an earlier stream still
 * holds. 0 success; -1 wrong interface version, null OpenInfo, an unknown
 * colour type or a bit depth PNG does not allow for it; -2 the first chunk
 * (at offset 8) is not an IHDR chunk of 13 bytes, cannot be read, or the file
 * stream is null; -6 out of memory; -7 compression method other than 0. */
PNGFILTER_API int16_t VwStreamOpen(HostStream *file, uint16_t version, void *unused, OpenInfo *info,
                                   FilterProc *proc);
/* Walks the chunks up to the image data, describes the image to the host and
 * requests the decoded stream. 0 success (also when the file has no image
 * data); -2 a chunk header or skip failed, the first IDAT chunk lies where
 * 32-bit signed file positions cannot reach it, or there is no opened stream
 * to section (nothing is then read or sent); -5 the host refused request 19;
 * -6 the image is too large for this interface or the row blocks cannot be
 * allocated. */
PNGFILTER_API int16_t VwStreamSection(HostStream *file, FilterProc *proc);
/* Delivers rows until OutBreak answers non-zero. Always 0. A call that
 * finds no sectioned stream, no image data, or the 256-call limit reached,
 * calls OutBreak(2) once. The file argument is not used. */
PNGFILTER_API int16_t VwStreamRead(HostStream *file, FilterProc *proc);
/* Record / restore the decoded stream's position for a save point: 0, or 1
 * when the stream has no decoded stream. */
PNGFILTER_API int16_t VwStreamTell(HostStream *file, FilterProc *proc);
PNGFILTER_API int16_t VwStreamSeek(HostStream *file, FilterProc *proc);
/* Releases everything the stream acquired; 0 (safe to repeat), -3 when
 * called from inside another call of the instance. */
PNGFILTER_API int16_t VwStreamClose(HostStream *file, FilterProc *proc);

/* The IDAT chunk stream's routines, as installed in the stream handed to the
 * host with request 19. A null stream, a null buffer or position, or a call
 * outside the chunk stream's life (rule (8)) fails with -9; ChunkClose does
 * nothing and gives 0.
 *
 * The end of the image data is a failure that delivers bytes: the read that
 * reaches it (the chunk after the last IDAT chunk is another one, or the
 * file ends) returns -9 and still sets *bytesRead to the bytes it copied
 * from the last IDAT chunk, which are image data like any others. A host
 * must inflate those bytes before it stops reading; one that drops the
 * bytes of a read that failed loses the last rows of the image. */
PNGFILTER_API int32_t ChunkRead(HostStream *stream, void *buffer, int32_t count,
                                uint32_t *bytesRead);
PNGFILTER_API int32_t ChunkSeek(HostStream *stream, uint16_t origin, int32_t offset);
PNGFILTER_API int32_t ChunkTell(HostStream *stream, uint32_t *position);
PNGFILTER_API int32_t ChunkClose(HostStream *stream);

/* The module's load and unload entry: returns 1 and does nothing else. */
PNGFILTER_API int32_t VwModuleEntry(void *module, uint32_t reason, void *reserved);

#ifdef __cplusplus
}
#endif

#endif /* PNGFILTER_HOST_INTERFACE_H */
