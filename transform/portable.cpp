// The kernels' contract in portable C++. Each function here is the twin of
// the x86 kernel of the same category: same header update, same walk, same
// grouping of products and sums in long double, one conversion to float at
// each store. Copied values move as 32-bit patterns and never become floats.
#include "transform/gl_transform.h"

#include <cstdint>
#include <cstring>

namespace {

using wide = long double;

// The frame: header update, then one call of `body(src_element, dst_element)`
// per element. The source fields are read before the destination header is
// written, so one record may serve as both.
template <unsigned Components, class Body>
inline void walk(gl_point_array *dst, const gl_point_array *src, Body body) {
    const uint32_t count = src->count;
    const char *s = reinterpret_cast<const char *>(src->elements);
    const int32_t stride = src->stride;
    dst->flags |= (1u << Components) - 1u;
    dst->count = count;
    dst->components = Components;
    if (count == 0) return;
    float *d = dst->elements;
    float *const end = d + 4 * static_cast<size_t>(count);
    for (; d != end; d += 4, s += stride) body(reinterpret_cast<const float *>(s), d);
}

// (x * a + y * b) + t, rounded to float once.
inline float row(wide x, wide y, float a, float b, float t) {
    const wide p = x * a;
    const wide q = y * b;
    return static_cast<float>((p + q) + t);
}

} // namespace

extern "C" void gl_portable_transform_points2_general_raw(gl_point_array *dst, const float *m,
                                                          const gl_point_array *src) {
    walk<4>(dst, src, [m](const float *s, float *d) {
        const wide x = s[0], y = s[1];
        d[0] = row(x, y, m[0], m[4], m[12]);
        d[1] = row(x, y, m[1], m[5], m[13]);
        d[2] = row(x, y, m[2], m[6], m[14]);
        d[3] = row(x, y, m[3], m[7], m[15]);
    });
}
