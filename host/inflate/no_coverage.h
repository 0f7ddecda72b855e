// Hot loops whose branches follow the data, not paths, are left out of the
// fuzzing build's coverage callbacks: they made them several times slower,
// past the fuzzing's time limit.
#pragma once

#if defined(__clang__)
#define PNGFILTER_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define PNGFILTER_NO_COVERAGE
#endif
