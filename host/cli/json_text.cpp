/*
 * Turns byte strings of uncertain encoding into valid UTF-8 or a JSON literal. The JSON writer
 * steps through its input by the length the UTF-8 check returns, where 0 marks a byte to replace
 * and skip alone. The Latin-1 conversion needs no such check, since each byte value is a code
 * point.
 */
#include "json_text.h"

#include <cstdio>

namespace pngfilter::cli {
size_t Utf8Length(const std::string &text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length <= 1 || i + length > text.size()) {
        return length == 1 ? 1 : 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    unsigned char second = byte(i + 1);
    // Four leads allow only part of the continuation range: E0 80 80 and F0 80 80 80 would be
    // overlong, ED A0 80 a surrogate, F4 90 80 80 beyond U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return length;
}

std::string Latin1ToUtf8(const std::string &latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // 0xE9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string JsonString(const std::string &bytes) {
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t length = Utf8Length(bytes, i);
        if (length == 0) {
            out += "\\ufffd";
            // One byte at a time, so a valid character right after a bad byte is kept.
            ++i;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        } else {
            out.append(bytes, i, length);
            i += length;
        }
    }
    return out + "\"";
}

}  // namespace pngfilter::cli
