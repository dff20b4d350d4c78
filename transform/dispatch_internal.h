// The dispatcher's test hooks and processor features; not installed.
#pragma once

#include "transform/gl_dispatch.h"

enum : unsigned {
    GL_CPU_SSE2 = 1u << 0,
    GL_CPU_AVX2 = 1u << 1,  // and FMA, with the OS saving YMM state
};

// Features read from the processor (CPUID and XGETBV), as narrowed by the
// last configuration.
unsigned gl_dispatch_cpu_features(void);

// Configures the dispatcher again, as if GL_TRANSFORM_IMPL were `pin` (NULL
// for unset) and the processor had only the features in `cpu_feature_mask`.
// For tests: not safe while other threads dispatch.
void gl_dispatch_configure_for_tests(const char *pin, unsigned cpu_feature_mask);

// Makes the next dispatch set up again, as the first one in the process does,
// and has every set-up from then on call `pause` (NULL: none) after reading
// the processor and the environment and before writing the table: a test
// can raise a signal there whose handler dispatches. Tests only.
void gl_dispatch_unpublish_for_tests(void (*pause)(void));
