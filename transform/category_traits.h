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

#define GL_CATEGORY_TRAITS_ROW_(arg, tag, TAG, n, form, reads, zero, one, ...) \
    {n, form, reads, zero, one},
inline constexpr CategoryTraits kCategoryTraits[] = {
    GL_FOR_EACH_CATEGORY_TRAITS(GL_CATEGORY_TRAITS_ROW_, ~)};
#undef GL_CATEGORY_TRAITS_ROW_
static_assert(sizeof kCategoryTraits / sizeof *kCategoryTraits == GL_MATRIX_CATEGORY_COUNT);

constexpr const CategoryTraits &traits(gl_matrix_category c) { return kCategoryTraits[c]; }

// One family's facts for a category: the points2, points3 or points4
// kernels of every implementation.
struct FamilyTraits {
    unsigned family;      // source floats read per element: 2, 3 or 4
    unsigned components;  // floats written per element
    uint16_t reads;       // bit i: m[i] is read
    uint16_t zero;        // bit i: m[i] is +0.0 or -0.0
    uint16_t one;         // bit i: m[i] is 1.0f
};

#define GL_FAMILY34_ROW_(arg, tag, TAG, n, form, reads, zero, one, reads34, zero34, one34) \
    {n, reads34, zero34, one34},
struct Family34Row_ {
    unsigned components;
    uint16_t reads, zero, one;
};
inline constexpr Family34Row_ kFamily34Rows_[] = {GL_FOR_EACH_CATEGORY_TRAITS(GL_FAMILY34_ROW_, ~)};
#undef GL_FAMILY34_ROW_

// A points3 kernel writes at least x, y and z (z copied where no row
// replaces it), a points4 kernel all four.
constexpr FamilyTraits family_traits(unsigned family, gl_matrix_category c) {
    if (family == 2) {
        const CategoryTraits &t = kCategoryTraits[c];
        return {2, t.components, t.reads, t.zero, t.one};
    }
    const Family34Row_ &r = kFamily34Rows_[c];
    const unsigned n = family == 4 ? 4u : r.components > 3 ? r.components : 3u;
    return {family, n, r.reads, r.zero, r.one};
}

// The terms float i of a family's element sums, left to right: bit k for
// column k, the source's x, y, z times m[4k + i], then m[12 + i] times w,
// where w is 1 for a points2 or points3 element. A float below `components`
// with no terms is the source's float i copied as a pattern, or +0.0 where
// the family's elements have no float i.
constexpr unsigned terms(const FamilyTraits &t, unsigned i) {
    unsigned k = 0;
    for (unsigned col = 0; col < 4; ++col)
        if ((t.reads >> (4 * col + i)) & 1) k |= 1u << col;
    return k;
}

// A kernel has no reason to read an element its condition fixes, and a
// condition never asks one element to be both 0 and 1. Every family's rows
// are the same sums as the matrix product gives them, so a matrix element a
// family neither reads nor fixes cannot change its results: it must be one
// that multiplies a source float the family lacks (column 2 for points2).
constexpr bool consistent() {
    for (const CategoryTraits &t : kCategoryTraits)
        if ((t.reads & (t.zero | t.one)) != 0 || (t.zero & t.one) != 0 || t.components < 2 ||
            t.components > 4)
            return false;
    for (unsigned f = 2; f <= 4; ++f)
        for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
            const FamilyTraits t = family_traits(f, gl_matrix_category(c));
            const unsigned rows = (1u << t.components) - 1;  // floats written
            uint16_t needed = 0;                              // elements of written rows
            for (unsigned i = 0; i < 4; ++i)
                if ((rows >> i) & 1) needed |= uint16_t(0x1111u << i);
            if (f == 2) needed &= 0xF0FF;
            const uint16_t fixed = t.zero | t.one;
            if ((t.reads & fixed) != 0 || (t.zero & t.one) != 0 || (t.reads & ~needed) != 0 ||
                ((needed & ~(t.reads | fixed)) != 0 && f != 2))
                return false;
        }
    return true;
}
static_assert(consistent(), "a category reads an element it fixes, or fixes one twice");

// A narrower points2 condition stays narrower in the other families: they
// fix what points2 fixes and, at most, the third column besides.
constexpr bool families_extend() {
    for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
        const FamilyTraits a = family_traits(2, gl_matrix_category(c));
        const FamilyTraits b = family_traits(3, gl_matrix_category(c));
        if ((a.zero & ~b.zero) != 0 || (a.one & ~b.one) != 0 ||
            ((b.zero & ~a.zero) | (b.one & ~a.one)) & ~0x0F00)
            return false;
    }
    return true;
}
static_assert(families_extend(), "a points3/points4 condition drops a points2 condition");

} // namespace gl
