// Shared test fixtures: the kernel table, x87 modes, float patterns, random
// inputs and memory that ends at an inaccessible page.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "transform/dispatch_internal.h"
#include "transform/gl_dispatch.h"
#include "transform/gl_transform.h"
#include "transform/gl_x87.h"

// One kernel of one implementation, with what its category lets it touch.
struct Kernel {
    std::string name;               // "x87_3d_no_rot": implementation, category
    gl_implementation implementation;
    gl_matrix_category category;
    gl_transform_points2_fn *impl;
    unsigned components;            // floats written per element
    uint32_t reads;                 // bit i: m[i] may be read
    int saved_registers;            // pushed when count > 0; -1: not ours to know
};

// Every kernel of every implementation this build holds and this processor
// runs, implementation by implementation in category order.
const std::vector<Kernel> &kernels();
// The kernels of one implementation (empty when it is not available).
std::vector<Kernel> kernels_of(gl_implementation i);
inline void PrintTo(const Kernel &k, std::ostream *os) { *os << k.name; }
// The kernel of category c that the other implementations are held to: the
// x87 kernel where the build has it, else the portable one.
const Kernel &kernel(gl_matrix_category c);
const Kernel &kernel(gl_implementation i, gl_matrix_category c);
bool has_implementation(gl_implementation i);
// The portable kernel of category c: on builds with the x87 kernels, the
// independent statement of their contract.
gl_transform_points2_fn *twin(gl_matrix_category c);

// gtest parameter names.
std::string kernel_param_name(const Kernel &k);

struct X87Mode {
    gl_x87_precision precision;
    gl_x87_rounding rounding;
    const char *name;
};
inline void PrintTo(const X87Mode &m, std::ostream *os) { *os << m.name; }
// All twelve precision x rounding settings.
const std::vector<X87Mode> &x87_modes();

// Configures the dispatcher for one test and puts back the process's own
// configuration after.
class DispatchConfig {
public:
    DispatchConfig(const char *pin, unsigned mask) { gl_dispatch_configure_for_tests(pin, mask); }
    ~DispatchConfig() { gl_dispatch_configure_for_tests(std::getenv("GL_TRANSFORM_IMPL"), ~0u); }
};

// Sets the x87 precision and rounding for its lifetime and restores them
// after; off x86 there is no control word and it does nothing.
class ScopedX87 {
public:
    ScopedX87(gl_x87_precision p, gl_x87_rounding r)
#if GL_X87_AVAILABLE
        : mode_(p, r)
#endif
    {
        (void)p;
        (void)r;
    }
    explicit ScopedX87(const X87Mode &mode) : ScopedX87(mode.precision, mode.rounding) {}

private:
#if GL_X87_AVAILABLE
    gl::ScopedX87Mode mode_;
#endif
};

inline uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float from_bits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

constexpr uint32_t kSignallingNaN = 0x7FA00001u;  // quiet bit clear, payload set
constexpr uint32_t kSentinel = 0xDEADBEEFu;       // "not written": no input here yields it

// Reads a float's bit pattern from memory without it passing through the x87
// unit, which would quieten a signalling NaN.
inline uint32_t bits_at(const void *p) {
    uint32_t u;
    std::memcpy(&u, p, 4);
    return u;
}

inline std::vector<uint32_t> words(const std::vector<float> &v) {
    std::vector<uint32_t> w(v.size());
    if (!v.empty()) std::memcpy(w.data(), v.data(), 4 * v.size());
    return w;
}

// Random floats with a uniformly drawn binary exponent in [lo, hi], random
// sign and significand.
class FloatSource {
public:
    explicit FloatSource(uint32_t seed) : rng_(seed) {}
    float wide(int lo = -60, int hi = 60);
    // Small integers and simple fractions: exact sums, useful where only the
    // category matters.
    float tame();
    // Fills `n` floats with tame() values: a matrix, or n / 2 points.
    void tame(float *out, size_t n) {
        for (size_t i = 0; i < n; ++i) out[i] = tame();
    }
    std::vector<float> tame_points(size_t points) {
        std::vector<float> xy(2 * points);
        tame(xy.data(), xy.size());
        return xy;
    }
    uint32_t word() { return rng_(); }
    std::mt19937 &rng() { return rng_; }

private:
    std::mt19937 rng_;
};

// What each category fixes: the elements that are 0 (either sign) and 1.
struct Condition {
    gl_matrix_category category;
    std::vector<int> zero, one;
};
const std::vector<Condition> &conditions();
const Condition &condition(gl_matrix_category c);
// The same for a family, by its source components: 2 gives the points2
// conditions above; for points3 and points4 z reaches the third column, so
// where a category's rows leave z out or scale it alone, the third column
// is fixed too.
const std::vector<Condition> &conditions_for(unsigned family);
const Condition &condition_for(unsigned family, gl_matrix_category c);

// A random matrix meeting the condition: random finite values everywhere,
// then the fixed elements, zeros with a random sign.
void draw(const Condition &c, FloatSource &f, float m[16]);

// `bytes` of read-write memory whose last byte sits just before a PROT_NONE
// page: any access past the end faults. `data()` is 4-byte aligned when
// `bytes` is a multiple of 4.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t bytes);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    unsigned char *data() const { return data_; }
    float *floats() const { return reinterpret_cast<float *>(data_); }
    // Address of an inaccessible page.
    unsigned char *guard() const { return data_ + bytes_; }

private:
    unsigned char *map_ = nullptr;
    size_t map_bytes_ = 0;
    unsigned char *data_ = nullptr;
    size_t bytes_ = 0;
};

// An inaccessible page of its own, for pointers that must never be followed.
const void *inaccessible_page();

// Source points as an array of `stride`-byte elements holding x, y first and
// `filler` in the rest.
struct SourcePoints {
    std::vector<unsigned char> storage;
    gl_point_array record{};
    SourcePoints(const std::vector<float> &xy, int32_t stride, uint32_t filler = kSentinel);
};

// A destination of `count` 16-byte elements filled with the sentinel.
struct Destination {
    std::vector<float> storage;
    gl_point_array record{};
    explicit Destination(size_t count);
    uint32_t word(size_t element, unsigned f) const { return bits_at(&storage[4 * element + f]); }
};
