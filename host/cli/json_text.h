// JSON string literals that are valid whatever the bytes: a file name is a
// byte string on this system and need not be UTF-8. Valid UTF-8 is copied;
// each byte that is not part of a valid sequence becomes U+FFFD, the
// replacement character (written \ufffd), so the output stays valid JSON
// and the readable part of the name survives.
#pragma once

#include <cstddef>
#include <string>

namespace pngfilter::cli {

std::string JsonString(const std::string &bytes);

// The length of the valid UTF-8 sequence at text[i], 0 if there is none
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut).
size_t Utf8Length(const std::string &text, size_t i);

// Latin-1 text (a PNG keyword, a tEXt value) as UTF-8.
std::string Latin1ToUtf8(const std::string &latin1);

}  // namespace pngfilter::cli
