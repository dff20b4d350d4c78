#include "support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

template <class... I>
constexpr uint32_t elements(I... i) {
    return ((1u << i) | ... | 0u);
}

#if defined(__i386__)
#define IMPL(x86, twin) x86
#else
#define IMPL(x86, twin) twin
#endif

#define KERNEL(cat, tag, comps, reads)                                                    \
    Kernel {                                                                              \
        #tag, cat, IMPL(gl_x86_transform_points2_##tag##_raw,                             \
                        gl_portable_transform_points2_##tag##_raw),                      \
            gl_portable_transform_points2_##tag##_raw, comps, reads                       \
    }

} // namespace

const std::vector<Kernel> &kernels() {
    static const std::vector<Kernel> table = {
        KERNEL(GL_MATRIX_GENERAL, general, 4,
               elements(0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15)),
        KERNEL(GL_MATRIX_PERSPECTIVE, perspective, 4, elements(0, 5, 14)),
        KERNEL(GL_MATRIX_3D, 3d, 3, elements(0, 1, 2, 4, 5, 6, 12, 13, 14)),
        KERNEL(GL_MATRIX_3D_NO_ROT, 3d_no_rot, 3, elements(0, 5, 12, 13, 14)),
        KERNEL(GL_MATRIX_2D, 2d, 2, elements(0, 1, 4, 5, 12, 13)),
        KERNEL(GL_MATRIX_2D_NO_ROT, 2d_no_rot, 2, elements(0, 5, 12, 13)),
        KERNEL(GL_MATRIX_IDENTITY, identity, 2, elements()),
    };
    return table;
}

const Kernel &kernel(gl_matrix_category c) {
    for (const Kernel &k : kernels())
        if (k.category == c) return k;
    std::abort();
}

std::string kernel_param_name(const Kernel &k) { return k.name; }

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

void draw(const Condition &c, FloatSource &f, float m[16]) {
    for (int i = 0; i < 16; ++i) m[i] = f.wide(-20, 20);
    for (int i : c.zero) m[i] = f.word() % 2 ? -0.0f : 0.0f;
    for (int i : c.one) m[i] = 1.0f;
}

const std::vector<X87Mode> &x87_modes() {
    static const std::vector<X87Mode> modes = [] {
        std::vector<X87Mode> v;
        const std::pair<gl_x87_precision, const char *> ps[] = {
            {GL_X87_PRECISION_24, "p24"}, {GL_X87_PRECISION_53, "p53"}, {GL_X87_PRECISION_64, "p64"}};
        const std::pair<gl_x87_rounding, const char *> rs[] = {{GL_X87_ROUND_NEAREST, "nearest"},
                                                               {GL_X87_ROUND_DOWN, "down"},
                                                               {GL_X87_ROUND_UP, "up"},
                                                               {GL_X87_ROUND_ZERO, "zero"}};
        static std::vector<std::string> names;
        names.reserve(12);
        for (auto &p : ps)
            for (auto &r : rs) names.push_back(std::string(p.second) + "_" + r.second);
        size_t i = 0;
        for (auto &p : ps)
            for (auto &r : rs) v.push_back({p.first, r.first, names[i++].c_str()});
        return v;
    }();
    return modes;
}

ScopedX87::ScopedX87(gl_x87_precision p, gl_x87_rounding r) : saved_(gl_x87_get_control()) {
    gl_x87_set_control(gl_x87_control_with(saved_, p, r));
}
ScopedX87::~ScopedX87() { gl_x87_set_control(saved_); }

float FloatSource::wide(int lo, int hi) {
    const int e = std::uniform_int_distribution<int>(lo, hi)(rng_);
    const uint32_t significand = rng_() & 0x7FFFFFu;
    const uint32_t sign = rng_() & 0x80000000u;
    return from_bits(sign | (static_cast<uint32_t>(e + 127) << 23) | significand);
}

float FloatSource::tame() {
    const int n = std::uniform_int_distribution<int>(-64, 64)(rng_);
    const int d = 1 << std::uniform_int_distribution<int>(0, 3)(rng_);
    return static_cast<float>(n) / static_cast<float>(d);
}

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

Destination::Destination(size_t count) : storage(4 * count + 4) {
    for (float &f : storage) std::memcpy(&f, &kSentinel, 4);
    record.elements = storage.data();
    record.stride = 16;
}
