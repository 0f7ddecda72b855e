/*
 * Copies what a PNG says beside its pixels into pixbuf options: text, colour profile and
 * resolution. Text and resolution come straight from the decoder's facts, while the profile is
 * read again from the file through FileBytes, inflated and checked. Whatever does not pass its
 * checks is left out without an error, so the image itself still loads.
 */
#include "pixbuf_options.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace pngfilter_gdk {
namespace {

// libpng's limit on what a chunk may inflate to, which the stock loader keeps.
constexpr size_t kMaxProfileBytes = 8000000;
// The 128 bytes of an ICC header and the 4-byte tag count after them.
constexpr size_t kProfileHeaderBytes = 132;

// Latin-1 values are the Unicode code points themselves, so each one from 0x80 up takes two bytes
// in UTF-8: 0xE9 becomes 0xC3 0xA9.
std::string Latin1ToUtf8(const char *text) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        if (*p < 0x80) {
            out.push_back(char(*p));
        } else {
            out.push_back(char(0xC0 | (*p >> 6)));
            out.push_back(char(0x80 | (*p & 0x3F)));
        }
    }
    return out;
}

void SetTextOptions(GdkPixbuf *pixbuf, const pngfilter_facts &facts) {
    for (size_t i = 0; i < facts.text_count; ++i) {
        const pngfilter_text &text = facts.text[i];
        // A value cut short or not inflated is not the file's text; libpng
        // drops such chunks too.
        if (text.value_cut || text.keyword == nullptr || text.value == nullptr) continue;
        // iTXt values are UTF-8 already, and converting them would encode them twice; tEXt and
        // zTXt values are Latin-1.
        const bool international = std::strcmp(text.chunk_type, "iTXt") == 0;
        std::string value = international ? std::string(text.value) : Latin1ToUtf8(text.value);
        // Option values are expected to be UTF-8, and an iTXt value comes from the file unchecked.
        if (!g_utf8_validate(value.c_str(), -1, nullptr)) continue;
        const std::string key = "tEXt::" + Latin1ToUtf8(text.keyword);
        // The first chunk of a keyword wins: gdk_pixbuf_set_option keeps it.
        gdk_pixbuf_set_option(pixbuf, key.c_str(), value.c_str());
    }
}

uint32_t Be32(const uint8_t *p) {
    // Each byte is widened before its shift, as a plain int would overflow for a high first byte.
    // 00 00 02 0C gives 524.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Returns true only if the zlib stream reaches its end within kMaxProfileBytes. On false, out may
// hold a part of the data.
bool Inflate(const uint8_t *data, size_t size, std::vector<uint8_t> *out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<uint8_t *>(data);
    z.avail_in = uInt(size);
    uint8_t buffer[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        const size_t produced = sizeof buffer - z.avail_out;
        // Tested before the append, so out never grows past the limit. The error code serves to
        // leave the loop.
        if (out->size() + produced > kMaxProfileBytes) rc = Z_MEM_ERROR;
        if (rc == Z_OK || rc == Z_STREAM_END) out->insert(out->end(), buffer, buffer + produced);
        // The input is used up but the stream has not ended: the data was cut short.
        if (rc == Z_OK && produced == 0 && z.avail_in == 0) rc = Z_DATA_ERROR;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// The profile is used as libpng accepts it: the length its header states,
// the 'acsp' signature, a tag table within it, a colour space that fits the
// image.
bool ProfileFits(const std::vector<uint8_t> &profile, uint8_t color_type) {
    if (profile.size() < kProfileHeaderBytes) return false;
    if (Be32(profile.data()) != profile.size()) return false;
    if (std::memcmp(profile.data() + 36, "acsp", 4) != 0) return false;
    // 64 bits keep 12 * tags from wrapping for a large count. Each tag entry takes 12 bytes, so 10
    // tags need a profile of at least 252 bytes.
    const uint64_t tags = Be32(profile.data() + 128);
    if (kProfileHeaderBytes + 12 * tags > profile.size()) return false;
    const char *space = reinterpret_cast<const char *>(profile.data() + 16);
    // Bit 2 is set in the PNG colour types 2, 3 and 6, so palette images need an RGB profile as
    // well; 0 and 4 need a grey one.
    const bool colour = (color_type & 2) != 0;
    return std::memcmp(space, colour ? "RGB " : "GRAY", 4) == 0;
}

void SetProfileOption(GdkPixbuf *pixbuf, const pngfilter_facts &facts, const FileBytes &file) {
    if (!facts.has_iccp || file.read_at == nullptr) return;
    const pngfilter_chunk *chunk = nullptr;
    for (size_t i = 0; i < facts.chunk_count && chunk == nullptr; ++i)
        if (std::strcmp(facts.chunks[i].type, "iCCP") == 0) chunk = &facts.chunks[i];
    if (chunk == nullptr || chunk->length > kMaxProfileBytes) return;
    std::vector<uint8_t> data(chunk->length);
    // The chunk's data follows its 4-byte length and 4-byte type.
    const uint64_t at = chunk->offset + 8;
    if (file.read_at(file.user, at, data.data(), data.size()) != int64_t(data.size())) return;
    // An iCCP chunk holds a name of at most 79 bytes, a zero byte, a method byte and the zlib
    // stream. For the name "icc" the zero is at 3, the method at 4 and the stream starts at 5.
    // Method 0, deflate, is the only one PNG defines.
    const void *end = std::memchr(data.data(), 0, std::min<size_t>(data.size(), 80));
    if (end == nullptr) return;
    const size_t method_at = size_t(static_cast<const uint8_t *>(end) - data.data()) + 1;
    if (method_at >= data.size() || data[method_at] != 0) return;
    std::vector<uint8_t> profile;
    if (!Inflate(data.data() + method_at + 1, data.size() - method_at - 1, &profile)) return;
    if (!ProfileFits(profile, facts.color_type)) return;
    gchar *base64 = g_base64_encode(profile.data(), profile.size());
    gdk_pixbuf_set_option(pixbuf, "icc-profile", base64);
    g_free(base64);
}

// Dots per inch from dots per metre, in the stock loader's arithmetic.
int DotsPerInch(uint32_t per_metre) {
    // 3780 dots per metre give 96.012, which rounds to 96.
    return int(std::round(per_metre * 25.4 / 1000));
}

void SetResolutionOptions(GdkPixbuf *pixbuf, const pngfilter_facts &facts) {
    // Unit 1 is the metre. With any other unit the numbers only state the pixels' aspect ratio,
    // from which no dpi follows.
    if (!facts.has_physical || facts.physical_unit != 1) return;
    char text[32];
    std::snprintf(text, sizeof text, "%d", DotsPerInch(facts.pixels_per_unit_x));
    gdk_pixbuf_set_option(pixbuf, "x-dpi", text);
    std::snprintf(text, sizeof text, "%d", DotsPerInch(facts.pixels_per_unit_y));
    gdk_pixbuf_set_option(pixbuf, "y-dpi", text);
}

}  // namespace

void SetFileOptions(GdkPixbuf *pixbuf, const pngfilter_facts &facts, const FileBytes &file) {
    SetTextOptions(pixbuf, facts);
    SetProfileOption(pixbuf, facts, file);
    SetResolutionOptions(pixbuf, facts);
}

}  // namespace pngfilter_gdk
