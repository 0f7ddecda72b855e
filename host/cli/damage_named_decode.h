// A decode whose failure on a damaged file names the damage. Where the filter
// can only say that the file is no PNG, that a chunk before the image data
// cannot be passed over or that no image data came, the checker's walk over
// the file names its first problem instead (an empty file, a text file, the
// chunk whose length runs past the end), as check does.
#pragma once

#include <string>

#include "module/driver.h"
#include "module/file_stream.h"

namespace pngfilter::cli {

host::DecodeResult DecodeNamingDamage(const host::Module &module, host::FileStream &file,
                                      const host::DecodeOptions &options);
host::DecodeResult DecodeNamingDamage(const host::Module &module, const std::string &path,
                                      const host::DecodeOptions &options);

}  // namespace pngfilter::cli
