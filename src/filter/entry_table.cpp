// The routine table the host asks for once, the instance block, the user
// values, VwLocalUp/VwLocalDown and the no-op routine.
#include <cstring>

#include "filter/stream_lifecycle.h"

using pngfilter::AllocBlock;
using pngfilter::BlockHandle;

namespace {

// All entries of the table share one pointer type, so each routine's real signature is lost here;
// a caller must cast the entry back to that signature before calling it.
template <typename Fn>
GenericRoutine AsGeneric(Fn fn) {
    return reinterpret_cast<GenericRoutine>(fn);
}

}  // namespace

extern "C" {

void VwDoSpecial(void) {}
// The no-op's other export names.
void VwGetSectionData(void) __attribute__((alias("VwDoSpecial")));
void VwSetSectionData(void) __attribute__((alias("VwDoSpecial")));
void VwStreamReadRecord(void) __attribute__((alias("VwDoSpecial")));

// Fills the caller's table in place and returns the same pointer, null included. Slot 17 is
// written for every version, so the table needs at least 18 entries.
GenericRoutine *VwGetRtns(GenericRoutine *table, uint16_t hostVersion) {
    if (table == nullptr) return table;
    table[RTN_STREAM_OPEN] = AsGeneric(&VwStreamOpen);
    table[RTN_STREAM_SECTION] = AsGeneric(&VwStreamSection);
    table[RTN_STREAM_READ] = AsGeneric(&VwStreamRead);
    table[RTN_STREAM_TELL] = AsGeneric(&VwStreamTell);
    table[RTN_STREAM_SEEK] = AsGeneric(&VwStreamSeek);
    table[RTN_GET_INFO] = AsGeneric(&VwGetInfo);
    table[RTN_GET_DATA] = AsGeneric(&VwGetData);
    table[RTN_SET_DATA] = AsGeneric(&VwSetData);
    table[RTN_LOCAL_UP] = AsGeneric(&VwLocalUp);
    table[RTN_LOCAL_DOWN] = AsGeneric(&VwLocalDown);
    table[RTN_ALLOC_PROC] = AsGeneric(&VwAllocProc);
    table[RTN_FREE_PROC] = AsGeneric(&VwFreeProc);
    table[RTN_SET_USER] = AsGeneric(&VwSetUser);
    table[RTN_SET_SO_RTN] = AsGeneric(&VwSetSoRtn);
    table[RTN_STREAM_CLOSE] = AsGeneric(&VwStreamClose);
    table[15] = nullptr;
    table[16] = nullptr;
    table[17] = &VwDoSpecial;
    // The higher slots depend on the version the host reports: 0x12 stops at slot 17, 0x15 also
    // gets slot 18, and 0x16 gets 19 to 21 as well.
    if (hostVersion >= 0x13) table[18] = &VwDoSpecial;
    if (hostVersion >= 0x16) {
        table[19] = nullptr;
        table[20] = nullptr;
        table[21] = nullptr;
    }
    return table;
}

// The block stays locked from here until VwFreeProc, and its zero fill leaves the outRtns slots
// null until VwLocalUp runs.
FilterProc *VwAllocProc(void) {
    const BlockHandle handle =
        AllocBlock(pngfilter::kBlockFixed | pngfilter::kBlockZeroFill, sizeof(FilterProc));
    if (handle == 0) return nullptr;
    auto *proc = static_cast<FilterProc *>(pngfilter::LockBlock(handle));
    proc->selfHandle = handle;
    return proc;
}

// Not while a call of the instance runs: the block is in use.
void VwFreeProc(FilterProc *proc) {
    if (proc == nullptr || proc->selfHandle == 0) return;
    if (Admit(proc, pngfilter::Door::kFreeProc) != pngfilter::Admission::kRun) return;
    // Copied out first, because proc lies inside the block being released.
    const BlockHandle handle = proc->selfHandle;
    pngfilter::UnlockBlock(handle);
    pngfilter::FreeBlock(handle);
}

void VwSetUser(uintptr_t user1, uintptr_t user2, FilterProc *proc) {
    if (proc == nullptr) return;
    proc->user1 = user1;
    proc->user2 = user2;
}

// Stores the value even when proc is null. Every out slot is reset to the no-op, so routines must
// be installed after this call or they are lost.
void VwLocalUp(uint32_t value, uint32_t *location, FilterProc *proc) {
    if (location != nullptr) *location = value;
    if (proc == nullptr) return;
    for (GenericRoutine &slot : proc->outRtns) slot = &VwDoSpecial;
}

void VwLocalDown(uint32_t value, uint32_t *location) {
    if (location != nullptr) *location = value;
}

}  // extern "C"
