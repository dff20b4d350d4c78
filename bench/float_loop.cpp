// The general transform as people write it when float is good enough: the
// arithmetic in float, compiled for the vector unit the build names
// (bench/CMakeLists.txt compiles this file once with SSE2 and once with AVX2
// as PLAIN_FLOAT_LOOP). Its bits are not the x87 unit's; it is measured so
// that the price of exactness can be read against it.
#include <cstdint>

#ifndef PLAIN_FLOAT_LOOP
#error "PLAIN_FLOAT_LOOP names the function this object defines"
#endif

extern "C" __attribute__((noinline)) void PLAIN_FLOAT_LOOP(float *out, const float *m,
                                                           const unsigned char *in, uint32_t n,
                                                           int32_t stride) {
    const float m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5], m6 = m[6],
                m7 = m[7], m12 = m[12], m13 = m[13], m14 = m[14], m15 = m[15];
    for (uint32_t i = 0; i < n; ++i, in += stride, out += 4) {
        const float *p = reinterpret_cast<const float *>(in);
        const float x = p[0], y = p[1];
        out[0] = x * m0 + y * m4 + m12;
        out[1] = x * m1 + y * m5 + m13;
        out[2] = x * m2 + y * m6 + m14;
        out[3] = x * m3 + y * m7 + m15;
    }
}
