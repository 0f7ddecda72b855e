/*
 * Decodes a PNG held in memory with libpng and copies what libpng reports of its chunks into a
 * LibpngStoredFacts. ReadLibpngStoredFacts takes libpng through header, image data and end, while
 * ReadMemory feeds it bytes from a MemoryInput; Collect and CollectTexts then query the info
 * struct. They run after png_read_end, so late chunks are in, and before the structs are
 * destroyed, since the pointers libpng hands out belong to those.
 */
#include "host/libpng_stored_facts.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

namespace hosttest {
namespace {

struct MemoryInput {
    const std::vector<uint8_t> *bytes;
    size_t at = 0;
};

void ReadMemory(png_structp png, png_bytep out, png_size_t count) {
    auto *in = static_cast<MemoryInput *>(png_get_io_ptr(png));
    // png_error does not return: it jumps to the setjmp in ReadLibpngStoredFacts, so a file cut
    // short ends in the exception and the copy below is not reached.
    if (in->at + count > in->bytes->size()) png_error(png, "read past the end");
    std::memcpy(out, in->bytes->data() + in->at, count);
    in->at += count;
}

void Collect(png_structp png, png_infop info, LibpngStoredFacts &f) {
    png_fixed_point gamma;
    if (png_get_valid(png, info, PNG_INFO_gAMA) && png_get_gAMA_fixed(png, info, &gamma)) {
        // Stays in libpng's fixed point, units of 1/100000: a gamma of 0.45455 is kept as 45455,
        // which compares exactly where a double might not.
        f.gamma = static_cast<uint32_t>(gamma);
    }
    png_fixed_point c[8];
    if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
        f.chromaticities = std::vector<uint32_t>(c, c + 8);
    }
    int intent;
    if (png_get_sRGB(png, info, &intent)) f.srgbIntent = intent;
    png_charp name;
    int method;
    png_bytep profile;
    png_uint_32 profileLength;
    // Only the name is kept; the other outputs are there because the call takes them.
    if (png_get_iCCP(png, info, &name, &method, &profile, &profileLength)) f.iccpName = name;
    png_uint_32 px, py;
    int unit;
    if (png_get_pHYs(png, info, &px, &py, &unit)) {
        f.physical = std::vector<uint32_t>{px, py, static_cast<uint32_t>(unit)};
    }
    png_color_8p sbit;
    if (png_get_sBIT(png, info, &sbit)) {
        switch (f.colorType) {
            case 0: f.significantBits = std::vector<uint8_t>{sbit->gray}; break;
            case 4: f.significantBits = std::vector<uint8_t>{sbit->gray, sbit->alpha}; break;
            // A palette image's significant bits describe the red, green and blue of its palette
            // entries, not its indices, so type 3 goes with type 2.
            case 2:
            case 3:
                f.significantBits = std::vector<uint8_t>{sbit->red, sbit->green, sbit->blue};
                break;
            case 6:
                f.significantBits =
                    std::vector<uint8_t>{sbit->red, sbit->green, sbit->blue, sbit->alpha};
                break;
        }
    }
    png_color_16p bkgd;
    if (png_get_bKGD(png, info, &bkgd)) {
        // Type 3 must be tested first: 3 & 2 is 2, so the test below would send a palette image to
        // the colour branch. Types 0 and 4 lack that bit and give one grey value.
        if (f.colorType == 3) {
            f.background = std::vector<uint16_t>{bkgd->index};
        } else if ((f.colorType & 2) == 0) {
            f.background = std::vector<uint16_t>{bkgd->gray};
        } else {
            f.background = std::vector<uint16_t>{bkgd->red, bkgd->green, bkgd->blue};
        }
    }
    png_timep time;
    if (png_get_tIME(png, info, &time)) {
        f.time = std::vector<int>{time->year, time->month,  time->day,
                                  time->hour, time->minute, time->second};
    }
    png_colorp palette;
    int entries;
    if (png_get_PLTE(png, info, &palette, &entries)) {
        f.palette.clear();
        for (int i = 0; i < entries; ++i) {
            f.palette.insert(f.palette.end(), {palette[i].red, palette[i].green, palette[i].blue});
        }
    }
    png_bytep alphas;
    int alphaCount;
    png_color_16p colour;
    if (png_get_tRNS(png, info, &alphas, &alphaCount, &colour)) {
        if (f.colorType == 3) {
            // One alpha per palette entry from index 0 on; the list may be shorter than the
            // palette, and PNG takes the entries beyond it as opaque.
            f.paletteAlphas.assign(alphas, alphas + alphaCount);
        } else if (f.colorType == 0) {
            f.transparentColour = std::vector<uint16_t>{colour->gray};
        } else {
            f.transparentColour = std::vector<uint16_t>{colour->red, colour->green, colour->blue};
        }
    }
}

void CollectTexts(png_structp png, png_infop info, LibpngStoredFacts &f) {
    png_textp text;
    int count = 0;
    png_get_text(png, info, &text, &count);
    f.texts.clear();
    for (int i = 0; i < count; ++i) {
        LibpngText t;
        switch (text[i].compression) {
            case PNG_TEXT_COMPRESSION_NONE: t.chunkType = "tEXt"; break;
            case PNG_TEXT_COMPRESSION_zTXt: t.chunkType = "zTXt"; break;
            // Compressed and uncompressed iTXt have separate constants in libpng, and both land
            // here.
            default: t.chunkType = "iTXt"; break;
        }
        t.keyword = text[i].key;
        // A std::string must not be built from a null pointer, so an absent field becomes an empty
        // string.
        t.value = text[i].text ? text[i].text : "";
        t.language = text[i].lang ? text[i].lang : "";
        t.translatedKeyword = text[i].lang_key ? text[i].lang_key : "";
        f.texts.push_back(t);
    }
}

}  // namespace

LibpngStoredFacts ReadLibpngStoredFacts(const std::vector<uint8_t> &bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryInput input{&bytes};
    LibpngStoredFacts f;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    // libpng's errors come back here a second time, with a nonzero result. No object with a
    // destructor is created between this point and png_read_end, so the jump skips none.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("libpng cannot read the file");
    }
    png_set_read_fn(png, &input, ReadMemory);
    // The null error handler keeps libpng's default, which jumps to the setjmp above; the empty
    // lambda silences warnings.
    png_set_error_fn(png, nullptr, nullptr, [](png_structp, png_const_charp) {});
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_read_info(png, info);
    png_uint_32 w, h;
    // Read before png_read_update_info, so these are the values of the file's header.
    png_get_IHDR(png, info, &w, &h, &f.bitDepth, &f.colorType, &f.interlace, &f.compression,
                 &f.filter);
    f.width = w;
    f.height = h;
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    pixels.resize(rowBytes * h);
    rows.resize(h);
    // No transformation of the samples is requested, so rows keep their packed form: 9 pixels of 1
    // bit take 2 bytes.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, info);
    Collect(png, info, f);
    CollectTexts(png, info, f);
    png_destroy_read_struct(&png, &info, nullptr);
    return f;
}

}  // namespace hosttest
