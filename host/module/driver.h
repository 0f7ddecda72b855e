// The public header <pngfilter/host/decode.h>, under its name inside the host library.
#pragma once

#include <pngfilter/host/decode.h>

#include "inflate/inflate_stream.h"
#include "module/module_loader.h"
#include "module/output_collector.h"

namespace pngfilter::host {

// DecodeFile for a file the caller opened (to read its chunks too, or to read
// standard input once); messages name file.Name().
class FileStream;
DecodeResult DecodeFile(const Module &module, FileStream &file, const DecodeOptions &options = {});

// The calling sequence over any source's stream; messages name name. With
// instance, that filter instance (from VwAllocProc) decodes and is left for
// the next decode; without, one is made and freed.
class SourceStream;
DecodeResult DecodeStream(const Module &module, SourceStream &stream, const std::string &name,
                          const DecodeOptions &options, FilterProc *instance = nullptr);

}  // namespace pngfilter::host
