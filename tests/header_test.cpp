/*
 * Compares gl_point_array's C++ layout with the figures two C-linkage functions return.
 */
#include <gtest/gtest.h>

#include "transform/gl_transform.h"

// Unmangled names let a C unit define these.
extern "C" size_t gl_c_offset_of_flags(void);
extern "C" size_t gl_c_size_of_point_array(void);

TEST(Header, CAndCxxAgreeOnTheRecordLayout) {
    EXPECT_EQ(gl_c_offset_of_flags(), offsetof(gl_point_array, flags));
    EXPECT_EQ(gl_c_size_of_point_array(), sizeof(gl_point_array));
}

