/*
 * Smoke test of the module's entry points, written in C as a host would be:
 * it proves that the host interface header compiles as C and that the
 * shared module, linked directly, answers its entry points and decodes a
 * tiny image end to end.
 *
 * The image is 3 x 2, 8-bit grey, not interlaced. Its decoded stream (what
 * an inflater would make of the IDAT data) is written out by hand below, so
 * no inflater is needed: the host's request 19 returns a stream over those
 * bytes. The file's IDAT chunk carries four marker bytes that the request
 * routine reads back through the filter's chunk stream. CRCs are zero; the
 * filter does not check them.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "pngfilter/host_interface.h"

/* Counts failed checks over the whole run. A failed check prints and goes on, so one run reports
   each mismatch it reaches, and main turns a nonzero count into exit code 1. */
static int failures = 0;

/* The do/while (0) wrapper makes the macro one statement, so it can stand with its semicolon as
   the body of an unbraced loop, as it does in the table checks below. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* Copies each argument once into a local, since `have` is often a call with side effects that must
   not run again for the message. Both sides are compared as unsigned long, so a negative value
   turns into a very large one. */
#define CHECK_EQ_U(have, want)                                                                     \
    do {                                                                                           \
        unsigned long have_ = (unsigned long)(have), want_ = (unsigned long)(want);                \
        if (have_ != want_) {                                                                      \
            fprintf(stderr, "%s:%d: %s: have %lu (0x%lx), want %lu (0x%lx)\n", __FILE__, __LINE__, \
                    #have, have_, have_, want_, want_);                                            \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* ------------------------------------------------------------------ */
/* The image                                                           */
/* ------------------------------------------------------------------ */

enum { IMAGE_WIDTH = 3, IMAGE_HEIGHT = 2 };

/* Filtered rows: a filter-type byte, then the row's three bytes.
 * Row 0, Sub:  10, 5, 250 -> 10, 10+5 = 15, 15+250 = 265 mod 256 = 9.
 * Row 1, Up:   1, 2, 250  -> 10+1 = 11, 15+2 = 17, 9+250 = 259 mod 256 = 3. */
static const uint8_t decodedBytes[] = {1, 10, 5, 250, 2, 1, 2, 250};
/* Only the first byte of row 0 is the same before and after unfiltering, so a filter step that is
   left out shows up. The third byte wraps past 255 in both rows and covers the modulo 256 sum. */
static const uint8_t expectedRows[IMAGE_HEIGHT][IMAGE_WIDTH] = {{10, 15, 9}, {11, 17, 3}};

/* These must stay equal to the IDAT data in pngFile. They are not compressed data: they only show
   that the chunk stream hands out the chunk's data and not its header or CRC. */
static const uint8_t idatMarker[4] = {0xDE, 0xC0, 0xDE, 0x42};

/* clang-format off */
static const uint8_t pngFile[] = {
    /* signature */
    0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
    /* IHDR: width 3, height 2, depth 8, grey, compression 0, filter 0, no interlace */
    0, 0, 0, 13, 'I', 'H', 'D', 'R',
    0, 0, 0, IMAGE_WIDTH, 0, 0, 0, IMAGE_HEIGHT, 8, 0, 0, 0, 0,
    0, 0, 0, 0, /* CRC */
    /* IDAT with the four marker bytes */
    0, 0, 0, 4, 'I', 'D', 'A', 'T',
    0xDE, 0xC0, 0xDE, 0x42,
    0, 0, 0, 0, /* CRC */
    /* IEND */
    0, 0, 0, 0, 'I', 'E', 'N', 'D',
    0, 0, 0, 0, /* CRC */
};
/* clang-format on */

/* ------------------------------------------------------------------ */
/* Host streams over bytes in memory                                   */
/* ------------------------------------------------------------------ */

typedef struct MemoryStream {
    HostStream base; /* must come first: the filter sees only this */
    /* Borrowed: points to one of the static arrays above, so closing has nothing to free. */
    const uint8_t *data;
    uint32_t size;
    /* Offset of the next byte to read. MemoryRead and MemorySeek both keep it at or below size. */
    uint32_t pos;
    /* Lets CheckDecode tell which streams the filter closed, and how often. */
    int closeCalls;
} MemoryStream;

/* Delivers what is left, up to count, and returns 0 even at the end, so the end shows only in the
   byte count: with size 8 and pos 6, a request for 4 gives 2 bytes, and the next one gives 0. */
static int32_t MemoryRead(HostStream *stream, void *buffer, int32_t count, uint32_t *bytesRead) {
    MemoryStream *self = (MemoryStream *)stream;
    uint32_t left = self->pos < self->size ? self->size - self->pos : 0;
    /* A negative count has to become 0 before the cast, or it would turn into a huge length and be
       cut down to "all that is left". */
    uint32_t n = count > 0 ? (uint32_t)count : 0;
    if (n > left) n = left;
    memcpy(buffer, self->data + self->pos, n);
    self->pos += n;
    *bytesRead = n;
    return 0;
}

/* Works in 64 bits so that adding the offset cannot wrap, and changes pos only once the target has
   passed the range check. Origins other than 0 (start) and 1 (current position) fail. */
static int32_t MemorySeek(HostStream *stream, uint16_t origin, int32_t offset) {
    MemoryStream *self = (MemoryStream *)stream;
    int64_t target;
    if (origin == 0) {
        target = (int64_t)(uint32_t)offset; /* positions from the start are unsigned */
    } else if (origin == 1) {
        target = (int64_t)self->pos + offset;
    } else {
        return -1;
    }
    /* The end itself is a valid position: in the 8-byte decoded stream, 8 is accepted and the next
       read gives no bytes, while 9 fails. */
    if (target < 0 || target > (int64_t)self->size) return -1;
    self->pos = (uint32_t)target;
    return 0;
}

static int32_t MemoryTell(HostStream *stream, uint32_t *position) {
    *position = ((MemoryStream *)stream)->pos;
    return 0;
}

/* Only counts. The stream's memory belongs to the test, so closeCalls can still be read after the
   filter has closed the stream. */
static int32_t MemoryClose(HostStream *stream) {
    ++((MemoryStream *)stream)->closeCalls;
    return 0;
}

/* Static because its address outlives FileRequest: the filter goes on using it until
   VwStreamClose. There is just one, so a second request would start it afresh. */
static MemoryStream decodedStream;
/* CheckDecode expects this to be 1 once the section call has returned. */
static int requestCalls = 0;

/* Request 19: checks the parameter block, reads the IDAT data back through
 * the filter's chunk stream, and hands out the decoded stream. */
static int32_t FileRequest(HostStream **result, uint32_t code, void *block, uint32_t one) {
    const StreamOpenBlock *open = (const StreamOpenBlock *)block;
    HostStream *source;
    uint8_t data[8];
    uint32_t got = 0;
    ++requestCalls;
    CHECK_EQ_U(code, STREAM_REQUEST_DECODED);
    CHECK_EQ_U(one, 1);
    /* The checks above only count failures. This return is what keeps a missing block or source
       from being dereferenced below. */
    if (code != STREAM_REQUEST_DECODED || open == NULL || open->source == NULL) return -1;
    CHECK_EQ_U(open->words[0], 0);
    CHECK_EQ_U(open->words[1], 1);
    CHECK_EQ_U(open->words[2], 0);
    CHECK_EQ_U(open->words[3], 0);
    CHECK_EQ_U(open->words[4], 0);

    source = open->source;
    /* The source has to be the filter's chunk stream, known by its four routines, while its
       request slot still holds the host's own routine from the file stream. */
    CHECK(source->slots[HOST_STREAM_READ] == (GenericRoutine)ChunkRead);
    CHECK(source->slots[HOST_STREAM_SEEK] == (GenericRoutine)ChunkSeek);
    CHECK(source->slots[HOST_STREAM_TELL] == (GenericRoutine)ChunkTell);
    CHECK(source->slots[HOST_STREAM_CLOSE] == (GenericRoutine)ChunkClose);
    CHECK(source->slots[HOST_STREAM_REQUEST] == (GenericRoutine)FileRequest);
    if (source->slots[HOST_STREAM_READ] != NULL) {
        StreamReadFn read = (StreamReadFn)source->slots[HOST_STREAM_READ];
        /* Four bytes are the whole IDAT data, so this read can be met without moving on to the
           next chunk. */
        CHECK_EQ_U(read(source, data, 4, &got), 0);
        CHECK_EQ_U(got, 4);
        CHECK(memcmp(data, idatMarker, 4) == 0);
        /* The chunk after the only IDAT chunk is IEND: the data ends here. */
        CHECK(read(source, data, 1, &got) != 0);
        /* got still holds 4 from the read before, so a 0 here shows that the failing read stored
           its own count. */
        CHECK_EQ_U(got, 0);
    }

    /* Clears the position and the close count along with the slots, so it has to come before the
       slots are filled. Slots not set below stay null. */
    memset(&decodedStream, 0, sizeof decodedStream);
    decodedStream.base.slots[HOST_STREAM_CLOSE] = (GenericRoutine)MemoryClose;
    decodedStream.base.slots[HOST_STREAM_READ] = (GenericRoutine)MemoryRead;
    decodedStream.base.slots[HOST_STREAM_SEEK] = (GenericRoutine)MemorySeek;
    decodedStream.base.slots[HOST_STREAM_TELL] = (GenericRoutine)MemoryTell;
    decodedStream.data = decodedBytes;
    decodedStream.size = sizeof decodedBytes;
    *result = &decodedStream.base;
    return 0;
}

/* Sets the stream to its start with no closes counted. CheckDecode calls it once, ahead of the
   refused open, so the accepted open gets the same stream in whatever state the refusal left it. */
static void OpenFileStream(MemoryStream *file) {
    memset(file, 0, sizeof *file);
    file->base.slots[HOST_STREAM_CLOSE] = (GenericRoutine)MemoryClose;
    file->base.slots[HOST_STREAM_READ] = (GenericRoutine)MemoryRead;
    file->base.slots[HOST_STREAM_SEEK] = (GenericRoutine)MemorySeek;
    file->base.slots[HOST_STREAM_TELL] = (GenericRoutine)MemoryTell;
    file->base.slots[HOST_STREAM_REQUEST] = (GenericRoutine)FileRequest;
    file->data = pngFile;
    file->size = sizeof pngFile;
}

/* ------------------------------------------------------------------ */
/* Output routines                                                     */
/* ------------------------------------------------------------------ */

enum { MAX_BREAKS = 16 };

/* What the output routines saw. Its address travels through the filter as the first user value.
   The counters go on past the array ends while the stores are bounded, so surplus calls show up as
   a wrong count and do not overwrite memory. */
typedef struct Received {
    int sectionKinds;
    uint32_t sectionArgs[3];
    int imageHeaders;
    ImageDescriptor image;
    int rows;
    uint8_t row[IMAGE_HEIGHT][IMAGE_WIDTH];
    int breaks;
    uint32_t breakStatus[MAX_BREAKS];
    /* Calls that came with a second user value other than kUser2; has to stay 0. */
    int wrongUser;
} Received;

/* Fits in 32 bits, so it is the same value in 32-bit and 64-bit builds. It is only ever compared. */
static const uintptr_t kUser2 = (uintptr_t)0x5A5A1234u;

/* The output routines all start here: the first user value leads back to the record, and the
   second must come back as it was set. */
static Received *ReceivedOf(uintptr_t user1, uintptr_t user2) {
    Received *received = (Received *)user1;
    if (user2 != kUser2) ++received->wrongUser;
    return received;
}

/* Keeps the arguments of the last call only, which is why CheckDecode also checks that there was
   just one. */
static void OnSectionKind(uint32_t a, uint32_t b, uint32_t c, uintptr_t user1, uintptr_t user2) {
    Received *received = ReceivedOf(user1, user2);
    ++received->sectionKinds;
    received->sectionArgs[0] = a;
    received->sectionArgs[1] = b;
    received->sectionArgs[2] = c;
}

/* Copies the descriptor, so that the checks made after the filter has returned do not depend on
   the filter's memory. */
static void OnImageHeader(const ImageDescriptor *image, uintptr_t user1, uintptr_t user2) {
    Received *received = ReceivedOf(user1, user2);
    ++received->imageHeaders;
    received->image = *image;
}

/* IMAGE_WIDTH bytes are a full row because 8-bit grey takes one byte per pixel. A third row would
   be counted but not stored. */
static void OnScanLine(const uint8_t *row, uintptr_t user1, uintptr_t user2) {
    Received *received = ReceivedOf(user1, user2);
    if (received->rows < IMAGE_HEIGHT) memcpy(received->row[received->rows], row, IMAGE_WIDTH);
    ++received->rows;
}

/* Goes on after every row and stops at the first "no row". */
static int16_t OnBreak(uint32_t status, uint32_t zero, uintptr_t user1, uintptr_t user2) {
    Received *received = ReceivedOf(user1, user2);
    CHECK_EQ_U(zero, 0);
    if (received->breaks < MAX_BREAKS) received->breakStatus[received->breaks] = status;
    ++received->breaks;
    if (received->breaks >= MAX_BREAKS) return 1; /* never spin without end */
    /* 0 asks for the next row and 1 ends the read call. The two-row image gives row (0), row (0),
       no row (1), which is three breaks in one VwStreamRead. */
    return status == BREAK_STATUS_ROW ? 0 : 1;
}

/* Never installed with a meaning; marks table slots the filter must not touch. */
static void Untouched(void) {}

/* ------------------------------------------------------------------ */
/* The checks                                                          */
/* ------------------------------------------------------------------ */

static void CheckRoutineTable(void) {
    GenericRoutine table[RTN_TABLE_SLOTS];
    int i;

    /* Filling the table with a known routine lets each slot show afterwards whether it was
       installed, set to null or left alone. */
    for (i = 0; i < RTN_TABLE_SLOTS; ++i) table[i] = Untouched;
    /* The second argument bounds the slots written: 0x12 is 18, so slots up to 17 are set and the
       loop from 18 on must find the rest as they were. */
    CHECK(VwGetRtns(table, 0x12) == table);
    CHECK(table[RTN_STREAM_OPEN] == (GenericRoutine)VwStreamOpen);
    CHECK(table[RTN_STREAM_SECTION] == (GenericRoutine)VwStreamSection);
    CHECK(table[RTN_STREAM_READ] == (GenericRoutine)VwStreamRead);
    CHECK(table[RTN_STREAM_TELL] == (GenericRoutine)VwStreamTell);
    CHECK(table[RTN_STREAM_SEEK] == (GenericRoutine)VwStreamSeek);
    CHECK(table[RTN_GET_INFO] == (GenericRoutine)VwGetInfo);
    CHECK(table[RTN_GET_DATA] == (GenericRoutine)VwGetData);
    CHECK(table[RTN_SET_DATA] == (GenericRoutine)VwSetData);
    CHECK(table[RTN_LOCAL_UP] == (GenericRoutine)VwLocalUp);
    CHECK(table[RTN_LOCAL_DOWN] == (GenericRoutine)VwLocalDown);
    CHECK(table[RTN_ALLOC_PROC] == (GenericRoutine)VwAllocProc);
    CHECK(table[RTN_FREE_PROC] == (GenericRoutine)VwFreeProc);
    CHECK(table[RTN_SET_USER] == (GenericRoutine)VwSetUser);
    CHECK(table[RTN_SET_SO_RTN] == (GenericRoutine)VwSetSoRtn);
    CHECK(table[RTN_STREAM_CLOSE] == (GenericRoutine)VwStreamClose);
    /* Slots 15 and 16 must be written as null. Had they been skipped, they would still hold
       Untouched. */
    CHECK(table[15] == NULL);
    CHECK(table[16] == NULL);
    CHECK(table[17] == VwDoSpecial);
    for (i = 18; i < RTN_TABLE_SLOTS; ++i) CHECK(table[i] == Untouched);

    /* Filled again so that the second call cannot pass on entries left by the first. */
    for (i = 0; i < RTN_TABLE_SLOTS; ++i) table[i] = Untouched;
    /* 0x16 is 22, so this call must also write slots 18 to 21. */
    CHECK(VwGetRtns(table, 0x16) == table);
    CHECK(table[RTN_STREAM_OPEN] == (GenericRoutine)VwStreamOpen);
    CHECK(table[RTN_STREAM_CLOSE] == (GenericRoutine)VwStreamClose);
    CHECK(table[15] == NULL);
    CHECK(table[16] == NULL);
    CHECK(table[17] == VwDoSpecial);
    CHECK(table[18] == VwDoSpecial);
    CHECK(table[19] == NULL);
    CHECK(table[20] == NULL);
    CHECK(table[21] == NULL);
}

/* A query returns 1 when it knows the index and 0 when it does not, and writes its answer through
   the pointer. value is set anew before each query so that an earlier answer cannot pass for a new
   one. */
static void CheckInfoQueries(void) {
    uint16_t value = 0;
    uint8_t text[16];
    int i;

    value = 0;
    CHECK_EQ_U(VwGetInfo(&value, 1), 1);
    CHECK_EQ_U(value, 40);

    value = 0;
    CHECK_EQ_U(VwGetInfo(&value, 2), 1);
    /* The exact size holds only where addresses take 4 bytes. The answer is a uint16_t, so a
       record of 65536 bytes or more could not be reported at all. */
    if (sizeof(void *) == 4) {
        CHECK_EQ_U(value, 8588);
    } else {
        CHECK(value > 8588); /* the record grows with wider addresses */
    }

    value = 0;
    CHECK_EQ_U(VwGetInfo(&value, 7), 1);
    CHECK_EQ_U(value, 0x0626);

    /* The filler shows how far the query writes: 11 characters and a terminating zero, 12 bytes in
       all, with bytes 12 to 15 still 0xAA. */
    memset(text, 0xAA, sizeof text);
    CHECK_EQ_U(VwGetInfo(text, 8), 1);
    for (i = 0; i < 11; ++i) CHECK(text[i] != 0 && text[i] != 0xAA);
    CHECK_EQ_U(text[11], 0);
    for (i = 12; i < 16; ++i) CHECK_EQ_U(text[i], 0xAA);

    /* The preset value shows that an unknown index leaves the caller's buffer alone. */
    value = 0x7777;
    CHECK_EQ_U(VwGetInfo(&value, 14), 0);
    CHECK_EQ_U(value, 0x7777);
}

/* Runs one session in host order: allocate, install routines and user values, open, section, read,
   save point, close, free. Each stage relies on what the one before left in proc and in the
   streams. Both file and received are locals that the filter reaches by address, so the session
   has to end before this function returns. */
static void CheckDecode(void) {
    FilterProc *proc;
    MemoryStream file;
    OpenInfo info;
    Received received;
    SavePoint save;
    uint32_t location = 0;
    int row, col;

    proc = VwAllocProc();
    CHECK(proc != NULL);
    if (proc == NULL) return;

    /* Each call must store its first argument through the pointer. 7 and 9 differ so that the
       second check cannot pass on the first result. */
    VwLocalUp(7, &location, proc);
    CHECK_EQ_U(location, 7);
    VwLocalDown(9, &location);
    CHECK_EQ_U(location, 9);

    /* VwSetSoRtn returns the routine now in force: the default VwDoSpecial when given null,
       otherwise the routine passed in. Id 0 is expected to answer in the same way. */
    CHECK(VwSetSoRtn(OUT_BREAK, NULL, proc) == VwDoSpecial);
    CHECK(VwSetSoRtn(0, (GenericRoutine)OnBreak, proc) == (GenericRoutine)OnBreak);
    CHECK(VwSetSoRtn(OUT_BREAK, (GenericRoutine)OnBreak, proc) == (GenericRoutine)OnBreak);
    CHECK(VwSetSoRtn(OUT_SECTION_KIND, (GenericRoutine)OnSectionKind, proc) ==
          (GenericRoutine)OnSectionKind);
    CHECK(VwSetSoRtn(OUT_IMAGE_HEADER, (GenericRoutine)OnImageHeader, proc) ==
          (GenericRoutine)OnImageHeader);
    CHECK(VwSetSoRtn(OUT_SCAN_LINE, (GenericRoutine)OnScanLine, proc) ==
          (GenericRoutine)OnScanLine);

    memset(&received, 0, sizeof received);
    VwSetUser((uintptr_t)&received, kUser2, proc);

    /* A host of another interface version is refused before anything else. */
    OpenFileStream(&file);
    /* The filler shows that a refused open leaves info alone: word0 must still read 0x55555555. */
    memset(&info, 0x55, sizeof info);
    /* The result is a signed 16-bit value. Casting both sides to uint16_t makes -1 compare as
       65535 on each. */
    CHECK_EQ_U((uint16_t)VwStreamOpen(&file.base, 0x0625, NULL, &info, proc), (uint16_t)-1);
    CHECK_EQ_U(info.word0, 0x55555555u);

    memset(&info, 0, sizeof info);
    CHECK_EQ_U(VwStreamOpen(&file.base, PNGFILTER_INTERFACE_VERSION, NULL, &info, proc), 0);
    CHECK_EQ_U(info.word0, 4);
    CHECK_EQ_U(info.word1, 0x00010100);
    /* Four bytes include the terminating zero, so a longer name that begins with PNG would fail. */
    CHECK(memcmp(info.typeName, "PNG", 4) == 0);

    CHECK_EQ_U(VwStreamSection(&file.base, proc), 0);
    CHECK_EQ_U(requestCalls, 1);
    CHECK_EQ_U(received.sectionKinds, 1);
    CHECK_EQ_U(received.sectionArgs[0], 4);
    CHECK_EQ_U(received.sectionArgs[1], 0);
    CHECK_EQ_U(received.sectionArgs[2], 0);
    CHECK_EQ_U(received.imageHeaders, 1);
    /* 52 is 13 words of 4 bytes, the 13 words checked here. */
    CHECK_EQ_U(received.image.words[IMAGE_WORD_SIZE], 52);
    CHECK_EQ_U(received.image.words[IMAGE_WORD_KIND], IMAGE_KIND_GREY);
    CHECK_EQ_U(received.image.words[IMAGE_WORD_WIDTH], IMAGE_WIDTH);
    CHECK_EQ_U(received.image.words[IMAGE_WORD_HEIGHT], IMAGE_HEIGHT);
    CHECK_EQ_U(received.image.words[IMAGE_WORD_WIDTH2], IMAGE_WIDTH);
    CHECK_EQ_U(received.image.words[IMAGE_WORD_ONE1], 1);
    CHECK_EQ_U(received.image.words[IMAGE_WORD_BITS_PER_PIXEL], 8);
    CHECK_EQ_U(received.image.words[IMAGE_WORD_ONE2], 1);
    /* The file has no pHYs chunk, so 72 is the value expected when the image states no resolution. */
    CHECK_EQ_U(received.image.words[IMAGE_WORD_X_DPI], 72);
    CHECK_EQ_U(received.image.words[IMAGE_WORD_Y_DPI], 72);
    CHECK_EQ_U(received.image.words[IMAGE_WORD_FLAGS], 0);
    CHECK_EQ_U(received.image.words[IMAGE_WORD_TRANS_COLOR], 0);
    CHECK_EQ_U(received.image.words[IMAGE_WORD_RESERVED], 0);

    /* One call delivers the whole image, because OnBreak answers 0 after each row. */
    CHECK_EQ_U(VwStreamRead(&file.base, proc), 0);
    CHECK_EQ_U(received.rows, IMAGE_HEIGHT);
    /* The second bound keeps rows that never came out of the comparison; the count check above has
       already reported them. */
    for (row = 0; row < IMAGE_HEIGHT && row < received.rows; ++row) {
        for (col = 0; col < IMAGE_WIDTH; ++col) {
            if (received.row[row][col] != expectedRows[row][col]) {
                fprintf(stderr, "row %d byte %d: have %u, want %u\n", row, col,
                        received.row[row][col], expectedRows[row][col]);
                ++failures;
            }
        }
    }
    CHECK_EQ_U(received.breaks, 3);
    CHECK_EQ_U(received.breakStatus[0], BREAK_STATUS_ROW);
    CHECK_EQ_U(received.breakStatus[1], BREAK_STATUS_ROW);
    CHECK_EQ_U(received.breakStatus[2], BREAK_STATUS_NO_ROW);
    CHECK_EQ_U(received.wrongUser, 0);

    /* The save point after that call: both rows made, row 1 read last, one call. */
    memset(&save, 0xEE, sizeof save);
    /* The 0xEE filler makes a field that VwGetData did not write fail the checks below. */
    VwGetData(&save, proc);
    CHECK_EQ_U(save.curRow, 2);
    CHECK_EQ_U(save.passRow[0], 1);
    CHECK_EQ_U(save.readCalls, 1);

    /* The first close must also close the decoded stream that the filter was handed. The second
       has nothing left to close, must still return 0 and must leave the count at 1. */
    CHECK_EQ_U(VwStreamClose(&file.base, proc), 0);
    CHECK_EQ_U(decodedStream.closeCalls, 1);
    CHECK_EQ_U(file.closeCalls, 0); /* the file stream is the host's to close */
    CHECK_EQ_U(VwStreamClose(&file.base, proc), 0);
    CHECK_EQ_U(decodedStream.closeCalls, 1);

    VwFreeProc(proc);
}

int main(void) {
    /* Both calls must return 1. The checks below run after the call with 0, so that call must
       leave the module usable. */
    CHECK_EQ_U(VwModuleEntry(NULL, 1, NULL), 1);
    CHECK_EQ_U(VwModuleEntry(NULL, 0, NULL), 1);
    CheckRoutineTable();
    CheckInfoQueries();
    CheckDecode();
    if (failures != 0) {
        fprintf(stderr, "entry_smoke: %d check(s) failed\n", failures);
        return 1;
    }
    /* The bit count tells which of the two record-size checks in CheckInfoQueries was run. */
    printf("entry_smoke: all checks passed (%u-bit build)\n", (unsigned)(sizeof(void *) * 8));
    return 0;
}
