/*
 * minimal_host: the smallest complete host of the pngfilter module.
 *
 *     minimal_host path/to/libpngfilter.so picture.png
 *
 * Loads the module, decodes the file and prints its size, pixel kind and a
 * checksum of the rows it received. It shows every step a host takes:
 * loading and the routine table, a file stream, the decoded stream of
 * request 19 (here simply the whole image data inflated into memory with
 * zlib; the reference host library inflates on demand instead), the output
 * routines and the read calls.
 */
#include <dlfcn.h>
#include <pngfilter/host_interface.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

/* ---- streams: twelve routine slots first, then the host's own data ---- */

typedef struct FileStream {
    HostStream base;
    FILE *fp;
} FileStream;

typedef struct MemoryStream {
    HostStream base;
    uint8_t *data;
    uint32_t size, position;
} MemoryStream;

static int32_t FileRead(HostStream *s, void *buffer, int32_t count, uint32_t *got) {
    *got = count > 0 ? (uint32_t)fread(buffer, 1, (size_t)count, ((FileStream *)s)->fp) : 0;
    return ferror(((FileStream *)s)->fp) ? -1 : 0;
}
static int32_t FileSeek(HostStream *s, uint16_t origin, int32_t offset) {
    return fseek(((FileStream *)s)->fp, offset, origin == 0 ? SEEK_SET : SEEK_CUR) == 0 ? 0 : -1;
}
static int32_t FileTell(HostStream *s, uint32_t *position) {
    long at = ftell(((FileStream *)s)->fp);
    *position = at < 0 ? 0 : (uint32_t)at;
    return at < 0 ? -1 : 0;
}
static int32_t FileClose(HostStream *s) {
    (void)s;
    return 0;
}

static int32_t MemoryRead(HostStream *s, void *buffer, int32_t count, uint32_t *got) {
    MemoryStream *m = (MemoryStream *)s;
    uint32_t left = m->position < m->size ? m->size - m->position : 0;
    uint32_t n = count > 0 && (uint32_t)count < left ? (uint32_t)count : (count > 0 ? left : 0);
    memcpy(buffer, m->data + m->position, n);
    m->position += n;
    *got = n;
    return 0;
}
static int32_t MemorySeek(HostStream *s, uint16_t origin, int32_t offset) {
    MemoryStream *m = (MemoryStream *)s;
    /* A decoded stream takes a seek from the start as an unsigned position. */
    m->position = origin == 0 ? (uint32_t)offset : m->position + (uint32_t)offset;
    return 0;
}
static int32_t MemoryTell(HostStream *s, uint32_t *position) {
    *position = ((MemoryStream *)s)->position;
    return 0;
}
static int32_t MemoryClose(HostStream *s) {
    free(((MemoryStream *)s)->data);
    free(s);
    return 0;
}

/* Request 19: a stream of the inflated bytes of block->source. */
static int32_t Request(HostStream **result, uint32_t code, void *block, uint32_t one) {
    HostStream *source = ((StreamOpenBlock *)block)->source;
    StreamReadFn readSource = (StreamReadFn)source->slots[HOST_STREAM_READ];
    uint8_t input[16384];
    uint32_t got = 0, capacity = 1 << 16;
    int32_t readResult = 0;
    int rc = Z_OK;
    z_stream z;
    MemoryStream *m;
    (void)one;
    if (code != STREAM_REQUEST_DECODED || (m = calloc(1, sizeof *m)) == NULL) return -1;
    memset(&z, 0, sizeof z);
    m->data = malloc(capacity);
    if (m->data == NULL || inflateInit(&z) != Z_OK) {
        free(m->data);
        free(m);
        return -1;
    }
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0) {
            if (readResult != 0) break; /* the source ended: keep what was inflated */
            readResult = readSource(source, input, sizeof input, &got);
            if (got == 0) break;
            z.next_in = input;
            z.avail_in = got;
        }
        if (m->size == capacity) {
            uint8_t *bigger = capacity < 0x80000000u ? realloc(m->data, capacity * 2u) : NULL;
            if (bigger == NULL) break;
            m->data = bigger;
            capacity *= 2u;
        }
        z.next_out = m->data + m->size;
        z.avail_out = capacity - m->size;
        rc = inflate(&z, Z_NO_FLUSH);
        m->size = capacity - z.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break; /* damaged data */
    }
    inflateEnd(&z);
    m->base.slots[HOST_STREAM_CLOSE] = (GenericRoutine)MemoryClose;
    m->base.slots[HOST_STREAM_READ] = (GenericRoutine)MemoryRead;
    m->base.slots[HOST_STREAM_SEEK] = (GenericRoutine)MemorySeek;
    m->base.slots[HOST_STREAM_TELL] = (GenericRoutine)MemoryTell;
    *result = &m->base;
    return 0;
}

/* ---- output routines: user1 points at the host's record of the image ---- */

typedef struct Image {
    uint32_t width, height, kind, bitsPerPixel;
    uint32_t rows, rowsThisCall, rowsPerCall, checksum;
    int endedWithoutRow;
} Image;

static void OnImageHeader(const ImageDescriptor *d, uintptr_t user1, uintptr_t user2) {
    Image *image = (Image *)user1;
    (void)user2;
    image->width = d->words[IMAGE_WORD_WIDTH];
    image->height = d->words[IMAGE_WORD_HEIGHT];
    image->kind = d->words[IMAGE_WORD_KIND];
    image->bitsPerPixel = d->words[IMAGE_WORD_BITS_PER_PIXEL];
    image->rowsPerCall = image->height / 256 + 1; /* any image fits in 256 read calls */
}
static void OnScanLine(const uint8_t *row, uintptr_t user1, uintptr_t user2) {
    Image *image = (Image *)user1;
    uint32_t bytes = (uint32_t)(((uint64_t)image->width * image->bitsPerPixel + 7) / 8);
    (void)user2;
    image->checksum = (uint32_t)adler32(image->checksum, row, bytes);
    image->rows++;
}
static void OnScanLineAlpha(const uint8_t *row, const uint8_t *alpha, uint32_t layout,
                            uintptr_t user1, uintptr_t user2) {
    (void)alpha;
    (void)layout;
    OnScanLine(row, user1, user2);
}
static int16_t OnBreak(uint32_t status, uint32_t zero, uintptr_t user1, uintptr_t user2) {
    Image *image = (Image *)user1;
    (void)zero;
    (void)user2;
    if (status != BREAK_STATUS_ROW) { /* end of image, failed row or refused call */
        image->endedWithoutRow = 1;
        return 1;
    }
    return ++image->rowsThisCall >= image->rowsPerCall;
}

int main(int argc, char **argv) {
    GenericRoutine table[RTN_TABLE_SLOTS] = {0};
    FileStream file;
    OpenInfo info;
    Image image;
    uint32_t location = 0, calls = 0;
    uint16_t version = 0;
    void *module;
    FilterProc *proc;
    int16_t rc;

    if (argc != 3) {
        fprintf(stderr, "usage: minimal_host MODULE.so FILE.png\n");
        return 2;
    }
    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "minimal_host: cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    /* Once per module: the load entry, the routine table, the version. */
    int32_t (*entry)(void *, uint32_t, void *) =
        (int32_t(*)(void *, uint32_t, void *))dlsym(module, "VwModuleEntry");
    GenericRoutine *(*getRtns)(GenericRoutine *, uint16_t) =
        (GenericRoutine * (*)(GenericRoutine *, uint16_t)) dlsym(module, "VwGetRtns");
    if (entry == NULL || getRtns == NULL || entry(module, 1, NULL) != 1) {
        fprintf(stderr, "minimal_host: %s is not a pngfilter module\n", argv[1]);
        return 1;
    }
    getRtns(table, 0x16);
    if (((int16_t(*)(void *, uint32_t))table[RTN_GET_INFO])(&version, 7) != 1 ||
        version != PNGFILTER_INTERFACE_VERSION) {
        fprintf(stderr, "minimal_host: %s speaks another interface version\n", argv[1]);
        return 1;
    }

    memset(&file, 0, sizeof file);
    file.fp = fopen(argv[2], "rb");
    if (file.fp == NULL) {
        fprintf(stderr, "minimal_host: cannot open %s\n", argv[2]);
        return 1;
    }
    file.base.slots[HOST_STREAM_CLOSE] = (GenericRoutine)FileClose;
    file.base.slots[HOST_STREAM_READ] = (GenericRoutine)FileRead;
    file.base.slots[HOST_STREAM_SEEK] = (GenericRoutine)FileSeek;
    file.base.slots[HOST_STREAM_TELL] = (GenericRoutine)FileTell;
    file.base.slots[HOST_STREAM_REQUEST] = (GenericRoutine)Request;

    /* Per document: an instance with the host's output routines. */
    memset(&image, 0, sizeof image);
    proc = ((FilterProc * (*)(void)) table[RTN_ALLOC_PROC])();
    ((void (*)(uint32_t, uint32_t *, FilterProc *))table[RTN_LOCAL_UP])(0, &location, proc);
    GenericRoutine (*setSoRtn)(int16_t, GenericRoutine, FilterProc *) =
        (GenericRoutine(*)(int16_t, GenericRoutine, FilterProc *))table[RTN_SET_SO_RTN];
    setSoRtn(OUT_IMAGE_HEADER, (GenericRoutine)OnImageHeader, proc);
    setSoRtn(OUT_SCAN_LINE, (GenericRoutine)OnScanLine, proc);
    setSoRtn(OUT_SCAN_LINE_ALPHA, (GenericRoutine)OnScanLineAlpha, proc);
    setSoRtn(OUT_BREAK, (GenericRoutine)OnBreak, proc);
    ((void (*)(uintptr_t, uintptr_t, FilterProc *))table[RTN_SET_USER])((uintptr_t)&image, 0, proc);

    /* One stream: open, section, read calls until the rows are in, close. */
    rc = ((int16_t(*)(HostStream *, uint16_t, void *, OpenInfo *,
                      FilterProc *))table[RTN_STREAM_OPEN])(&file.base, PNGFILTER_INTERFACE_VERSION,
                                                            NULL, &info, proc);
    if (rc == 0) {
        rc = ((int16_t(*)(HostStream *, FilterProc *))table[RTN_STREAM_SECTION])(&file.base, proc);
    }
    while (rc == 0 && image.rows < image.height && !image.endedWithoutRow && calls < 256) {
        image.rowsThisCall = 0;
        ((int16_t(*)(HostStream *, FilterProc *))table[RTN_STREAM_READ])(&file.base, proc);
        calls++;
    }
    ((int16_t(*)(HostStream *, FilterProc *))table[RTN_STREAM_CLOSE])(&file.base, proc);
    ((void (*)(FilterProc *))table[RTN_FREE_PROC])(proc);
    fclose(file.fp);
    entry(module, 0, NULL);
    dlclose(module);

    if (rc != 0) {
        fprintf(stderr, "minimal_host: %s: the filter refused the file (result %d)\n", argv[2], rc);
        return 1;
    }
    if (image.rows < image.height) { /* the rows stopped before the last one */
        fprintf(stderr,
                "minimal_host: %s: image data ends at row %u of %u (the file is truncated or "
                "its compressed data is damaged)\n",
                argv[2], image.rows, image.height);
        return 1;
    }
    printf("%s: %u x %u, kind %u, %u bits per pixel, %u rows in %u read calls, checksum %08x\n",
           argv[2], image.width, image.height, image.kind, image.bitsPerPixel, image.rows, calls,
           image.checksum);
    return 0;
}
