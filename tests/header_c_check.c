/* The public headers compile as C11, so their layout checks also run under
 * the C compiler's rules; the typedef keeps the unit non-empty. */
#include "transform/gl_transform.h"
#include "transform/gl_x87.h"

typedef gl_point_array gl_c_check_record;
