// Deterministic cases of a caller in a hostile state.
#include <gtest/gtest.h>
