// The category traits of GL_FOR_EACH_CATEGORY_TRAITS (gl_transform.h) as a
// table for the library's C++ code; not installed.
#pragma once

#include <cstdint>

#include "transform/gl_transform.h"

namespace gl {

struct CategoryTraits {
    unsigned components;  // floats written per element
    int form;             // GL_FORM_*
    uint16_t reads;       // bit i: m[i] is read
    uint16_t zero;        // bit i: m[i] is +0.0 or -0.0
    uint16_t one;         // bit i: m[i] is 1.0f
};

#define GL_CATEGORY_TRAITS_ROW_(arg, tag, TAG, n, form, reads, zero, one) {n, form, reads, zero, one},
inline constexpr CategoryTraits kCategoryTraits[] = {
    GL_FOR_EACH_CATEGORY_TRAITS(GL_CATEGORY_TRAITS_ROW_, ~)};
#undef GL_CATEGORY_TRAITS_ROW_
static_assert(sizeof kCategoryTraits / sizeof *kCategoryTraits == GL_MATRIX_CATEGORY_COUNT);

constexpr const CategoryTraits &traits(gl_matrix_category c) { return kCategoryTraits[c]; }

// A kernel has no reason to read an element its condition fixes, and a
// condition never asks one element to be both 0 and 1.
constexpr bool consistent() {
    for (const CategoryTraits &t : kCategoryTraits)
        if ((t.reads & (t.zero | t.one)) != 0 || (t.zero & t.one) != 0 || t.components < 2 ||
            t.components > 4)
            return false;
    return true;
}
static_assert(consistent(), "a category reads an element it fixes, or fixes one twice");

} // namespace gl
