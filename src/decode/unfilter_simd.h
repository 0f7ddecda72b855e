// The instruction-set variants of the filter reversals (SSE2, SSE4.1, AVX2)
// for whole-byte pixels of 1, 2, 3, 4, 6 and 8 bytes. Same contract as the
// plain routines in unfilter.h, which they must match byte for byte; prior
// is not null. Run a variant only where its Available() answers true
// (always false on processors other than x86); unfilter_dispatch.h chooses.
#pragma once

#include <cstdint>

namespace pngfilter {

struct SimdRows {
    void (*sub)(uint8_t *row, uint32_t len, uint32_t d);
    void (*average)(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d);
    void (*paeth)(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d);
};

extern const SimdRows kSse2Rows;
extern const SimdRows kSse41Rows;
extern const SimdRows kAvx2Rows;

bool Sse2Available();
bool Sse41Available();
bool Avx2Available();

// Up has no dependency on the left pixel: 16 bytes at a time, with SSE2.
void UnfilterUpSse2(uint8_t *row, const uint8_t *prior, uint32_t len);

}  // namespace pngfilter
