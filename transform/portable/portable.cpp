// The kernels' contract in portable C++. Each function here is the twin of
// the x86 kernel of the same category: same header update, same walk, same
// grouping of products and sums in long double, one conversion to float at
// each store. Copied values move as 32-bit patterns and never become floats.
#include "transform/gl_transform.h"

#include <cstdint>
#include <cstring>

namespace {

using wide = long double;

// The header update every kernel makes, an empty source included.
template <unsigned Components>
inline void update_header(gl_point_array *dst, uint32_t count) {
    dst->flags |= (1u << Components) - 1u;
    dst->count = count;
    dst->components = Components;
}

// The frame: header update, then, for a source with elements, one call of
// `setup()` for the per-call values and one call of the body it returns,
// `body(src_element, dst_element)`, per element. The source fields are read
// before the destination header is written, so one record may serve as both.
template <unsigned Components, class Setup>
inline void walk_with(gl_point_array *dst, const gl_point_array *src, Setup setup) {
    const uint32_t count = src->count;
    const char *s = reinterpret_cast<const char *>(src->elements);
    const int32_t stride = src->stride;
    update_header<Components>(dst, count);
    if (count == 0) return;
    auto body = setup();
    float *d = dst->elements;
    float *const end = d + 4 * static_cast<size_t>(count);
    for (; d != end; d += 4, s += stride) body(reinterpret_cast<const float *>(s), d);
}

template <unsigned Components, class Body>
inline void walk(gl_point_array *dst, const gl_point_array *src, Body body) {
    walk_with<Components>(dst, src, [&body] { return body; });
}

// A product of two floats, kept in long double. Converted straight to float,
// the compiler may shorten it to a float multiplication, which on SSE
// targets rounds by the SSE control register instead of the x87 one.
inline wide held(wide v) {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    __asm__("" : "+t"(v));
#else
    volatile wide w = v;
    v = w;
#endif
    return v;
}

// (x * a + y * b) + t, rounded to float once.
inline float row(wide x, wide y, float a, float b, float t) {
    const wide p = x * a;
    const wide q = y * b;
    return static_cast<float>((p + q) + t);
}

// x * a + t, rounded to float once.
inline float scaled(wide x, float a, float t) { return static_cast<float>(x * a + t); }

inline uint32_t word(const float *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
inline void put(float *p, uint32_t w) { std::memcpy(p, &w, 4); }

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

extern "C" void gl_portable_transform_points2_perspective_raw(gl_point_array *dst, const float *m,
                                                              const gl_point_array *src) {
    walk_with<4>(dst, src, [m] {
        const uint32_t z = word(&m[14]);  // once per call, as a pattern
        return [m, z](const float *s, float *d) {
            const wide x = s[0], y = s[1];
            d[0] = static_cast<float>(held(x * m[0]));
            d[1] = static_cast<float>(held(y * m[5]));
            put(&d[2], z);
            put(&d[3], 0);
        };
    });
}

extern "C" void gl_portable_transform_points2_3d_raw(gl_point_array *dst, const float *m,
                                                     const gl_point_array *src) {
    walk<3>(dst, src, [m](const float *s, float *d) {
        const wide x = s[0], y = s[1];
        d[0] = row(x, y, m[0], m[4], m[12]);
        d[1] = row(x, y, m[1], m[5], m[13]);
        d[2] = row(x, y, m[2], m[6], m[14]);
    });
}

extern "C" void gl_portable_transform_points2_3d_no_rot_raw(gl_point_array *dst, const float *m,
                                                            const gl_point_array *src) {
    walk_with<3>(dst, src, [m] {
        const uint32_t z = word(&m[14]);
        return [m, z](const float *s, float *d) {
            const wide x = s[0], y = s[1];
            d[0] = scaled(x, m[0], m[12]);
            d[1] = scaled(y, m[5], m[13]);
            put(&d[2], z);
        };
    });
}

extern "C" void gl_portable_transform_points2_2d_raw(gl_point_array *dst, const float *m,
                                                     const gl_point_array *src) {
    walk<2>(dst, src, [m](const float *s, float *d) {
        const wide x = s[0], y = s[1];
        d[0] = row(x, y, m[0], m[4], m[12]);
        d[1] = row(x, y, m[1], m[5], m[13]);
    });
}

extern "C" void gl_portable_transform_points2_2d_no_rot_raw(gl_point_array *dst, const float *m,
                                                            const gl_point_array *src) {
    walk<2>(dst, src, [m](const float *s, float *d) {
        const wide x = s[0], y = s[1];
        d[0] = scaled(x, m[0], m[12]);
        d[1] = scaled(y, m[5], m[13]);
    });
}

// Already in place when both arrays start at one address, whatever the
// source stride; the matrix is never read.
extern "C" void gl_portable_transform_points2_identity_raw(gl_point_array *dst, const float *,
                                                           const gl_point_array *src) {
    if (dst->elements == src->elements) {
        update_header<2>(dst, src->count);
        return;
    }
    walk<2>(dst, src, [](const float *s, float *d) {
        const uint32_t x = word(&s[0]), y = word(&s[1]);
        put(&d[0], x);
        put(&d[1], y);
    });
}
