// Compiles a stretch of a file for one instruction set: GCC by its target
// pragmas, clang (the fuzz build) by a target attribute on every function.
// The rest of the module stays at the baseline, so it still runs where the
// processor lacks the set (callers ask the dispatch first).
#pragma once

#define PNGFILTER_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define PNGFILTER_TARGET_BEGIN(isa) \
    PNGFILTER_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define PNGFILTER_TARGET_END PNGFILTER_PRAGMA(clang attribute pop)
#else
#define PNGFILTER_TARGET_BEGIN(isa) \
    PNGFILTER_PRAGMA(GCC push_options) PNGFILTER_PRAGMA(GCC target(isa))
#define PNGFILTER_TARGET_END PNGFILTER_PRAGMA(GCC pop_options)
#endif
