// Whether a file is a valid PNG image: the signature, every chunk's framing
// and CRC, the chunks' order and counts, their contents where PNG defines
// them, the image data (zlib stream, rows, filter types), and finally
// whether the filter module decodes the image whole. The module checks none
// of this itself by design; this is the host's work.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "check/png_problem.h"
#include "module/driver.h"
#include "module/module_loader.h"

namespace pngfilter::host {

struct PngStructure {
    std::optional<PngProblem> problem;  // the first one in file order
    uint64_t firstIdatOffset = 0;       // where the image data start (when there is no problem)
    uint32_t paletteEntries = 0;        // the PLTE chunk's
};

// Reads the file from its current position to its end.
PngStructure CheckPngStructure(std::FILE *file);
// Reads the file from its start without moving the filter's position in it;
// an input held in memory is read on as far as needed. With readError set
// when a read failed (errno's value, or EIO).
class FileStream;
PngStructure CheckPngStructure(FileStream &file, int *readError);

// The whole check of the file at path ("-": standard input; pipes and other
// inputs that cannot seek are held in memory as they arrive); the problem
// names the chunk and its offset. "cannot be read: REASON" when the file
// cannot be read. The decode takes options' rows per call and inflater.
std::optional<std::string> CheckPngFile(const Module &module, const std::string &path,
                                        const DecodeOptions &options = {});

}  // namespace pngfilter::host
