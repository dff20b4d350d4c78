/* The public headers compile as C11; the record's layout checks run here too. */
#include "transform/gl_transform.h"
#include "transform/gl_x87.h"

size_t gl_c_offset_of_flags(void) { return offsetof(gl_point_array, flags); }
size_t gl_c_size_of_point_array(void) { return sizeof(gl_point_array); }
