// Matrix categories and the choice of kernel.
#include "transform/gl_dispatch.h"

#include <cstring>

namespace {

// What each category fixes: bit i of `zero` asks m[i] to be +0 or -0, bit i
// of `one` asks it to be 1.0f. Each narrower category adds to a wider one.
struct Condition {
    const char *name;
    uint16_t zero;
    uint16_t one;
};

constexpr uint16_t bit(int i) { return static_cast<uint16_t>(1u << i); }
constexpr uint16_t k3dZero = bit(3) | bit(7);
constexpr uint16_t k3dNoRotZero = k3dZero | bit(1) | bit(2) | bit(4) | bit(6);
constexpr uint16_t k2dZero = k3dZero | bit(2) | bit(6) | bit(14);
constexpr uint16_t k2dNoRotZero = k2dZero | bit(1) | bit(4);
constexpr uint16_t kIdentityZero = k2dNoRotZero | bit(12) | bit(13);

constexpr Condition kConditions[GL_MATRIX_CATEGORY_COUNT] = {
    /* GL_MATRIX_GENERAL     */ {"general", 0, 0},
    /* GL_MATRIX_PERSPECTIVE */
    {"perspective",
     bit(1) | bit(2) | bit(3) | bit(4) | bit(6) | bit(7) | bit(12) | bit(13) | bit(15), 0},
    /* GL_MATRIX_3D          */ {"3d", k3dZero, bit(15)},
    /* GL_MATRIX_3D_NO_ROT   */ {"3d_no_rot", k3dNoRotZero, bit(15)},
    /* GL_MATRIX_2D          */ {"2d", k2dZero, bit(15)},
    /* GL_MATRIX_2D_NO_ROT   */ {"2d_no_rot", k2dNoRotZero, bit(15)},
    /* GL_MATRIX_IDENTITY    */ {"identity", kIdentityZero, bit(15) | bit(0) | bit(5)},
};

// Narrowest first; 2d and 3d_no_rot together are 2d_no_rot, so their order
// between each other does not matter.
constexpr gl_matrix_category kNarrowestFirst[] = {
    GL_MATRIX_IDENTITY, GL_MATRIX_2D_NO_ROT, GL_MATRIX_2D, GL_MATRIX_3D_NO_ROT,
    GL_MATRIX_3D,       GL_MATRIX_PERSPECTIVE};

bool valid(gl_matrix_category c) { return c >= GL_MATRIX_GENERAL && c < GL_MATRIX_CATEGORY_COUNT; }

// Comparisons on floats: -0.0 == 0 holds and a NaN compares unequal to all.
bool meets(const float m[16], const Condition &c, int *failing) {
    for (int i = 0; i < 16; ++i) {
        const bool ok = (c.zero & bit(i))  ? m[i] == 0.0f
                        : (c.one & bit(i)) ? m[i] == 1.0f
                                           : true;
        if (!ok) {
            if (failing) *failing = i;
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" {

const char *gl_matrix_category_name(gl_matrix_category c) {
    return valid(c) ? kConditions[c].name : nullptr;
}

int gl_matrix_category_from_name(const char *name, gl_matrix_category *out) {
    for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c)
        if (name && std::strcmp(name, kConditions[c].name) == 0) {
            if (out) *out = static_cast<gl_matrix_category>(c);
            return 1;
        }
    return 0;
}

int gl_matrix_meets(const float m[16], gl_matrix_category c, int *failing) {
    if (!valid(c)) {
        if (failing) *failing = -1;
        return 0;
    }
    return meets(m, kConditions[c], failing) ? 1 : 0;
}

int gl_matrix_fixed_value(gl_matrix_category c, int i, float *value) {
    if (!valid(c) || i < 0 || i > 15) return 0;
    const Condition &k = kConditions[c];
    if (!((k.zero | k.one) & bit(i))) return 0;
    if (value) *value = (k.one & bit(i)) ? 1.0f : 0.0f;
    return 1;
}

gl_matrix_category gl_classify_matrix(const float m[16]) {
    for (gl_matrix_category c : kNarrowestFirst)
        if (meets(m, kConditions[c], nullptr)) return c;
    return GL_MATRIX_GENERAL;
}

#if defined(__i386__) && !defined(GL_TRANSFORM_PORTABLE_ONLY)
#define GL_KERNEL(tag) gl_x86_transform_points2_##tag##_raw
#else
#define GL_KERNEL(tag) gl_portable_transform_points2_##tag##_raw
#endif

gl_transform_points2_fn *gl_transform_points2_kernel(gl_matrix_category c) {
    switch (c) {
    case GL_MATRIX_GENERAL: return GL_KERNEL(general);
    case GL_MATRIX_PERSPECTIVE: return GL_KERNEL(perspective);
    case GL_MATRIX_3D: return GL_KERNEL(3d);
    case GL_MATRIX_3D_NO_ROT: return GL_KERNEL(3d_no_rot);
    case GL_MATRIX_2D: return GL_KERNEL(2d);
    case GL_MATRIX_2D_NO_ROT: return GL_KERNEL(2d_no_rot);
    case GL_MATRIX_IDENTITY: return GL_KERNEL(identity);
    default: return nullptr;
    }
}

void gl_transform_points2_as(gl_matrix_category c, gl_point_array *dst, const float m[16],
                             const gl_point_array *src) {
    gl_transform_points2_fn *fn = gl_transform_points2_kernel(c);
    (fn ? fn : GL_KERNEL(general))(dst, m, src);
}

gl_matrix_category gl_transform_points2(gl_point_array *dst, const float m[16],
                                        const gl_point_array *src) {
    const gl_matrix_category c = gl_classify_matrix(m);
    gl_transform_points2_kernel(c)(dst, m, src);
    return c;
}

} // extern "C"
