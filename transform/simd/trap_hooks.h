// The test-only builds' hooks (GL_SIMD_TRAPS, see simd_traps.h): whether a
// planted fault is on, and the count of elements given to the exact
// implementation. In the shipped builds every hook is a constant the
// compiler removes.
#pragma once

#ifdef GL_SIMD_TRAPS
#include "transform/simd/simd_traps.h"
namespace {
unsigned traps;  // this call's copy of gl_simd_traps
}  // namespace
#define GL_LOAD_TRAPS()       (traps = gl_simd_traps)
#define GL_TRAP(t)            (traps & (t))
#define GL_COUNT_FALLBACKS(n) (gl_simd_fallback_points += (n))
#else
#define GL_LOAD_TRAPS()       ((void)0)
#define GL_TRAP(t)            0u
#define GL_COUNT_FALLBACKS(n) ((void)0)
#endif
