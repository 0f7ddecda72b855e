// cpp_host: a host written with the installed host library.
//
//     cpp_host FILE.png [MODULE.so]
//
// Decodes the file with the module (by default the installed one), renders
// every row as a viewer would, and prints the size, pixel kind, the number of
// rows and an Adler-32 of the delivered colour rows, in the words of
// examples/minimal_host.c, then the rendered format and the versions of the
// host library it runs with and of the headers it was built with.
#include <pngfilter/host.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace host = pngfilter::host;

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: cpp_host FILE.png [MODULE.so]\n");
        return 2;
    }
    const std::string file = argv[1];
    const std::string modulePath = argc == 3 ? argv[2] : PNGFILTER_INSTALLED_MODULE;
    try {
        host::Module module(modulePath);
        std::unique_ptr<host::Renderer> renderer;
        std::vector<uint8_t> rendered;
        uLong checksum = 0;  // as minimal_host: zlib's adler32 from 0
        host::DecodeOptions options;
        options.onHeader = [&](const host::FilterImageInfo &info) {
            renderer = std::make_unique<host::Renderer>(info);
            rendered.resize(renderer->RowBytes());
        };
        options.onRow = [&](const host::DeliveredRow &row) {
            checksum = adler32(checksum, row.colour, static_cast<uInt>(row.colourBytes));
            renderer->Render(row, rendered.data());
            return true;
        };
        host::DecodeResult result = host::DecodeFile(module, file, options);
        if (!result.Ok()) {
            std::fprintf(stderr, "cpp_host: %s\n", result.message.c_str());
            return 1;
        }
        static const char *const kFormats[] = {"", "grey", "", "RGB", "RGBA"};
        std::printf("%s: %u x %u, kind %u, %u bits per pixel, %u rows, checksum %08lx\n",
                    file.c_str(), result.info.Width(), result.info.Height(), result.info.Kind(),
                    result.info.BitsPerPixel(), result.rowsDelivered, checksum);
        std::printf("rendered as %s, %zu bytes a row\n",
                    kFormats[host::Channels(renderer->Format())], renderer->RowBytes());
        std::printf("host library %s, headers %s\n", host::HostLibraryVersion(),
                    PNGFILTER_HOST_VERSION);
    } catch (const host::HostError &error) {
        std::fprintf(stderr, "cpp_host: %s\n", error.what());
        return 1;
    }
    return 0;
}
