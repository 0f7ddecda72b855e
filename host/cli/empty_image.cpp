// An image of no pixels: PNG requires a width and a height of at least 1, so
// a file whose IHDR gives 0 is damaged, and nothing can show it.
#include <string>

#include "commands.h"

namespace pngfilter::cli {

std::string EmptyImageProblem(const std::string &name, const host::FilterImageInfo &info) {
    if (info.Width() != 0 && info.Height() != 0) {
        return "";
    }
    return name + ": damaged PNG file: its IHDR chunk gives a size of " +
           std::to_string(info.Width()) + " x " + std::to_string(info.Height()) +
           " pixels; PNG requires a width and a height of at least 1, so there is no image to "
           "show";
}

}  // namespace pngfilter::cli
