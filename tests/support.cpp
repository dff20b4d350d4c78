/*
 * Supplies tests with the kernels that can run here, the matrix conditions of each category,
 * random floats and buffers laid out to expose stray reads and writes. kernels() joins the
 * library's function pointers to facts written out by hand, and the lookup functions search that
 * table. A Condition goes through draw(), which takes random values from a FloatSource, to become
 * a matrix. The tables are function-local statics built on first use and left unchanged, so
 * references into them stay valid.
 */
#include "support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "reference/reference_layout.h"

namespace {

// Folds indices into a bit mask: elements(0, 5, 14) is 1 + 32 + 16384 = 0x4021. The 0u operand
// makes the empty call legal, giving 0 for the identity row.
template <class... I>
constexpr uint32_t elements(I... i) {
    return ((1u << i) | ... | 0u);
}

// What the tests know of each category, independently of the library: the
// floats its kernels write, the matrix elements they may read, and the
// registers the i386 x87 kernel saves (esi and edi, and ebx/ebp where it
// holds per-call values in them). On x86-64 the caller keeps none of the
// registers an x87 kernel uses, so it saves nothing.
struct CategoryFacts {
    gl_matrix_category category;
    unsigned components;
    uint32_t reads;
    int x87_saved;
};
constexpr CategoryFacts kFacts[] = {
    {GL_MATRIX_GENERAL, 4, elements(0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15), 2},
    {GL_MATRIX_PERSPECTIVE, 4, elements(0, 5, 14), 4},
    {GL_MATRIX_3D, 3, elements(0, 1, 2, 4, 5, 6, 12, 13, 14), 2},
    {GL_MATRIX_3D_NO_ROT, 3, elements(0, 5, 12, 13, 14), 3},
    {GL_MATRIX_2D, 2, elements(0, 1, 4, 5, 12, 13), 2},
    {GL_MATRIX_2D_NO_ROT, 2, elements(0, 5, 12, 13), 2},
    {GL_MATRIX_IDENTITY, 2, elements(), 3},
};
// Checks the number of rows, not their order. A category added to the library stops the build
// until it has a row here.
static_assert(std::size(kFacts) == GL_MATRIX_CATEGORY_COUNT);
#if defined(__x86_64__)
constexpr bool kX87KernelsSave = false;
#else
constexpr bool kX87KernelsSave = true;
#endif

// Each implementation's seven kernels, from the library's lists of
// implementations and categories.
struct Row {
    gl_implementation implementation;
    // Filled by position from the library's category list but indexed by category value, so list
    // order and enum order must agree.
    gl_transform_points2_fn *fn[GL_MATRIX_CATEGORY_COUNT];
};
#define KERNEL_POINTER_(prefix, tag, TAG, n) gl_##prefix##_transform_points2_##tag##_raw,
#define ROW_(arg, ID, name, prefix, folder, built, ...) \
    GL_IF_BUILT(built, Row{GL_IMPL_##ID, {GL_FOR_EACH_MATRIX_CATEGORY(KERNEL_POINTER_, prefix)}}, )

const std::vector<Row> &rows() {
    static const std::vector<Row> r = {GL_FOR_EACH_IMPLEMENTATION(ROW_, ~)};
    return r;
}

} // namespace

// The order of the loops gives the order of the table: implementations outside, categories inside.
// An implementation the processor cannot run is left out entirely.
const std::vector<Kernel> &kernels() {
    static const std::vector<Kernel> table = [] {
        std::vector<Kernel> t;
        for (const Row &row : rows()) {
            if (!gl_implementation_available(row.implementation)) continue;
            for (const CategoryFacts &f : kFacts) {
                Kernel k;
                k.name = std::string(gl_implementation_name(row.implementation)) + "_" +
                         gl_matrix_category_name(f.category);
                k.implementation = row.implementation;
                k.category = f.category;
                k.impl = row.fn[f.category];
                k.components = f.components;
                k.reads = f.reads;
                // Three cases: -1 for other implementations, the count from kFacts for x87 on
                // i386, and 0 for x87 on x86-64.
                k.saved_registers = row.implementation != GL_IMPL_X87 ? -1
                                    : kX87KernelsSave                  ? f.x87_saved
                                                                       : 0;
                t.push_back(k);
            }
        }
        return t;
    }();
    return table;
}

std::vector<Kernel> kernels_of(gl_implementation i) {
    std::vector<Kernel> v;
    for (const Kernel &k : kernels())
        if (k.implementation == i) v.push_back(k);
    return v;
}

bool has_implementation(gl_implementation i) { return !kernels_of(i).empty(); }

// Aborts when nothing matches, which includes an implementation that is not available. Ask
// has_implementation() first where that can happen.
const Kernel &kernel(gl_implementation i, gl_matrix_category c) {
    for (const Kernel &k : kernels())
        if (k.implementation == i && k.category == c) return k;
    std::abort();
}

const Kernel &kernel(gl_matrix_category c) {
    return kernel(has_implementation(GL_IMPL_X87) ? GL_IMPL_X87 : GL_IMPL_PORTABLE, c);
}

gl_transform_points2_fn *twin(gl_matrix_category c) {
    return kernel(GL_IMPL_PORTABLE, c).impl;
}

std::string kernel_param_name(const Kernel &k) { return k.name; }

// Elements count down the columns, so w is m[3]x + m[7]y + m[15]: zeros at 3 and 7 and a one at 15
// keep w at 1. The third column is absent because z is 0 here.
const std::vector<Condition> &conditions() {
    static const std::vector<Condition> table = {
        {GL_MATRIX_GENERAL, {}, {}},
        {GL_MATRIX_PERSPECTIVE, {1, 2, 3, 4, 6, 7, 12, 13, 15}, {}},
        {GL_MATRIX_3D, {3, 7}, {15}},
        {GL_MATRIX_3D_NO_ROT, {3, 7, 1, 2, 4, 6}, {15}},
        {GL_MATRIX_2D, {3, 7, 2, 6, 14}, {15}},
        {GL_MATRIX_2D_NO_ROT, {3, 7, 2, 6, 14, 1, 4}, {15}},
        {GL_MATRIX_IDENTITY, {3, 7, 2, 6, 14, 1, 4, 12, 13}, {15, 0, 5}},
    };
    return table;
}

const Condition &condition(gl_matrix_category c) {
    for (const Condition &k : conditions())
        if (k.category == c) return k;
    std::abort();
}

// Any family other than 2 gets table34. There 3D_NO_ROT leaves m[10] free as the z scale, while
// the 2D rows need it to be 1 because they copy z.
const std::vector<Condition> &conditions_for(unsigned family) {
    static const std::vector<Condition> table34 = {
        {GL_MATRIX_GENERAL, {}, {}},
        {GL_MATRIX_PERSPECTIVE, {1, 2, 3, 4, 6, 7, 12, 13, 15}, {}},
        {GL_MATRIX_3D, {3, 7, 11}, {15}},
        {GL_MATRIX_3D_NO_ROT, {3, 7, 11, 1, 2, 4, 6, 8, 9}, {15}},
        {GL_MATRIX_2D, {3, 7, 11, 2, 6, 8, 9, 14}, {15, 10}},
        {GL_MATRIX_2D_NO_ROT, {3, 7, 11, 2, 6, 8, 9, 14, 1, 4}, {15, 10}},
        {GL_MATRIX_IDENTITY, {3, 7, 11, 2, 6, 8, 9, 14, 1, 4, 12, 13}, {15, 10, 0, 5}},
    };
    return family == 2 ? conditions() : table34;
}

const Condition &condition_for(unsigned family, gl_matrix_category c) {
    for (const Condition &k : conditions_for(family))
        if (k.category == c) return k;
    std::abort();
}

// The random fill must come first, since the fixed elements overwrite it. wide() cannot return
// zero, so elements outside the condition are nonzero.
void draw(const Condition &c, FloatSource &f, float m[16]) {
    for (int i = 0; i < 16; ++i) m[i] = f.wide(-20, 20);
    for (int i : c.zero) m[i] = f.word() % 2 ? -0.0f : 0.0f;
    for (int i : c.one) m[i] = 1.0f;
}

const std::vector<X87Mode> &x87_modes() {
    static const std::vector<X87Mode> modes = [] {
        std::vector<X87Mode> v;
        for (int i = 0; i < reference::kModes; ++i)
            v.push_back({reference::precision(i), reference::rounding(i), reference::mode_name(i)});
        return v;
    }();
    return modes;
}

// Builds the float from its fields. The exponent is stored with a bias of 127, so e = 3 is stored
// as 130 and gives a magnitude from 8 up to just under 16. Bounds must stay within -126 to 127 for
// normal finite results.
float FloatSource::wide(int lo, int hi) {
    const int e = std::uniform_int_distribution<int>(lo, hi)(rng_);
    const uint32_t significand = rng_() & 0x7FFFFFu;
    const uint32_t sign = rng_() & 0x80000000u;
    return from_bits(sign | (static_cast<uint32_t>(e + 127) << 23) | significand);
}

// A numerator from -64 to 64 over 1, 2, 4 or 8, for example -5 / 8 = -0.625. Each quotient is
// exact, and zero can occur.
float FloatSource::tame() {
    const int n = std::uniform_int_distribution<int>(-64, 64)(rng_);
    const int d = 1 << std::uniform_int_distribution<int>(0, 3)(rng_);
    return static_cast<float>(n) / static_cast<float>(d);
}

// With 4096-byte pages, 100 bytes take one data page and one guard page, and data_ starts at
// offset 3996. Zero bytes map the guard page alone, and data_ points straight at it.
GuardedBuffer::GuardedBuffer(size_t bytes) : bytes_(bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t data_pages = (bytes + page - 1) / page;
    map_bytes_ = (data_pages + 1) * page;
    void *p = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    map_ = static_cast<unsigned char *>(p);
    if (mprotect(map_ + data_pages * page, page, PROT_NONE) != 0)
        throw std::runtime_error("mprotect failed");
    data_ = map_ + data_pages * page - bytes;
}

GuardedBuffer::~GuardedBuffer() { munmap(map_, map_bytes_); }

const void *inaccessible_page() {
    static const void *page = [] {
        const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        return static_cast<const void *>(p);
    }();
    return page;
}

// Three points at stride 12 span 2 * 12 + 8 = 32 bytes, followed by 8 bytes of filler. At stride
// -12 the first point sits at offset 24 and the last at 0. The record points into storage, which
// must not be resized afterwards.
SourcePoints::SourcePoints(const std::vector<float> &xy, int32_t stride, uint32_t filler) {
    const size_t n = xy.size() / 2;
    const size_t step = static_cast<size_t>(stride < 0 ? -stride : stride);
    const size_t span = (n ? n - 1 : 0) * step + 8;
    storage.resize(span + 8);
    for (size_t i = 0; i < storage.size(); i += 4) std::memcpy(&storage[i], &filler, 4);
    // A negative stride walks down from the last slot.
    unsigned char *first = stride < 0 ? storage.data() + span - 8 : storage.data();
    for (size_t i = 0; i < n; ++i) {
        unsigned char *e = first + static_cast<ptrdiff_t>(i) * stride;
        std::memcpy(e, &xy[2 * i], 8);
    }
    record.elements = reinterpret_cast<float *>(first);
    record.count = static_cast<uint32_t>(n);
    record.stride = stride;
    record.components = 2;
    record.flags = GL_MASK_XY;
}

// Allocates one element more than count, so word(count, f) still reads the sentinel unless
// something wrote past the end.
Destination::Destination(size_t count) : storage(4 * count + 4) {
    for (float &f : storage) std::memcpy(&f, &kSentinel, 4);
    record.elements = storage.data();
    record.stride = 16;
}
