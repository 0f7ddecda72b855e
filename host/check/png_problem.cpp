/*
 * Builds the text a reader sees for a problem and its place. Text() prints the chunk string
 * unchanged, so a type read from a file goes through ChunkTypeText first, as the validator's walk
 * does.
 */
#include "check/png_problem.h"

#include <cstdio>

#include "check/png_bytes.h"

namespace pngfilter::host {

std::string PngProblem::Text() const {
    std::string where = chunk.empty() ? "at offset " : chunk + " chunk at offset ";
    return where + std::to_string(offset) + ": " + what;
}

std::string ChunkTypeText(const uint8_t type[4]) {
    bool letters = true;
    for (int i = 0; i < 4; ++i) {
        letters = letters && IsLetter(type[i]);
    }
    if (letters) {
        return std::string(type, type + 4);
    }
    // Quoted, so that no line reads as another verdict ("FILE: OK\x0A...").
    std::string text = "\"";
    for (int i = 0; i < 4; ++i) {
        if (type[i] >= 0x21 && type[i] <= 0x7E && type[i] != '\\' && type[i] != '"') {
            text += static_cast<char>(type[i]);
        } else {
            // Four characters and the terminator fit: byte 0x0A becomes \x0A.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", type[i]);
            text += escape;
        }
    }
    return text + "\"";
}

}  // namespace pngfilter::host
