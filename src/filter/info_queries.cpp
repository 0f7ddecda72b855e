// Information queries and save points (the decoded stream's tell and seek
// for them are in stream_doors.cpp).
#include <cstring>

#include "filter/stream_lifecycle.h"

namespace {

template <typename T>
void Put(void *out, T value) {
    std::memcpy(out, &value, sizeof value);
}

}  // namespace

extern "C" {

int16_t VwGetInfo(void *out, uint32_t id) {
    if (out == nullptr) return 0;
    switch (id & 0xFFFF) {
        case 1: Put<uint16_t>(out, sizeof(SavePoint)); return 1;
        case 2: Put<uint16_t>(out, sizeof(pngfilter::StreamState)); return 1;
        case 3: Put<uint16_t>(out, 10880); return 1;
        case 4: Put<uint16_t>(out, 400); return 1;
        case 5: Put<uint16_t>(out, 440); return 1;
        case 6: Put<uint16_t>(out, 1); return 1;
        case 7: Put<uint16_t>(out, PNGFILTER_INTERFACE_VERSION); return 1;
        case 8: std::memcpy(out, __DATE__, 12); return 1;  // "Mmm dd yyyy"
        case 9: std::memcpy(out, __TIME__, 9); return 1;   // "hh:mm:ss"
        case 10: Put<uint16_t>(out, 0); return 1;
        case 11: Put<uint16_t>(out, 0); return 1;
        case 12: Put<uint32_t>(out, 0x12345678); return 1;
        case 13: Put<uint32_t>(out, 0); return 1;
        default: return 0;
    }
}

void VwGetData(void *save, FilterProc *proc) {
    if (save == nullptr || proc == nullptr) return;
    std::memcpy(save, &proc->state, sizeof(SavePoint));
}

// Not while a call of the instance runs: its rows would change under it.
void VwSetData(const void *save, FilterProc *proc) {
    if (save == nullptr || proc == nullptr) return;
    if (Admit(proc, pngfilter::Door::kSetData) != pngfilter::Admission::kRun) return;
    std::memcpy(&proc->state, save, sizeof(SavePoint));
}

}  // extern "C"
