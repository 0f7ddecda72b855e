#include "c_interface/thread_decoder.h"

#include <memory>
#include <new>

#include "c_interface/shared_module.h"

namespace pngfilter::host {
namespace {

// The module keeps records per thread that its VwFreeProc uses. One
// instance made and freed first makes them before the thread's decoder, so
// that they are destroyed after it when the thread ends.
bool PrepareModuleThreadState(std::string &why) {
    const Module *module = SharedModule(why);
    if (module == nullptr) {
        return false;
    }
    module->Calls().freeProc(module->Calls().allocProc());
    return true;
}

}  // namespace

pngfilter_decoder *ThreadDecoder(std::string &why) {
    thread_local bool prepared = false;
    if (!prepared && !(prepared = PrepareModuleThreadState(why))) {
        return nullptr;
    }
    thread_local std::unique_ptr<pngfilter_decoder> decoder;
    if (!decoder) {
        decoder.reset(new (std::nothrow) pngfilter_decoder());
        if (!decoder) why = "out of memory for a decoder";
    }
    return decoder.get();
}

}  // namespace pngfilter::host
