#include <gtest/gtest.h>

#include "transform/gl_transform.h"

extern "C" size_t gl_c_offset_of_flags(void);
extern "C" size_t gl_c_size_of_point_array(void);

TEST(Header, CAndCxxAgreeOnTheRecordLayout) {
    EXPECT_EQ(gl_c_offset_of_flags(), offsetof(gl_point_array, flags));
    EXPECT_EQ(gl_c_size_of_point_array(), sizeof(gl_point_array));
}

TEST(Header, MatrixIsColumnMajor) {
    EXPECT_EQ(GL_MATRIX_INDEX(0, 3), 12);  // x translation
    EXPECT_EQ(GL_MATRIX_INDEX(1, 0), 1);
    EXPECT_EQ(GL_MATRIX_INDEX(3, 3), 15);
}
