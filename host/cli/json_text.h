// JSON string literals that are valid whatever the bytes: a file name is a
// byte string on this system and need not be UTF-8. Valid UTF-8 is copied;
// each byte that is not part of a valid sequence becomes U+FFFD, the
// replacement character (written \ufffd), so the output stays valid JSON
// and the readable part of the name survives.
#pragma once

#include <string>

namespace pngfilter::cli {

std::string JsonString(const std::string &bytes);

}  // namespace pngfilter::cli
