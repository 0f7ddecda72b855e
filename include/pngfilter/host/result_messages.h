// Plain sentences for every result the filter can give a host. Each names
// the file, says what is wrong and lists the possible causes; the code itself
// is never shown alone.
#pragma once

#include <pngfilter/host/export.h>

#include <cstdint>
#include <string>

namespace pngfilter::host {

// VwStreamOpen results other than 0.
PNGFILTER_HOST_API std::string OpenFailureMessage(const std::string &file, int16_t result);
// VwStreamSection results other than 0; refusal says why request 19 failed.
PNGFILTER_HOST_API std::string SectionFailureMessage(const std::string &file, int16_t result,
                                                     const std::string &refusal);
// The read calls ran out before the last row.
PNGFILTER_HOST_API std::string CallLimitMessage(const std::string &file, uint32_t readCalls,
                                                uint32_t row, uint32_t height);
// A row could not be read; why is empty when nothing more is known.
PNGFILTER_HOST_API std::string DataEndsMessage(const std::string &file, uint32_t row,
                                               uint32_t height, const std::string &why);
// The chunk walk found no IDAT chunk.
PNGFILTER_HOST_API std::string NoImageDataMessage(const std::string &file);
// The module broke the interface.
PNGFILTER_HOST_API std::string ModuleFaultMessage(const std::string &file,
                                                  const std::string &fault);

}  // namespace pngfilter::host
