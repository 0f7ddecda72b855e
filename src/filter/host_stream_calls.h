// Calls into the host's stream objects, through their routine slots.
#pragma once

#include <cstdint>

#include "pngfilter/host_interface.h"

namespace pngfilter {

// Reads up to count bytes. *got is never above count, whatever the host says.
int32_t StreamRead(HostStream *stream, void *buffer, int32_t count, uint32_t *got);
int32_t StreamSeek(HostStream *stream, uint16_t origin, int32_t offset);
int32_t StreamTell(HostStream *stream, uint32_t *position);
int32_t StreamClose(HostStream *stream);
int32_t StreamRequest(HostStream *stream, HostStream **result, uint32_t code, void *block);

}  // namespace pngfilter

namespace pngfilter {
// The stream's position as its tell reports it; 0 when the tell writes none.
uint32_t GetStreamPosition(HostStream *stream);
}  // namespace pngfilter
