// The fixed sizes that bound the memory of transform-points whatever its
// input's size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tp {

// Points per kernel call: the tool reads this many, transforms them in one
// call and writes them before it reads more. 16384 points make 384 KiB of
// point arrays and at most 1.1 MiB of output text.
constexpr uint32_t kBlockPoints = 16384;

// The most text a line may hold before its comment (or its end). Longer
// lines are refused: the tool keeps a line whole until it has read it.
constexpr size_t kMaxLineBytes = size_t{1} << 20;

// Bytes asked of the input per read.
constexpr size_t kReadBytes = size_t{1} << 18;

} // namespace tp
