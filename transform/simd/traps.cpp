// The switches and the counter of the test-only SIMD builds.
#include "transform/simd/simd_traps.h"

unsigned gl_simd_traps = 0;
unsigned long long gl_simd_fallback_points = 0;
