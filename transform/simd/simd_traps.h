/*
 * Test-only builds of the SIMD kernels (GL_SIMD_TRAPS): each known way of
 * losing exactness can be switched on, to show that the tests see it, and
 * the elements recomputed by the exact implementation are counted.
 *
 * The trap builds export their kernels under their own prefixes:
 *   gl_sse2_traps_*, gl_avx2_traps_*   the traps below, chosen at run time
 *   gl_avx2_contract_*                 built with FMA contraction on
 */
#ifndef GL_SIMD_TRAPS_H
#define GL_SIMD_TRAPS_H

#include "transform/gl_transform.h"

#ifdef __cplusplus
extern "C" {
#endif

enum gl_simd_trap {
    GL_SIMD_TRAP_NO_BOUND = 1u << 0,       /* 64 bits: accept the double result unchecked */
    GL_SIMD_TRAP_FTZ = 1u << 1,            /* flush-to-zero and denormals-are-zero left on */
    GL_SIMD_TRAP_NO_NAN_CHECK = 1u << 2,   /* NaN lanes kept instead of recomputed */
    GL_SIMD_TRAP_NO_RANGE_FLAGS = 1u << 3, /* 24 bits: overflow/underflow flags ignored */
    GL_SIMD_TRAP_REREAD_SOURCE = 1u << 4   /* recomputation reads x, y back from the source */
};

/* The traps switched on, read once per call; 0 in normal use. */
extern unsigned gl_simd_traps;
/* Elements given to the exact implementation since the last reset. */
extern unsigned long long gl_simd_fallback_points;

/* GL_IF_VECTOR(folder, text...): the text for an implementation of
 * GL_FOR_EACH_IMPLEMENTATION whose folder is simd, nothing for the others. */
#define GL_IF_VECTOR(folder, ...)   GL_IF_VECTOR_##folder(__VA_ARGS__)
#define GL_IF_VECTOR_simd(...)      __VA_ARGS__
#define GL_IF_VECTOR_x86(...)
#define GL_IF_VECTOR_portable(...)

/* The trap build of each vector implementation, and the contracting one. */
#define GL_SIMD_DECLARE_TRAPS_(arg, ID, name, prefix, folder, ...) \
    GL_IF_VECTOR(folder, GL_DECLARE_KERNELS(prefix##_traps)                   \
                             GL_DECLARE_FAMILY_KERNELS(prefix##_traps, 3)     \
                             GL_DECLARE_FAMILY_KERNELS(prefix##_traps, 4))
GL_FOR_EACH_IMPLEMENTATION(GL_SIMD_DECLARE_TRAPS_, ~)
GL_DECLARE_KERNELS(avx2_contract)
GL_DECLARE_FAMILY_KERNELS(avx2_contract, 3)
GL_DECLARE_FAMILY_KERNELS(avx2_contract, 4)
#undef GL_SIMD_DECLARE_TRAPS_

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GL_SIMD_TRAPS_H */
