/*
 * Builds the messages a user sees when an image cannot be opened or decoded, each starting with
 * the name of the file. The functions keep no state and only put text together from their
 * arguments. Opening and section reading have separate switches because the same result code means
 * different things in the two calls. The remaining functions cover endings that carry no result
 * code: the limit on read calls, data that ends early, a file without image data, and a module
 * that breaks the interface.
 */
#include "module/result_messages.h"

#include "pngfilter/host_interface.h"

namespace pngfilter::host {
namespace {

// A host routine called back into the filter instance that called it.
std::string BusyMessage(const std::string &file, const char *call) {
    return file + ": cannot be read: " + call +
           " was called while another call of the same filter instance was running (a host "
           "routine called back into the filter); call it after that call has returned";
}

}  // namespace

// An unreadable result here means that the file does not start like a PNG; from VwStreamSection
// the same code means a damaged chunk further on.
std::string OpenFailureMessage(const std::string &file, int16_t result) {
    switch (result) {
        case PNGFILTER_RESULT_UNSUPPORTED:
            return file +
                   ": cannot be read: unsupported interface version, colour type or bit "
                   "depth (the IHDR chunk names a colour type or bit depth that PNG does "
                   "not define, or the filter module expects another host)";
        case PNGFILTER_RESULT_UNREADABLE:
            return file +
                   ": not a PNG image: the first chunk is not an IHDR chunk of 13 bytes "
                   "(the file is not a PNG file, or too short to be one)";
        case PNGFILTER_RESULT_BUSY: return BusyMessage(file, "VwStreamOpen");
        case PNGFILTER_RESULT_NO_MEMORY:
            return file + ": cannot be read: out of memory while opening the image";
        case PNGFILTER_RESULT_BAD_COMPRESSION:
            return file +
                   ": cannot be read: the IHDR chunk names a compression method other "
                   "than 0 (deflate), the only one PNG defines";
        // Also reached by codes that belong to another call, such as
        // PNGFILTER_RESULT_NO_DECODED_STREAM, so the number is printed to make them traceable.
        default:
            return file + ": cannot be read: the filter module gave the unknown result " +
                   std::to_string(result) +
                   " when opening it; the module may be from another release";
    }
}

// The refusal is used only when the decoded stream could not be opened, and is added in brackets
// if it is not empty; for other results it is ignored.
std::string SectionFailureMessage(const std::string &file, int16_t result,
                                  const std::string &refusal) {
    switch (result) {
        case PNGFILTER_RESULT_UNREADABLE:
            return file +
                   ": damaged PNG file: a chunk before the image data cannot be read or "
                   "passed over (a chunk header is cut short, or a chunk's length points "
                   "beyond what the file can hold)";
        case PNGFILTER_RESULT_BUSY: return BusyMessage(file, "VwStreamSection");
        case PNGFILTER_RESULT_NO_DECODED_STREAM:
            return file +
                   ": cannot decompress the image data: the decoded stream could not be "
                   "opened" +
                   (refusal.empty() ? std::string() : " (" + refusal + ")");
        case PNGFILTER_RESULT_NO_MEMORY:
            return file +
                   ": cannot be read: the image is too large for this interface (its "
                   "rows or its decompressed data exceed 4 GiB) or memory for its rows "
                   "cannot be had";
        default:
            return file + ": cannot be read: the filter module gave the unknown result " +
                   std::to_string(result) +
                   " while reading the chunks; the module may be from another release";
    }
}

std::string CallLimitMessage(const std::string &file, uint32_t readCalls, uint32_t row,
                             uint32_t height) {
    // Rounds up, so that 256 calls are enough for the whole height: 1000 rows need (1000 + 255) /
    // 256 = 4 per call, which takes 250 calls, while 256 rows need only 1.
    uint32_t needed = (height + 255) / 256;
    return file + ": stopped after " + std::to_string(readCalls) + " read calls at row " +
           std::to_string(row) + " of " + std::to_string(height) +
           ": the filter delivers an image in at most 256 read calls; ask for at least " +
           std::to_string(needed) + " rows per call (--rows-per-call " + std::to_string(needed) +
           ")";
}

// A known reason replaces the general explanation; with an empty one the message says that the
// decompressed data is too short.
std::string DataEndsMessage(const std::string &file, uint32_t row, uint32_t height,
                            const std::string &why) {
    return file + ": image data ends at row " + std::to_string(row) + " of " +
           std::to_string(height) +
           (why.empty() ? ": the decompressed image data is shorter than the image" : ": " + why);
}

std::string NoImageDataMessage(const std::string &file) {
    return file +
           ": the file holds no image data: no IDAT chunk comes before the IEND chunk "
           "or the end of the file";
}

// The fault text must continue the words "it ", so it starts with a verb in the past tense, as in
// "delivered a row before the image header".
std::string ModuleFaultMessage(const std::string &file, const std::string &fault) {
    return file + ": the filter module broke the host interface: it " + fault +
           "; use a module from the same release as this host";
}

}  // namespace pngfilter::host
