// The decoder each thread keeps for the one-call decodes (C and C++), so
// that its filter instance and buffers serve every call on that thread.
#pragma once

#include <string>

#include "c_interface/decoder.h"

namespace pngfilter::host {

// The calling thread's decoder, or null with why (no module, no memory).
pngfilter_decoder *ThreadDecoder(std::string &why);

}  // namespace pngfilter::host
