/*
 * pngfilter: decode PNG images with the filter module, from C or any
 * language that calls C. This is the stable interface of the host library
 * libpngfilter-host: C99 and C++, no C++ types, and the only part of the
 * library whose binary interface is kept from release to release (the
 * C++ headers under pngfilter/host/ are for C++ programs built with the
 * same compiler and standard library).
 *
 * In one call:
 *
 *     pngfilter_image image;
 *     if (pngfilter_decode_file("photo.png", PNGFILTER_FORMAT_RGBA8, &image) != 0) {
 *         fprintf(stderr, "%s\n", image.message);
 *         return 1;
 *     }
 *     ... image.pixels + y * image.stride + x * 4 ...
 *     pngfilter_image_free(&image);
 *
 * Further, with a decoder object: sources from a path, an open descriptor,
 * memory (not copied) or the caller's own read callback; the image's
 * description first; the whole image into the caller's buffer with a stride,
 * or row by row as the filter delivers them; the file's stored facts (text
 * chunks, gamma, resolution, time, chunk list).
 *
 * The module. The library loads the filter module once per process, the
 * first time it is needed: the path in the environment variable
 * PNGFILTER_MODULE, else the one pngfilter_set_module_path gave, else the
 * module installed beside the library (LIBDIR/libpngfilter.so), else the one
 * in the build tree. It stays loaded until the process ends.
 *
 * Threads. One decoder is used by one thread at a time; any number of
 * decoders may decode at once on different threads, sharing the one loaded
 * module. The one-call functions may be called from any number of threads at
 * once. pngfilter_set_module_path must be called before any decode.
 *
 * Errors. Every function that can fail returns 0 or a negative
 * PNGFILTER_ERROR_* code and leaves a plain sentence naming the cause
 * (pngfilter_image.message, pngfilter_decoder_message). No function aborts,
 * throws or leaks on any input, and every pointer argument may be null (the
 * call then fails with PNGFILTER_ERROR_ARGUMENT).
 */
#ifndef PNGFILTER_PNGFILTER_H
#define PNGFILTER_PNGFILTER_H

#include <stddef.h>
#include <stdint.h>

/* Inside the host library the functions are exported; host_interface.h uses
 * the same macro name, and either header may come first. */
#if defined(PNGFILTER_BUILDING_HOST_LIBRARY)
#undef PNGFILTER_API
#define PNGFILTER_API __attribute__((visibility("default")))
#elif !defined(PNGFILTER_API)
#define PNGFILTER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of these headers; pngfilter_version() gives the library's. */
#define PNGFILTER_VERSION_MAJOR 0
#define PNGFILTER_VERSION_MINOR 2
#define PNGFILTER_VERSION_PATCH 0
#define PNGFILTER_VERSION_STRING "0.2.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in the preprocessor. */
#define PNGFILTER_VERSION_NUMBER \
    (PNGFILTER_VERSION_MAJOR * 10000 + PNGFILTER_VERSION_MINOR * 100 + PNGFILTER_VERSION_PATCH)

/* "MAJOR.MINOR.PATCH" of the library the program runs with. */
PNGFILTER_API const char *pngfilter_version(void);
/* The same as PNGFILTER_VERSION_NUMBER would give for that version. */
PNGFILTER_API int pngfilter_version_number(void);

/* Results: 0, or one of these. */
enum {
    PNGFILTER_OK = 0,
    PNGFILTER_ERROR_ARGUMENT = -1,   /* a null pointer, an unknown format or option,
                                        a buffer too small for the image */
    PNGFILTER_ERROR_NOT_PNG = -2,    /* no PNG signature, or no IHDR chunk first */
    PNGFILTER_ERROR_DAMAGED = -3,    /* the file or its image data is damaged */
    PNGFILTER_ERROR_TRUNCATED = -4,  /* the file ends before the image is complete */
    PNGFILTER_ERROR_TOO_LARGE = -5,  /* the image is larger than the library or the
                                        filter can hold (or than the limit set) */
    PNGFILTER_ERROR_NO_MEMORY = -6,  /* an allocation failed */
    PNGFILTER_ERROR_MODULE = -7,     /* the filter module cannot be found or loaded */
    PNGFILTER_ERROR_IO = -8,         /* the file cannot be opened or read */
    PNGFILTER_ERROR_STOPPED = -9,    /* the row callback asked to stop */
    PNGFILTER_ERROR_STATE = -10      /* a call out of order: no source set, or the
                                        decoder is inside one of its callbacks */
};

/* A short English name of a result ("damaged data"), never null. */
PNGFILTER_API const char *pngfilter_error_name(int code);

/* Pixel formats of the decoded image. Palette images are expanded, bit
 * depths below 8 scaled to 8 bits, 16-bit samples reduced to their high
 * byte, and a tRNS chunk becomes alpha: what libpng gives with
 * png_set_expand, png_set_strip_16 and, for grey, png_set_rgb_to_gray. */
typedef enum pngfilter_format {
    PNGFILTER_FORMAT_RGBA8 = 1, /* 4 bytes a pixel: red, green, blue, alpha */
    PNGFILTER_FORMAT_RGB8 = 2,  /* 3 bytes a pixel */
    PNGFILTER_FORMAT_GRAY8 = 3, /* 1 byte a pixel (colour becomes its luma) */
    PNGFILTER_FORMAT_BGRA8 = 4  /* the byte order of Cairo and Qt images on little-endian machines */
} pngfilter_format;

/* Bytes a pixel of format, or 0 for an unknown format. */
PNGFILTER_API size_t pngfilter_format_bytes(pngfilter_format format);

typedef struct pngfilter_image {
    uint32_t width, height;
    size_t stride;          /* bytes from one row to the next */
    pngfilter_format format;
    unsigned char *pixels;  /* allocated by the library; pngfilter_image_free releases it */
    char message[256];      /* on failure: a plain sentence naming the cause */
} pngfilter_image;

/* Decode a whole PNG image in memory, or the file at path, into a new buffer
 * of rows stride bytes apart (stride = width * bytes a pixel). On failure
 * image->pixels is null and image->message says why. */
PNGFILTER_API int pngfilter_decode_memory(const void *png, size_t size, pngfilter_format format,
                                          pngfilter_image *image);
PNGFILTER_API int pngfilter_decode_file(const char *path, pngfilter_format format,
                                        pngfilter_image *image);
/* Releases the pixels and clears the record; harmless on a cleared or
 * failed one and on null. */
PNGFILTER_API void pngfilter_image_free(pngfilter_image *image);

/* Loads the module from path instead of the default search (see above),
 * unless PNGFILTER_MODULE is set. Fails with PNGFILTER_ERROR_STATE once a
 * module is loaded. */
PNGFILTER_API int pngfilter_set_module_path(const char *path);
/* Loads the module if it is not loaded yet; 0 when it can be used. On failure
 * the sentence goes to message (message_size bytes, may be 0). */
PNGFILTER_API int pngfilter_load_module(char *message, size_t message_size);
/* The path of the loaded module, or null before it is loaded. */
PNGFILTER_API const char *pngfilter_module_path(void);

/* ---- The decoder ---- */

typedef struct pngfilter_decoder pngfilter_decoder;

/* A new decoder, or null when memory runs out. */
PNGFILTER_API pngfilter_decoder *pngfilter_decoder_new(void);
/* Releases the decoder and what it holds; harmless on null. */
PNGFILTER_API void pngfilter_decoder_free(pngfilter_decoder *decoder);
/* The sentence of the last failure of this decoder, "" after a success;
 * valid until the next call with the decoder. */
PNGFILTER_API const char *pngfilter_decoder_message(const pngfilter_decoder *decoder);

/* Where the PNG file comes from. Setting a source forgets the earlier one
 * and everything read from it; a decoder may decode any number of sources in
 * turn. */
PNGFILTER_API int pngfilter_decoder_set_file(pngfilter_decoder *decoder, const char *path);
/* An open descriptor, read with pread from offset 0 and never closed or
 * moved; pipes and other inputs that cannot seek are read into memory. */
PNGFILTER_API int pngfilter_decoder_set_fd(pngfilter_decoder *decoder, int fd);
/* Bytes in memory, not copied: they must stay unchanged until the decoder is
 * freed or given another source. */
PNGFILTER_API int pngfilter_decoder_set_memory(pngfilter_decoder *decoder, const void *png,
                                               size_t size);

/* The caller's own source. read_at reads up to size bytes at offset into
 * buffer and returns how many (fewer only at the end of the file, 0 at or past
 * it) or -1 on an error. size is the file's length in bytes, or
 * PNGFILTER_SIZE_UNKNOWN; an unknown size is found by reading on. The
 * callback may block (a source fed by another thread); it is called only
 * from inside the decoder's calls, on their thread. */
#define PNGFILTER_SIZE_UNKNOWN UINT64_MAX
typedef int64_t (*pngfilter_read_at_fn)(void *user, uint64_t offset, void *buffer, size_t size);
PNGFILTER_API int pngfilter_decoder_set_reader(pngfilter_decoder *decoder,
                                               pngfilter_read_at_fn read_at, uint64_t size,
                                               void *user);

/* Decode options, set before the decode they apply to. */
typedef enum pngfilter_option {
    /* Complete transparency the filter's image description cannot carry
     * from the file's own tRNS chunk: palette alphas from 1 to 254, the
     * transparent colour of 16-bit and 2-bit images. 1 (default) or 0 (the
     * pixels exactly as the filter delivers them). */
    PNGFILTER_OPTION_COMPLETE_TRANSPARENCY = 1,
    /* 1: interlaced images with a gAMA chunk are mapped through the filter's
     * gamma tables, as the filter does by itself. 0 (default): the filter is
     * shown the file without its gAMA chunk, so every image gives its stored
     * samples, as libpng and the toolkits' loaders give them. */
    PNGFILTER_OPTION_FILTER_GAMMA = 2,
    /* The most pixels (width * height) an image may have; 0 (default) for
     * no limit but memory. Larger images fail with PNGFILTER_ERROR_TOO_LARGE
     * before any pixel memory is taken. */
    PNGFILTER_OPTION_MAX_PIXELS = 3,
    /* Rows the filter delivers per read call; 0 (default) for the library's
     * choice, which fits any image into the filter's 256 read calls. */
    PNGFILTER_OPTION_ROWS_PER_CALL = 4,
    /* 1: the zlib inflater only (strictest checks); 0 (default): the fastest
     * built in. */
    PNGFILTER_OPTION_ZLIB_ONLY = 5,
    /* The most pixels the width or the height may have: 1000000 by default,
     * as libpng's default limits (a forged IHDR chunk of a 60-byte file
     * would otherwise make the decoder take gigabytes for one row); 0 for no
     * limit. Larger images fail with PNGFILTER_ERROR_TOO_LARGE before any
     * pixel memory is taken. */
    PNGFILTER_OPTION_MAX_SIDE = 6
} pngfilter_option;
PNGFILTER_API int pngfilter_decoder_set_option(pngfilter_decoder *decoder, pngfilter_option option,
                                               uint64_t value);

/* The image as the file's IHDR chunk describes it, and what decoding it
 * takes. */
typedef struct pngfilter_header {
    uint32_t width, height;
    uint8_t bit_depth;   /* 1, 2, 4, 8 or 16, as stored */
    uint8_t color_type;  /* 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA */
    uint8_t interlaced;  /* 1 for Adam7 */
    uint8_t has_alpha;   /* an alpha channel or a tRNS chunk: some pixel may be transparent */
} pngfilter_header;

/* Reads as far as the image's description (the filter's open and section)
 * and fills header. Cheap: no pixel is decoded. */
PNGFILTER_API int pngfilter_decoder_read_header(pngfilter_decoder *decoder,
                                                pngfilter_header *header);

/* Bytes the whole image takes in format with rows stride bytes apart
 * (stride 0: width * bytes a pixel); fails with PNGFILTER_ERROR_TOO_LARGE
 * when that does not fit in a size_t. Reads the header if needed. */
PNGFILTER_API int pngfilter_decoder_image_size(pngfilter_decoder *decoder, pngfilter_format format,
                                               size_t stride, size_t *size);

/* Decodes the whole image into pixels (buffer_size bytes, rows stride bytes
 * apart; stride 0: width * bytes a pixel). Rows the decode did not reach on
 * failure are left as they were. */
PNGFILTER_API int pngfilter_decoder_decode(pngfilter_decoder *decoder, pngfilter_format format,
                                           void *pixels, size_t stride, size_t buffer_size);

/* Decodes row by row: row_fn receives each row in format, top to bottom, as
 * the filter delivers it (interlaced images too: the filter de-interlaces),
 * valid only during the call. A non-zero answer stops the decode, which then
 * gives PNGFILTER_ERROR_STOPPED. The callback must not call the decoder. */
typedef int (*pngfilter_row_fn)(void *user, uint32_t y, const unsigned char *row, size_t bytes);
PNGFILTER_API int pngfilter_decoder_decode_rows(pngfilter_decoder *decoder, pngfilter_format format,
                                                pngfilter_row_fn row_fn, void *user);

/* ---- The file's stored facts ---- */

typedef struct pngfilter_text {
    const char *keyword;             /* Latin-1, as PNG stores keywords (iTXt too) */
    const char *value;               /* NUL-terminated; zTXt and iTXt inflated */
    size_t value_length;             /* bytes of value before its terminating NUL */
    const char *language;            /* iTXt's language tag, else "" */
    const char *translated_keyword;  /* iTXt's, UTF-8, else "" */
    char chunk_type[5];              /* "tEXt", "zTXt" or "iTXt" */
    uint8_t compressed;              /* stored compressed (zTXt, compressed iTXt) */
    uint8_t value_cut;               /* the value was longer than the library keeps
                                        (1 MiB) or could not be inflated: value is
                                        what was kept, possibly empty */
} pngfilter_text;

typedef struct pngfilter_chunk {
    char type[5];     /* the four type letters; bytes that are not letters as '?' */
    uint32_t length;  /* of the data, as the length field says */
    uint64_t offset;  /* of the length field from the start of the file */
} pngfilter_chunk;

/* What the file stores, read without decoding pixels. The record belongs to
 * the decoder and stays valid until its source changes or it is freed. New
 * fields are only ever added at the end. The has_* fields say whether the
 * chunk is present (and well-formed); the values after them hold it. */
typedef struct pngfilter_facts {
    uint64_t file_size;
    uint32_t width, height;
    uint8_t bit_depth, color_type, compression_method, filter_method, interlace_method;

    uint8_t has_gamma;
    uint32_t gamma;               /* gAMA: the file gamma times 100000 */
    uint8_t has_chromaticities;
    uint32_t chromaticities[8];   /* cHRM: white x, y, red x, y, green x, y, blue x, y, times 100000 */
    uint8_t has_srgb;
    uint8_t srgb_intent;          /* sRGB: 0 perceptual, 1 relative, 2 saturation, 3 absolute */
    uint8_t has_iccp;
    char iccp_name[80];           /* iCCP: the profile's name (Latin-1) */
    uint8_t has_physical;
    uint32_t pixels_per_unit_x, pixels_per_unit_y;
    uint8_t physical_unit;        /* pHYs: 1 metre, 0 unknown (an aspect ratio only) */
    uint8_t has_significant_bits;
    uint8_t significant_bits[4];  /* sBIT as stored: grey or red, green, blue, alpha as the type has */
    uint8_t has_background;
    uint16_t background[3];       /* bKGD: grey, or red, green, blue, or the palette index in [0] */
    uint8_t has_time;
    uint16_t year;                /* tIME */
    uint8_t month, day, hour, minute, second;
    uint32_t palette_entries;     /* PLTE entries, 0 without one */
    uint32_t transparency_entries;/* tRNS: palette alphas given, or 1 for a transparent colour */

    size_t text_count;
    const pngfilter_text *text;   /* in file order */
    size_t chunk_count;
    const pngfilter_chunk *chunks;/* every chunk in file order, up to 100000 */
    uint8_t chunks_cut;           /* the file has more chunks than the list keeps */
} pngfilter_facts;

/* Reads the stored facts of the decoder's source (once; later calls give the
 * same record). A file damaged after its IHDR chunk still gives what was read
 * before the damage, with PNGFILTER_ERROR_DAMAGED or _TRUNCATED. */
PNGFILTER_API int pngfilter_decoder_facts(pngfilter_decoder *decoder,
                                          const pngfilter_facts **facts);

/* ---- Validity ---- */

/* What `pngfilter check` says of the file at path: 0 when it is a valid PNG
 * the filter decodes whole ("OK" goes to message), 1 when it is not valid
 * (the first problem, with its chunk and offset, goes to message), or a
 * negative code when it cannot be read or the module cannot be loaded. */
PNGFILTER_API int pngfilter_check_file(const char *path, char *message, size_t message_size);

#ifdef __cplusplus
}
#endif

#endif /* PNGFILTER_PNGFILTER_H */
