// DecodeFile's siblings: the calling sequence over memory, a descriptor or the
// caller's callback.
#include <memory>

#include "module/callback_source.h"
#include "module/descriptor_source.h"
#include "module/driver.h"
#include "module/file_stream.h"
#include "module/host_error.h"
#include "module/memory_source.h"
#include "module/source_stream.h"

namespace pngfilter::host {
namespace {

// The common path of the three entry points. The source is only borrowed and has to live until
// this returns.
DecodeResult Over(const Module &module, ByteSource &source, const std::string &name,
                  const DecodeOptions &options) {
    SourceStream stream(source);
    DecodeResult result = DecodeStream(module, stream, name, options);
    // A source that failed on its own explains the failure better than what
    // the filter made of it.
    if (!result.Ok() && !source.Problem().empty()) {
        // Only the message is replaced; the other fields of the result stay as DecodeStream left
        // them.
        result.message = source.Problem();
    }
    return result;
}

// For input turned down before decoding starts: no stream is made and the module is not called.
DecodeResult Refused(const std::string &message) {
    DecodeResult result;
    result.message = message;
    return result;
}

std::string TooLarge(const std::string &name) {
    return name +
           ": is larger than 2 GiB - 1 bytes, which the filter cannot address; PNG files of "
           "that size are not supported";
}

}  // namespace

DecodeResult DecodeMemory(const Module &module, const void *png, size_t size,
                          const DecodeOptions &options) {
    const std::string name = "the PNG image in memory";
    static const uint8_t kNothing = 0;
    // Tested before MemorySource is built, because that class reports its size as a signed 64-bit
    // number.
    if (size > static_cast<uint64_t>(DescriptorSource::kMaxFileSize))
        return Refused(TooLarge(name));
    // A null pointer is read as an empty image, whatever size came with it: the source gets a
    // valid address and size 0, so a read at offset 0 returns 0 bytes.
    MemorySource source(png != nullptr ? static_cast<const uint8_t *>(png) : &kNothing,
                        png != nullptr ? size : 0);
    return Over(module, source, name, options);
}

DecodeResult DecodeDescriptor(const Module &module, int fd, const DecodeOptions &options) {
    const std::string name = "descriptor " + std::to_string(fd);
    std::unique_ptr<DescriptorSource> source;
    try {
        source = DescriptorSource::Open(fd, false, name, FileStream::kMaxUnseekableBytes);
    } catch (const HostError &error) {
        // A HostError from opening becomes a failed result; other exceptions pass on to the
        // caller.
        return Refused(error.what());
    }
    return Over(module, *source, name, options);
}

DecodeResult DecodeCallback(const Module &module, const ReadAtCallback &read, uint64_t size,
                            const DecodeOptions &options) {
    const std::string name = "the PNG image of the read callback";
    // The marker for an unknown size is tested first, so it is not mistaken for a size over the
    // limit. It is translated below into the marker that ByteSource uses.
    if (size != kUnknownSize && size > static_cast<uint64_t>(DescriptorSource::kMaxFileSize)) {
        return Refused(TooLarge(name));
    }
    CallbackSource source(
        read, size == kUnknownSize ? ByteSource::kSizeUnknown : static_cast<int64_t>(size), name);
    return Over(module, source, name, options);
}

}  // namespace pngfilter::host
