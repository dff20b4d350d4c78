// A differential fuzzer for callers in any state: every implementation's
// kernels of the three families (points2, points3, points4) and every
// dispatcher entry, against the x87 kernels run plainly (x86, where the
// first elements of every case also hold the x87 kernels to this test's own
// statement of each family's rows) or, without them, that statement
// composed from the x87 model's steps; for points2 the stored table of x87
// bits besides. On random layouts (strides 0, packed and negative,
// misaligned elements, in place, the matrix inside the destination's
// elements, every buffer against an inaccessible page at either end, the
// source's just after the last float an element has) from a hostile caller:
// any MXCSR (flags set, flush to zero, denormals are zero, directed
// rounding, exceptions unmasked), any of the twelve x87 modes and the
// reserved precision, x87 status flags already set, and, where a kernel
// promises not to trap, unmasked x87 exceptions; through the checked call,
// with random callee-saved registers and a stack off its 16-byte alignment
// on i386.
// Off x86 there is no caller state to vary: the layouts and the explicit
// modes of the _with_mode entries remain.
//
// Bounded by time: HOSTILE_FUZZ_SECONDS (default 3) and HOSTILE_FUZZ_SEED
// (default 1, so that make test is repeatable) in the environment.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "checked_call.h"
#include "reference/reference_layout.h"
#include "support.h"
#include "transform/gl_dispatch.h"
#include "transform/portable/x87_model.h"

namespace {

#include "reference/x87_reference.inc"

namespace xm = gl_x87_model;

constexpr unsigned kFamilies[] = {2, 3, 4};
constexpr int kFamilyCount = 3;
int family_index(unsigned family) { return int(family) - 2; }

// ---------------------------------------------------------------------------
// The contract, as this test states it: what each category of each family
// writes into each destination float.

// A term of a row: source float s times m[j]; kOne: m[j] itself, added from
// memory (an element whose w is 1: a memory operand, so a signalling NaN
// there loses to a NaN already on the stack).
enum Source : uint8_t { kX, kY, kZ, kW, kOne };
struct Term {
    Source s;
    int j;
};

struct Cell {
    enum Kind : uint8_t { unwritten, sum, copy, matrix, zero } kind = unwritten;
    // sum: ((t0 + t1) + t2) + t3, each product on the stack, one rounding
    // at the store; copy: source float terms[0].s as a pattern; matrix:
    // m[terms[0].j] as a pattern; zero: +0.0.
    std::vector<Term> terms;
};

struct Contract {
    unsigned components = 0;  // floats written per element
    Cell cells[4];
    uint32_t reads = 0;       // bit j: m[j] is read
};

Contract describe(unsigned family, gl_matrix_category c) {
    auto sum = [](std::initializer_list<Term> t) { return Cell{Cell::sum, t}; };
    // The translation column's term: m[12 + i] for points2 and points3
    // (w = 1), w * m[12 + i] for points4.
    auto t = [family](int i) { return Term{family == 4 ? kW : kOne, 12 + i}; };
    auto row = [&](int i, bool with_z) {
        Cell r = sum({{kX, i}, {kY, 4 + i}});
        if (with_z) r.terms.push_back({kZ, 8 + i});
        r.terms.push_back(t(i));
        return r;
    };
    const bool z = family > 2;
    Contract k;
    Cell *o = k.cells;
    switch (c) {
    case GL_MATRIX_GENERAL:
        for (int i = 0; i < 4; ++i) o[i] = row(i, z);
        break;
    case GL_MATRIX_PERSPECTIVE:
        if (z) {
            o[0] = sum({{kX, 0}, {kZ, 8}});
            o[1] = sum({{kY, 5}, {kZ, 9}});
            o[2] = sum({{kZ, 10}, t(2)});
            o[3] = sum({{kZ, 11}});
        } else {
            o[0] = sum({{kX, 0}});
            o[1] = sum({{kY, 5}});
            o[2] = Cell{Cell::matrix, {{kOne, 14}}};
            o[3] = Cell{Cell::zero, {}};
        }
        break;
    case GL_MATRIX_3D:
        for (int i = 0; i < 3; ++i) o[i] = row(i, z);
        break;
    case GL_MATRIX_3D_NO_ROT:
        o[0] = sum({{kX, 0}, t(0)});
        o[1] = sum({{kY, 5}, t(1)});
        o[2] = z ? sum({{kZ, 10}, t(2)}) : Cell{Cell::matrix, {{kOne, 14}}};
        break;
    case GL_MATRIX_2D:
        o[0] = row(0, false);
        o[1] = row(1, false);
        break;
    case GL_MATRIX_2D_NO_ROT:
        o[0] = sum({{kX, 0}, t(0)});
        o[1] = sum({{kY, 5}, t(1)});
        break;
    case GL_MATRIX_IDENTITY: break;
    default: std::abort();
    }
    // Every source float of the family that no row computes is copied: x, y
    // by identity, z by the 2d kinds, w by all but general and perspective.
    for (unsigned i = 0; i < family; ++i)
        if (o[i].kind == Cell::unwritten) o[i] = Cell{Cell::copy, {{Source(i), 0}}};
    for (unsigned i = 0; i < 4; ++i) {
        if (o[i].kind != Cell::unwritten) k.components = i + 1;
        if (o[i].kind == Cell::sum || o[i].kind == Cell::matrix)
            for (const Term &term : o[i].terms) k.reads |= 1u << term.j;
    }
    return k;
}

const Contract &contract(unsigned family, gl_matrix_category c) {
    static const auto table = [] {
        std::array<std::array<Contract, GL_MATRIX_CATEGORY_COUNT>, kFamilyCount> t;
        for (unsigned f : kFamilies)
            for (int i = 0; i < GL_MATRIX_CATEGORY_COUNT; ++i)
                t[family_index(f)][i] = describe(f, gl_matrix_category(i));
        return t;
    }();
    return table[family_index(family)][c];
}

bool meets(unsigned family, const uint32_t m[16], gl_matrix_category c) {
    const Condition &k = condition_for(family, c);
    for (int i : k.zero)
        if ((m[i] & 0x7FFFFFFFu) != 0) return false;
    for (int i : k.one)
        if (m[i] != 0x3F800000u) return false;
    return true;
}

// The narrowest category m meets: the one fixing the most elements (the
// categories a matrix meets are nested).
gl_matrix_category classify(unsigned family, const uint32_t m[16]) {
    gl_matrix_category best = GL_MATRIX_GENERAL;
    size_t fixed = 0;
    for (const Condition &k : conditions_for(family))
        if (meets(family, m, k.category) && k.zero.size() + k.one.size() > fixed) {
            best = k.category;
            fixed = k.zero.size() + k.one.size();
        }
    return best;
}

// One destination float from the x87 model's steps: flds for a source
// float, fmuls m[j], faddp between products, fadds m[j] for a kOne term,
// fstps at the end.
uint32_t model_cell(const Cell &cell, const uint32_t p[4], const uint32_t *m, xm::mode md) {
    switch (cell.kind) {
    case Cell::copy: return p[cell.terms[0].s];
    case Cell::matrix: return m[cell.terms[0].j];
    case Cell::zero: return 0;
    case Cell::sum: break;
    default: std::abort();
    }
    xm::value acc{};
    bool first = true;
    for (const Term &t : cell.terms) {
        if (t.s == kOne) {
            acc = xm::add_mem(acc, m[t.j], md);
            continue;
        }
        const xm::value product = xm::mul_mem(xm::load(p[t.s]), m[t.j], md);
        acc = first ? product : xm::add(acc, product, md);
        first = false;
    }
    return xm::store(acc, md);
}

// ---------------------------------------------------------------------------
// Memory with an inaccessible page below and above.

class Fenced {
public:
    explicit Fenced(size_t bytes) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        data_bytes_ = (bytes + page_ - 1) / page_ * page_;
        void *p = mmap(nullptr, data_bytes_ + 2 * page_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        map_ = static_cast<unsigned char *>(p);
        if (mprotect(map_, page_, PROT_NONE) || mprotect(map_ + page_ + data_bytes_, page_, PROT_NONE))
            std::abort();
    }
    ~Fenced() { munmap(map_, data_bytes_ + 2 * page_); }
    // `bytes` of room starting `skew` bytes after the low fence, or ending
    // `skew` bytes before the high one.
    unsigned char *place(size_t bytes, bool at_high_end, unsigned skew) const {
        unsigned char *lo = map_ + page_;
        return at_high_end ? lo + data_bytes_ - bytes - skew : lo + skew;
    }
    size_t capacity() const { return data_bytes_ - 64; }

private:
    unsigned char *map_ = nullptr;
    size_t page_ = 0, data_bytes_ = 0;
};

// ---------------------------------------------------------------------------
// What is run: each kernel of each implementation and family, by its own
// name, and the dispatcher entries.

struct BuiltKernels {
    gl_implementation implementation;
    gl_transform_points2_fn *fn[kFamilyCount][GL_MATRIX_CATEGORY_COUNT];
};
#define FAMILY_POINTER_(prefix, tag, TAG, n) prefix##tag##_raw,
#define BUILT_ROW_(arg, ID, name, prefix, folder, built, ...)                                    \
    GL_IF_BUILT(built,                                                                           \
                BuiltKernels{GL_IMPL_##ID,                                                       \
                             {{GL_FOR_EACH_MATRIX_CATEGORY(FAMILY_POINTER_,                      \
                                                           gl_##prefix##_transform_points2_)},   \
                              {GL_FOR_EACH_MATRIX_CATEGORY(FAMILY_POINTER_,                      \
                                                           gl_##prefix##_transform_points3_)},   \
                              {GL_FOR_EACH_MATRIX_CATEGORY(FAMILY_POINTER_,                      \
                                                           gl_##prefix##_transform_points4_)}}}, )
const BuiltKernels kBuilt[] = {GL_FOR_EACH_IMPLEMENTATION(BUILT_ROW_, ~)};
#undef FAMILY_POINTER_
#undef BUILT_ROW_

#if GL_TRANSFORM_HAVE_X87_KERNELS
// The reference: the x87 kernel of the family and category, by its name.
gl_transform_points2_fn *x87_kernel(unsigned family, gl_matrix_category c) {
    return kBuilt[0].fn[family_index(family)][c];
}
static_assert(GL_IMPL_X87 == 0, "the x87 row leads the list");
#endif

// The words an i386 x87 kernel pushes: esi and edi, and ebx and ebp where
// the points3 and points4 kernels pass copied floats through them; x86-64
// kernels use only registers the caller does not keep.
int x87_saved_registers(unsigned family, gl_matrix_category c) {
    if (family == 2) return kernel(GL_IMPL_X87, c).saved_registers;
#if defined(__x86_64__)
    return 0;
#else
    switch (c) {
    case GL_MATRIX_3D:
    case GL_MATRIX_3D_NO_ROT: return 2 + int(family) - 3;
    case GL_MATRIX_2D:
    case GL_MATRIX_2D_NO_ROT: return 2 + int(family) - 2;
    case GL_MATRIX_IDENTITY: return 4;
    default: return 2;
    }
#endif
}

enum class Entry {
    kernel,
    classify,               // gl_transform_pointsF
    as,                     // gl_transform_pointsF_as
    with_mode,              // gl_transform_pointsF_with_mode
    as_with_mode,           // gl_transform_pointsF_as_with_mode
    kernel_lookup,          // the dispatcher's kernel for the current mode
    implementation_lookup,  // gl_implementation_kernel_for
    by_components,          // gl_transform_points, the family from the source record
};

struct Subject {
    std::string name;
    unsigned family;
    Entry entry;
    gl_matrix_category category;       // Entry::kernel
    gl_implementation implementation;  // Entry::kernel; GL_IMPL_COUNT for the entries
    gl_transform_points2_fn *fn;       // Entry::kernel
    int saved_registers;
    bool never_traps;  // under unmasked x87 exceptions
    bool no_x87;       // does no x87 arithmetic at all
};

// Each family's four calls.
struct FamilyCalls {
    gl_matrix_category (*run)(gl_point_array *, const float *, const gl_point_array *);
    void (*as)(gl_matrix_category, gl_point_array *, const float *, const gl_point_array *);
    gl_matrix_category (*with_mode)(gl_x87_precision, gl_x87_rounding, gl_point_array *,
                                    const float *, const gl_point_array *);
    void (*as_with_mode)(gl_matrix_category, gl_x87_precision, gl_x87_rounding, gl_point_array *,
                         const float *, const gl_point_array *);
};
const FamilyCalls kCalls[kFamilyCount] = {
    {gl_transform_points2, gl_transform_points2_as, gl_transform_points2_with_mode,
     gl_transform_points2_as_with_mode},
    {gl_transform_points3, gl_transform_points3_as, gl_transform_points3_with_mode,
     gl_transform_points3_as_with_mode},
    {gl_transform_points4, gl_transform_points4_as, gl_transform_points4_with_mode,
     gl_transform_points4_as_with_mode},
};

// The dispatcher entries, behind the kernels' signature so that the checked
// call runs them; their other arguments travel in these.
unsigned g_family;
gl_matrix_category g_category, g_returned;
gl_implementation g_implementation;
gl_x87_precision g_precision;
gl_x87_rounding g_rounding;

const FamilyCalls &calls() { return kCalls[family_index(g_family)]; }
void classify_entry(gl_point_array *d, const float *m, const gl_point_array *s) {
    g_returned = calls().run(d, m, s);
}
void as_entry(gl_point_array *d, const float *m, const gl_point_array *s) {
    calls().as(g_category, d, m, s);
}
void with_mode_entry(gl_point_array *d, const float *m, const gl_point_array *s) {
    g_returned = calls().with_mode(g_precision, g_rounding, d, m, s);
}
void as_with_mode_entry(gl_point_array *d, const float *m, const gl_point_array *s) {
    calls().as_with_mode(g_category, g_precision, g_rounding, d, m, s);
}
void kernel_lookup_entry(gl_point_array *d, const float *m, const gl_point_array *s) {
    (g_family == 2 ? gl_transform_points2_kernel(g_category)
                   : gl_transform_points_kernel_for(g_family, g_category))(d, m, s);
}
void implementation_lookup_entry(gl_point_array *d, const float *m, const gl_point_array *s) {
    gl_implementation_kernel_for(g_family, g_implementation, g_category)(d, m, s);
}
void by_components_entry(gl_point_array *d, const float *m, const gl_point_array *s) {
    g_returned = gl_transform_points(d, m, s);
}

gl_transform_points2_fn *entry_function(const Subject &s) {
    switch (s.entry) {
    case Entry::kernel: return s.fn;
    case Entry::classify: return classify_entry;
    case Entry::as: return as_entry;
    case Entry::with_mode: return with_mode_entry;
    case Entry::as_with_mode: return as_with_mode_entry;
    case Entry::kernel_lookup: return kernel_lookup_entry;
    case Entry::implementation_lookup: return implementation_lookup_entry;
    case Entry::by_components: return by_components_entry;
    }
    std::abort();
}

bool classifies(Entry e) {
    return e == Entry::classify || e == Entry::with_mode || e == Entry::by_components;
}

std::vector<gl_implementation> available_implementations() {
    std::vector<gl_implementation> v;
    for (const BuiltKernels &b : kBuilt)
        if (gl_implementation_available(b.implementation)) v.push_back(b.implementation);
    return v;
}

std::vector<Subject> subjects() {
    std::vector<Subject> v;
    for (unsigned family : kFamilies) {
        const std::string prefix = "points" + std::to_string(family) + "/";
        for (const BuiltKernels &b : kBuilt) {
            if (!gl_implementation_available(b.implementation)) continue;
            const bool x87 = b.implementation == GL_IMPL_X87;
            // Off the x87 builds the vector kernels hand unsupported modes to
            // the portable ones; on them to the x87 kernels.
            const bool traps =
                x87 || (GL_TRANSFORM_HAVE_X87_KERNELS && b.implementation != GL_IMPL_PORTABLE);
            for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                const auto cat = gl_matrix_category(c);
                v.push_back({prefix + gl_implementation_name(b.implementation) + "_" +
                                 gl_matrix_category_name(cat),
                             family, Entry::kernel, cat, b.implementation,
                             b.fn[family_index(family)][c],
                             x87 ? x87_saved_registers(family, cat) : kUncheckedDepth, !traps,
                             !x87 && !GL_TRANSFORM_HAVE_X87_KERNELS});
            }
        }
        const bool traps = GL_TRANSFORM_HAVE_X87_KERNELS, no_x87 = !GL_TRANSFORM_HAVE_X87_KERNELS;
        const std::pair<Entry, const char *> entries[] = {
            {Entry::classify, "dispatch"},
            {Entry::as, "dispatch_as"},
            {Entry::with_mode, "dispatch_with_mode"},
            {Entry::as_with_mode, "dispatch_as_with_mode"},
            {Entry::kernel_lookup, "dispatch_kernel_lookup"},
            {Entry::implementation_lookup, "implementation_kernel_for"},
            {Entry::by_components, "transform_points"},
        };
        for (const auto &e : entries)
            v.push_back({prefix + e.second, family, e.first, GL_MATRIX_GENERAL, GL_IMPL_COUNT,
                         nullptr, kUncheckedDepth, !traps, no_x87});
    }
    return v;
}

// ---------------------------------------------------------------------------
// Cases.

struct Case {
    unsigned family;
    gl_matrix_category category;       // of the kernel, the _as and lookup entries
    gl_implementation implementation;  // Entry::implementation_lookup
    uint32_t m[16];
    bool matrix_inaccessible;  // identity only: the matrix is never read
    uint32_t count;
    int32_t stride;
    enum Layout { separate, in_place, same_address, matrix_in_destination } layout;
    unsigned m_at;  // matrix_in_destination: the matrix's first float in the destination
    // A separate source: its bytes from the lowest, element 0 at src_first.
    std::vector<unsigned char> src_image;
    size_t src_first;
    std::vector<uint32_t> points;      // what each source element holds, 4 words each
    std::vector<uint32_t> dst_before;  // 4 * count words
    uint32_t src_components;           // the source record's, which only by_components reads
    // The caller's state.
    uint16_t cw;          // precision, rounding, masks
    uint16_t x87_status;  // flags of masked exceptions
    uint32_t mxcsr;
    unsigned stack_skew;
    gl_x87_precision arg_precision;  // the _with_mode entries
    gl_x87_rounding arg_rounding;
    const uint32_t *table_row;  // points2: a stored row case every point repeats, or null
    // Placement.
    bool src_high, dst_high, m_high;
    unsigned src_skew, dst_skew, m_skew;
    uint32_t dst_user_flags;

    bool separate_source() const { return layout == separate || layout == matrix_in_destination; }
};

// The category and mode a case runs under, by the contract.
struct Expected {
    gl_matrix_category category;
    uint16_t cw;  // the control word of the reference run (masks all set)
};

Expected expected(const Subject &s, const Case &k) {
    Expected e{k.category, uint16_t(k.cw | 0x3F)};
    if (classifies(s.entry)) e.category = classify(k.family, k.m);
    if (s.entry == Entry::with_mode || s.entry == Entry::as_with_mode)
        e.cw = gl_x87_control_with(e.cw, k.arg_precision, k.arg_rounding);
    return e;
}

class Gen {
public:
    explicit Gen(uint64_t seed) : rng_(seed) {}
    uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    uint32_t word() { return uint32_t(rng_()); }

    uint32_t value() {
        static const uint32_t special[] = {
            0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7FA00001,
            0xFF800001, 0x7FFFFFFF, 0x00000001, 0x807FFFFF, 0x00800000, 0x7F7FFFFF, 0xFF7FFFFF,
            0x3F800000, 0xBF800000, 0x3F800001, 0x33800000, 0x4B000000};
        const uint32_t sign = word() & 0x80000000u, mant = word() & 0x7FFFFFu;
        switch (below(10)) {
        case 0: return special[below(std::size(special))];
        case 1: return sign | mant | (below(2) << 23);  // subnormal or smallest normals
        case 2: return sign | mant | ((below(28) + 227) << 23);  // near overflow
        case 3: return word();
        case 4: return sign | mant | ((below(20) + 1) << 23);  // tiny normals
        default: return sign | mant | ((below(60) + 97) << 23);
        }
    }

    // A matrix near category c's condition for the family: its fixed
    // elements mostly right, now and then a near miss (a subnormal, a NaN,
    // 1 + 1 ulp) the classifier must not mistake.
    void matrix(unsigned family, gl_matrix_category c, uint32_t m[16]) {
        for (int i = 0; i < 16; ++i) m[i] = value();
        const Condition &k = condition_for(family, c);
        const unsigned miss = chance(30) ? 12 : 0;
        static const uint32_t near_zero[] = {0x00000001, 0x80000001, 0x7FC00000, 0x7FA00000,
                                             0x00400000, 0x807FFFFF};
        static const uint32_t near_one[] = {0x3F800001, 0x3F7FFFFF, 0x3F800000 | 0x80000000u,
                                            0x7FC00000, 0x00000001};
        for (int i : k.zero)
            m[i] = chance(miss) ? near_zero[below(std::size(near_zero))] : word() & 0x80000000u;
        for (int i : k.one)
            m[i] = chance(miss) ? near_one[below(std::size(near_one))] : 0x3F800000u;
    }

    // Packed, sparse, repeated, overlapping, odd and backwards.
    int32_t stride(unsigned family) {
        const int32_t packed = int32_t(4 * family);
        const int32_t strides[] = {packed, packed, packed, 16, 16, 0, -packed, -16, -12, 12,
                                   20,     24,     9,      13, 32, 64, -20,    -64};
        return strides[below(std::size(strides))];
    }

    uint32_t count() {
        switch (below(20)) {
        case 0: return 0;
        case 1: case 2: case 3: case 4: case 5: case 6: case 7: return 1 + below(8);
        case 8: case 9: case 10: case 11: case 12: case 13: case 14: return 9 + below(56);
        default: return 65 + below(640);
        }
    }

    Case draw(const Subject &s, const std::vector<gl_implementation> &implementations) {
        Case k{};
        k.family = s.family;
        const unsigned F = s.family;
        k.category = s.fn ? s.category : gl_matrix_category(below(GL_MATRIX_CATEGORY_COUNT));
        k.implementation = implementations[below(uint32_t(implementations.size()))];
        k.count = count();
        k.stride = stride(F);
        k.layout = Case::separate;
        if (chance(15)) {
            k.layout = Case::in_place;
            k.stride = 16;
        } else if (chance(5) && (k.category == GL_MATRIX_IDENTITY || !s.fn)) {
            // Identity with both arrays at one address: any stride.
            k.layout = Case::same_address;
            k.category = GL_MATRIX_IDENTITY;
        } else if (chance(12) && k.count >= 5) {
            // Anywhere from the first element to the last but one. Off the
            // x87 builds only at a multiple of four floats, where no row
            // reads a float its own element has stored (rows keep to their
            // matrix row: row i reads m[i], m[4 + i], m[8 + i], m[12 + i]):
            // there an element's floats follow from what the elements before
            // it stored, as the contract says, whatever the order of the
            // reads and stores within it.
            k.layout = Case::matrix_in_destination;
            k.m_at = below(4 * (k.count - 1) - 16 + 1);
            if (!GL_TRANSFORM_HAVE_X87_KERNELS || chance(50)) k.m_at &= ~3u;
        }
        const bool by_condition = classifies(s.entry);
        k.table_row = F == 2 && (k.layout == Case::separate || k.layout == Case::in_place) &&
                              chance(25)
                          ? kReferenceRows[below(std::size(kReferenceRows))]
                          : nullptr;
        if (k.layout == Case::same_address) {
            for (int i = 0; i < 16; ++i) k.m[i] = word() & 0x80000000u;  // zeros of either sign
            k.m[0] = k.m[5] = k.m[10] = k.m[15] = 0x3F800000u;
        } else if (k.table_row) {
            // The table's single-point call of that category, every point the same.
            uint32_t xy[2];
            reference::row_call(k.category, k.table_row, k.m, xy);
            if (by_condition && classify(F, k.m) != k.category) k.table_row = nullptr;
        } else {
            matrix(F, gl_matrix_category(below(GL_MATRIX_CATEGORY_COUNT)), k.m);
            if (chance(30)) {
                // The elements the category's rows do not read (and, where
                // the call classifies, the condition does not fix) a
                // signalling NaN: a row that used one would show it.
                const gl_matrix_category c = by_condition ? classify(F, k.m) : k.category;
                uint32_t keep = contract(F, c).reads;
                if (by_condition) {
                    const Condition &cond = condition_for(F, c);
                    for (int i : cond.zero) keep |= 1u << i;
                    for (int i : cond.one) keep |= 1u << i;
                }
                for (int i = 0; i < 16; ++i)
                    if (!(keep & (1u << i))) k.m[i] = reference::kUnread;
            }
        }
        k.matrix_inaccessible = k.category == GL_MATRIX_IDENTITY && !by_condition &&
                                k.layout != Case::matrix_in_destination && chance(30);

        k.dst_before.resize(4 * size_t(k.count));
        for (uint32_t &w : k.dst_before) w = chance(50) ? reference::kSentinel : word();
        k.points.assign(4 * size_t(k.count), reference::kSentinel);
        auto element_value = [&](int f) {
            return k.table_row ? k.table_row[2 * f] : value();  // x at word 0, y at word 2
        };
        if (k.separate_source()) {
            // Each element's floats written in order (overlapping strides let
            // a later element overwrite an earlier one's), the rest of the
            // bytes a signalling NaN; then what each element holds.
            const size_t step = size_t(std::abs(k.stride));
            const size_t bytes = k.count ? (k.count - 1) * step + 4 * F : 0;
            k.src_image.resize(bytes);
            for (size_t i = 0; i + 4 <= bytes; i += 4)
                std::memcpy(&k.src_image[i], &reference::kUnread, 4);
            k.src_first = k.stride < 0 && k.count ? bytes - 4 * F : 0;
            uint32_t one[4] = {};
            for (uint32_t e = 0; e < k.count; ++e) {
                if (e == 0 || k.stride != 0)
                    for (unsigned f = 0; f < F; ++f) one[f] = element_value(int(f));
                std::memcpy(&k.src_image[k.src_first + ptrdiff_t(e) * k.stride], one, 4 * F);
            }
            for (uint32_t e = 0; e < k.count; ++e)
                std::memcpy(&k.points[4 * e], &k.src_image[k.src_first + ptrdiff_t(e) * k.stride],
                            4 * F);
        } else if (k.layout == Case::in_place) {
            for (uint32_t e = 0; e < k.count; ++e)
                for (unsigned f = 0; f < F; ++f)
                    k.points[4 * e + f] = k.dst_before[4 * e + f] = element_value(int(f));
        }
        if (k.layout == Case::matrix_in_destination)
            std::memcpy(&k.dst_before[k.m_at], k.m, 64);
        // Nothing but gl_transform_points reads the source's components.
        static const uint32_t junk[] = {0, 1, 2, 3, 4, 5, 7, 0xFFFFFFFFu};
        k.src_components = s.entry == Entry::by_components ? F : junk[below(std::size(junk))];

        // The caller: one of the modes (now and then the reserved precision),
        // masks unmasked only where the subject promises not to trap. Off
        // x86 there is no caller state: the default mode.
        static const gl_x87_precision ps[] = {GL_X87_PRECISION_24, GL_X87_PRECISION_53,
                                              GL_X87_PRECISION_64, gl_x87_precision(1)};
        k.arg_precision = ps[chance(8) ? 3 : below(3)];
        k.arg_rounding = gl_x87_rounding(below(4));
#if GL_X87_AVAILABLE
        const unsigned pc = chance(8) ? 1 : std::array<unsigned, 3>{0, 2, 3}[below(3)];
        uint16_t masks = 0x3F;
        if (s.never_traps && chance(25)) masks = uint16_t(word() & 0x3F);
        k.cw = uint16_t(0x0040 | masks | (pc << 8) | (below(4) << 10) | (chance(10) ? 0x1000 : 0));
        k.x87_status = uint16_t(word() & masks & 0x3F);
        if (chance(50)) k.x87_status = 0;
        uint32_t mx = 0x1F80;
        if (chance(70)) {
            mx = (word() & 0x3F)                  // flags
                 | (chance(30) ? 0x40 : 0)        // denormals are zero
                 | (chance(30) ? 0x8000 : 0)      // flush to zero
                 | (below(4) << 13)               // rounding
                 | (chance(40) ? (word() & 0x1F80) : 0x1F80);  // masks
        }
        k.mxcsr = mx;
        k.stack_skew = chance(50) ? 4 * below(4) : below(16);
#else
        k.cw = 0x037F;
        k.x87_status = 0;
        k.mxcsr = 0;  // what the checked call reports off x86
        k.stack_skew = 0;
#endif
        k.src_high = chance(50);
        k.dst_high = chance(50);
        k.m_high = chance(50);
        k.src_skew = chance(50) ? 0 : below(16);
        k.dst_skew = chance(50) ? 0 : below(16);
        k.m_skew = chance(50) ? 0 : below(16);
        k.dst_user_flags = word() & ~0xFu;
        return k;
    }

private:
    std::mt19937_64 rng_;
};

// ---------------------------------------------------------------------------
// The references.

size_t dest_span(const Case &k, unsigned components) {
    return k.count ? 16 * size_t(k.count - 1) + 4 * components : 0;
}

// The destination after the call by the contract, for the first `limit`
// elements: each element's floats from the source floats it holds and the
// matrix as the elements before it left it, all read before its stores.
std::vector<uint32_t> contract_run(const Case &k, const Expected &e, uint32_t limit) {
    std::vector<uint32_t> out = k.dst_before;
    if (k.layout == Case::same_address) return out;  // identity: nothing moves
    const Contract &c = contract(k.family, e.category);
    const xm::mode md = xm::mode_from_control(e.cw);
    for (uint32_t i = 0; i < std::min(k.count, limit); ++i) {
        const uint32_t *p = k.layout == Case::in_place ? &out[4 * i] : &k.points[4 * i];
        const uint32_t *m = k.layout == Case::matrix_in_destination ? &out[k.m_at] : k.m;
        uint32_t w[4];
        for (unsigned f = 0; f < c.components; ++f) w[f] = model_cell(c.cells[f], p, m, md);
        for (unsigned f = 0; f < c.components; ++f)
            if (c.cells[f].kind != Cell::unwritten) out[4 * i + f] = w[f];
    }
    return out;
}

#if GL_TRANSFORM_HAVE_X87_KERNELS
// The x87 kernel itself, by its name, called plainly under the mode, all
// masked, on packed copies of the source elements.
std::vector<uint32_t> x87_run(const Case &k, const Expected &e) {
    std::vector<uint32_t> out = k.dst_before;
    std::vector<uint32_t> src_words(size_t(k.family) * k.count + 4);
    for (uint32_t i = 0; i < k.count; ++i)
        std::memcpy(&src_words[k.family * i], &k.points[4 * i], 4 * k.family);
    gl_point_array d{nullptr, reinterpret_cast<float *>(out.data()), 0, 16, 0, 0};
    gl_point_array s{nullptr, reinterpret_cast<float *>(src_words.data()), k.count,
                     int32_t(4 * k.family), k.family, 0};
    if (!k.separate_source()) {
        s.elements = d.elements;
        s.stride = 16;
    }
    const float *m = reinterpret_cast<const float *>(
        k.layout == Case::matrix_in_destination ? &out[k.m_at] : k.m);
    const uint16_t saved = gl_x87_get_control();
    gl_x87_set_control(e.cw);
    x87_kernel(k.family, e.category)(&d, m, &s);
    gl_x87_set_control(saved);
    return out;
}
#endif

// What the stored table says each element of a repeated row case gets.
void table_element(const Case &k, const Expected &e, uint32_t out[4]) {
    const xm::mode md = xm::mode_from_control(e.cw);
    const int mode = (md.precision == GL_X87_PRECISION_24 ? 0 : md.precision == GL_X87_PRECISION_53 ? 4 : 8) +
                     int(md.rounding);
    uint32_t want[4];
    reference::row_result(e.category, k.table_row, k.table_row + 5 + mode * reference::kOutputs, want);
    for (int f = 0; f < 4; ++f)
        if (want[f] != reference::kSentinel) out[f] = want[f];
}

// ---------------------------------------------------------------------------
// Counts.

struct Tally {
    uint64_t calls = 0, elements = 0, table_calls = 0;
    uint64_t by_precision[4] = {};  // the control word's field: 24, reserved, 53, 64
    uint64_t by_rounding[4] = {};
    uint64_t x87_unmasked = 0, mxcsr_hostile = 0, x87_flags_raised = 0, failures = 0;
    uint64_t matrix_in_destination = 0;
};

// For a crash report from the signal handler.
const char *volatile g_running = "";
volatile uint64_t g_case_number = 0;
uint64_t g_seed = 1;

void write_number(uint64_t v) {
    char b[24];
    int n = 0;
    do b[n++] = char('0' + v % 10); while (v /= 10);
    while (n) { const char c = b[--n]; (void)!write(2, &c, 1); }
}
void on_fatal(int sig) {
    const char *a = "\nhostile fuzz: fatal signal ";
    (void)!write(2, a, std::strlen(a));
    write_number(uint64_t(sig));
    const char *b = " in ";
    (void)!write(2, b, std::strlen(b));
    (void)!write(2, g_running, std::strlen(g_running));
    const char *c = ", case ";
    (void)!write(2, c, std::strlen(c));
    write_number(g_case_number);
    const char *d = ", seed ";
    (void)!write(2, d, std::strlen(d));
    write_number(g_seed);
    (void)!write(2, "\n", 1);
    _exit(3);
}

uint64_t environment_number(const char *name, uint64_t fallback) {
    const char *v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

std::string hex_words(const uint32_t *w, size_t n) {
    std::string s;
    char b[12];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%08x ", w[i]);
        s += b;
    }
    return s;
}

// How many elements of each case the x87 builds also work out by the
// contract, holding this test's statement of it to the x87 kernels (the
// builds without them rely on it); more would only slow the fuzzer.
constexpr uint32_t kContractCheckedElements = 12;

TEST(HostileFuzz, EveryImplementationAndEntryAgainstTheX87Bits) {
    const uint64_t seconds = environment_number("HOSTILE_FUZZ_SECONDS", 3);
    g_seed = environment_number("HOSTILE_FUZZ_SEED", 1);
    std::printf("[ fuzz     ] seed %" PRIu64 ", %" PRIu64 " s; reference: %s\n", g_seed, seconds,
                GL_TRANSFORM_HAVE_X87_KERNELS
                    ? "the x87 kernels, held to the contract and the stored table"
                    : "the contract on the x87 model's steps, and the stored table");
    struct sigaction sa {};
    sa.sa_handler = on_fatal;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);

    const std::vector<Subject> all = subjects();
    const std::vector<gl_implementation> implementations = available_implementations();
    std::vector<Tally> tally(all.size());
    Gen gen(g_seed);
    Fenced src_mem(64 * 1024), dst_mem(128 * 1024), m_mem(4096);
    int reported = 0;
    auto report = [&](Tally &t, const std::string &what) {
        ++t.failures;
        if (reported++ < 20) ADD_FAILURE() << what;
    };
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t n = 0;; ++n) {
        if (n % 64 == 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds))
            break;
        const size_t which = gen.below(uint32_t(all.size()));
        const Subject &s = all[which];
        const Case k = gen.draw(s, implementations);
        const Expected e = expected(s, k);
        const unsigned comps = contract(k.family, e.category).components;
        Tally &t = tally[which];

        // The reference first, then what holds it.
#if GL_TRANSFORM_HAVE_X87_KERNELS
        const std::vector<uint32_t> want = x87_run(k, e);
        // Where the matrix lies across an element's own floats out of step
        // with its rows, the order of its reads and stores decides, which
        // the contract leaves to the x87 kernels.
        if (k.layout != Case::matrix_in_destination || k.m_at % 4 == 0) {
            const std::vector<uint32_t> stated = contract_run(k, e, kContractCheckedElements);
            const size_t words = 4 * size_t(std::min(k.count, kContractCheckedElements));
            if (!std::equal(want.begin(), want.begin() + words, stated.begin()))
                report(t, "the x87 kernel and the contract differ, case " + std::to_string(n) +
                              ", " + s.name + " category " + std::to_string(int(e.category)) +
                              ": " + hex_words(want.data(), words) + "vs " +
                              hex_words(stated.data(), words));
        }
#else
        const std::vector<uint32_t> want = contract_run(k, e, k.count);
#endif
        if (k.table_row) {
            ++t.table_calls;
            for (uint32_t i = 0; i < k.count; ++i) {
                uint32_t from_table[4];
                std::memcpy(from_table, &k.dst_before[4 * i], 16);
                table_element(k, e, from_table);
                if (std::memcmp(&want[4 * i], from_table, 16) != 0) {
                    report(t, "reference and table differ, case " + std::to_string(n) + ": " +
                                  hex_words(&want[4 * i], 4) + "vs " + hex_words(from_table, 4));
                    break;
                }
            }
        }

        // The subject's memory, against the fences: the destination ends
        // where the last element's last written float does; with one
        // address for both arrays (identity) the source's elements below it
        // fit in front.
        const size_t sbytes = k.src_image.size();
        const size_t visible = k.layout == Case::same_address ? 16 * size_t(k.count)
                                                              : dest_span(k, comps);
        const size_t below_dst =
            k.layout == Case::same_address && k.stride < 0 && k.count
                ? (k.count - 1) * size_t(-int64_t(k.stride)) + 4 * k.family
                : 0;
        unsigned char *dst_first =
            dst_mem.place(std::max<size_t>(visible + below_dst, 16), k.dst_high, k.dst_skew) +
            below_dst;
        if (visible) std::memcpy(dst_first, k.dst_before.data(), visible);
        unsigned char *src_first = dst_first, *src_lowest = nullptr;
        if (k.separate_source()) {
            src_lowest = src_mem.place(std::max<size_t>(sbytes, 16), k.src_high, k.src_skew);
            if (sbytes) std::memcpy(src_lowest, k.src_image.data(), sbytes);
            src_first = src_lowest + k.src_first;
        }
        const float *m;
        if (k.matrix_inaccessible) {
            m = static_cast<const float *>(inaccessible_page());
        } else if (k.layout == Case::matrix_in_destination) {
            m = reinterpret_cast<const float *>(dst_first + 4 * k.m_at);
        } else {
            unsigned char *m_at = m_mem.place(64, k.m_high, k.m_skew);
            std::memcpy(m_at, k.m, 64);
            m = reinterpret_cast<const float *>(m_at);
        }
        gl_point_array dst{reinterpret_cast<void *>(uintptr_t(0x5A5A5A5Au)),
                           reinterpret_cast<float *>(dst_first), 0xFFFFFFFFu, -777, 99,
                           k.dst_user_flags | (gen.word() & 0xFu)};
        const gl_point_array dst_header = dst;
        gl_point_array src{reinterpret_cast<void *>(uintptr_t(0xA5A5A5A5u)),
                           reinterpret_cast<float *>(src_first), k.count, k.stride,
                           k.src_components, 0xF0F0u};
        const gl_point_array src_header = src;

        g_family = k.family;
        g_category = k.category;
        g_implementation = k.implementation;
        g_precision = k.arg_precision;
        g_rounding = k.arg_rounding;
        g_returned = gl_matrix_category(-1);
        CallerState caller;
        caller.set_mxcsr = true;
        caller.mxcsr = k.mxcsr;
        caller.set_x87 = true;
        caller.x87_control = k.cw;
        caller.x87_status = k.x87_status;
        caller.stack_skew = k.stack_skew;
        g_running = s.name.c_str();
        g_case_number = n;
        const CheckedCallResult r =
            checked_call(caller, entry_function(s), &dst, m, &src, s.saved_registers);
        g_running = "";

        // Counts.
        ++t.calls;
        t.elements += k.count;
        ++t.by_precision[(e.cw >> 8) & 3];
        ++t.by_rounding[(e.cw >> 10) & 3];
        t.x87_unmasked += (k.cw & 0x3F) != 0x3F;
        t.mxcsr_hostile += k.mxcsr != 0x1F80;
        t.matrix_in_destination += k.layout == Case::matrix_in_destination;
        const uint16_t raised = uint16_t(r.x87_status & 0x3F & ~k.x87_status);
        t.x87_flags_raised += raised != 0;

        // Checks.
        std::string why;
        std::vector<uint32_t> got = k.dst_before;
        if (visible) std::memcpy(got.data(), dst_first, visible);
        size_t bad = 0;
        while (bad < got.size() && got[bad] == want[bad]) ++bad;
        if (bad < got.size()) {
            const size_t el = bad / 4;
            why += "element " + std::to_string(el) + ": got " + hex_words(&got[4 * el], 4) +
                   "want " + hex_words(&want[4 * el], 4) + "from source " +
                   hex_words(k.layout == Case::in_place ? &k.dst_before[4 * el] : &k.points[4 * el],
                             k.family) +
                   "; ";
        }
        if (r.mxcsr != k.mxcsr) {
            char b[64];
            std::snprintf(b, sizeof b, "MXCSR %04x left as %04x; ", k.mxcsr, r.mxcsr);
            why += b;
        }
        if ((r.x87_status & k.x87_status) != k.x87_status) why += "the caller's x87 flags cleared; ";
        if (s.no_x87 && raised) why += "x87 flags raised without x87 arithmetic; ";
        if (dst.count != k.count || dst.components != comps ||
            dst.flags != (dst_header.flags | ((1u << comps) - 1)) || dst.user != dst_header.user ||
            dst.elements != dst_header.elements || dst.stride != dst_header.stride)
            why += "destination header; ";
        if (std::memcmp(&src, &src_header, sizeof src) != 0) why += "source header written; ";
        if (sbytes && std::memcmp(k.src_image.data(), src_lowest, sbytes) != 0)
            why += "source elements written; ";
        if (classifies(s.entry) && g_returned != e.category)
            why += "returned category " + std::to_string(int(g_returned)) + ", want " +
                   std::to_string(int(e.category)) + "; ";
        if (!why.empty()) {
            char b[240];
            std::snprintf(b, sizeof b,
                          " [case %" PRIu64 ": category %d, count %u, stride %d, layout %d, "
                          "matrix at %u, cw %04x, arg mode %d/%d, MXCSR %04x, skew %u, "
                          "implementation %d]",
                          n, int(e.category), k.count, k.stride, int(k.layout), k.m_at, k.cw,
                          int(k.arg_precision), int(k.arg_rounding), k.mxcsr, k.stack_skew,
                          int(k.implementation));
            report(t, s.name + ": " + why + b + " matrix " + hex_words(k.m, 16));
        }
    }

    std::printf("[ fuzz     ] %-38s %7s %9s %6s %6s | %6s %6s %6s %6s | %6s %6s %6s %6s | %6s %6s "
                "%6s %4s\n",
                "subject", "calls", "elements", "table", "m_dst", "p24", "p53", "p64", "p_resv",
                "near", "down", "up", "zero", "x87um", "mxcsr", "x87fl", "fail");
    uint64_t failures = 0, calls = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const Tally &t = tally[i];
        std::printf("[ fuzz     ] %-38s %7" PRIu64 " %9" PRIu64 " %6" PRIu64 " %6" PRIu64
                    " | %6" PRIu64 " %6" PRIu64 " %6" PRIu64 " %6" PRIu64 " | %6" PRIu64
                    " %6" PRIu64 " %6" PRIu64 " %6" PRIu64 " | %6" PRIu64 " %6" PRIu64
                    " %6" PRIu64 " %4" PRIu64 "\n",
                    all[i].name.c_str(), t.calls, t.elements, t.table_calls,
                    t.matrix_in_destination, t.by_precision[0], t.by_precision[2],
                    t.by_precision[3], t.by_precision[1], t.by_rounding[0], t.by_rounding[1],
                    t.by_rounding[2], t.by_rounding[3], t.x87_unmasked, t.mxcsr_hostile,
                    t.x87_flags_raised, t.failures);
        failures += t.failures;
        calls += t.calls;
    }
    EXPECT_EQ(failures, 0u);
    EXPECT_GT(calls, 0u);
}

} // namespace
