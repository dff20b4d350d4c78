// A differential fuzzer for callers in any state: every implementation's
// kernels and every dispatcher entry, against the x87 kernels run plainly
// (i386) or, without them, the x87 model's instruction sequences and the
// stored table of x87 bits, on random layouts (strides 0 and negative,
// misaligned elements, in place, every buffer against an inaccessible page
// at either end) from a hostile caller: any MXCSR (flags set, flush to zero,
// denormals are zero, directed rounding, exceptions unmasked), any of the
// twelve x87 modes and the reserved precision, x87 status flags already set,
// and, where a kernel promises not to trap, unmasked x87 exceptions; through
// the checked call, with random callee-saved registers and a stack off its
// 16-byte alignment on i386.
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

// ---------------------------------------------------------------------------
// The contract, as this test states it.

constexpr unsigned kComponents[GL_MATRIX_CATEGORY_COUNT] = {4, 4, 3, 3, 2, 2, 2};

bool meets(const uint32_t m[16], gl_matrix_category c) {
    const Condition &k = condition(c);
    for (int i : k.zero)
        if ((m[i] & 0x7FFFFFFFu) != 0) return false;
    for (int i : k.one)
        if (m[i] != 0x3F800000u) return false;
    return true;
}

gl_matrix_category classify(const uint32_t m[16]) {
    for (gl_matrix_category c :
         {GL_MATRIX_IDENTITY, GL_MATRIX_2D_NO_ROT, GL_MATRIX_2D, GL_MATRIX_3D_NO_ROT,
          GL_MATRIX_3D, GL_MATRIX_PERSPECTIVE})
        if (meets(m, c)) return c;
    return GL_MATRIX_GENERAL;
}

#if !GL_TRANSFORM_HAVE_X87_KERNELS
// The floats one element of category c gets, from the x87 model's sequences.
void model_element(gl_matrix_category c, xm::mode md, const uint32_t *m, uint32_t x, uint32_t y,
                   uint32_t out[4]) {
    switch (c) {
    case GL_MATRIX_PERSPECTIVE:
        out[0] = xm::product(x, m[0], md);
        out[1] = xm::product(y, m[5], md);
        out[2] = m[14];
        out[3] = 0;
        return;
    case GL_MATRIX_3D_NO_ROT:
    case GL_MATRIX_2D_NO_ROT:
        out[0] = xm::scaled(x, m[0], m[12], md);
        out[1] = xm::scaled(y, m[5], m[13], md);
        if (c == GL_MATRIX_3D_NO_ROT) out[2] = m[14];
        return;
    case GL_MATRIX_IDENTITY:
        out[0] = x;
        out[1] = y;
        return;
    default:
        for (unsigned i = 0; i < kComponents[c]; ++i)
            out[i] = xm::row(x, m[i], y, m[4 + i], m[12 + i], md);
        return;
    }
}
#endif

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
// What is run: each kernel of each implementation, and the dispatcher entries.

enum class Entry { kernel, classify, as, with_mode, as_with_mode, kernel_lookup };

struct Subject {
    std::string name;
    Entry entry;
    const Kernel *k;  // Entry::kernel
    bool never_traps;  // under unmasked x87 exceptions
    bool no_x87;       // does no x87 arithmetic at all
};

// The dispatcher entries, behind the kernels' signature so that the checked
// call runs them; their other arguments travel in these.
gl_matrix_category g_category, g_returned;
gl_x87_precision g_precision;
gl_x87_rounding g_rounding;

void classify_entry(gl_point_array *d, const float *m, const gl_point_array *s) {
    g_returned = gl_transform_points2(d, m, s);
}
void as_entry(gl_point_array *d, const float *m, const gl_point_array *s) {
    gl_transform_points2_as(g_category, d, m, s);
}
void with_mode_entry(gl_point_array *d, const float *m, const gl_point_array *s) {
    g_returned = gl_transform_points2_with_mode(g_precision, g_rounding, d, m, s);
}
void as_with_mode_entry(gl_point_array *d, const float *m, const gl_point_array *s) {
    gl_transform_points2_as_with_mode(g_category, g_precision, g_rounding, d, m, s);
}
void kernel_lookup_entry(gl_point_array *d, const float *m, const gl_point_array *s) {
    gl_transform_points2_kernel(g_category)(d, m, s);
}

std::vector<Subject> subjects() {
    std::vector<Subject> v;
    for (const Kernel &k : kernels()) {
        const bool x87 = k.implementation == GL_IMPL_X87;
        // Off i386 the vector kernels hand unsupported modes to the portable
        // ones; on i386 to the x87 kernels.
        const bool traps = x87 || (GL_TRANSFORM_HAVE_X87_KERNELS && k.implementation != GL_IMPL_PORTABLE);
        v.push_back({k.name, Entry::kernel, &k, !traps, !x87 && !GL_TRANSFORM_HAVE_X87_KERNELS});
    }
    const bool dispatcher_traps = GL_TRANSFORM_HAVE_X87_KERNELS;
    const bool dispatcher_no_x87 = !GL_TRANSFORM_HAVE_X87_KERNELS;
    v.push_back({"dispatch", Entry::classify, nullptr, !dispatcher_traps, dispatcher_no_x87});
    v.push_back({"dispatch_as", Entry::as, nullptr, !dispatcher_traps, dispatcher_no_x87});
    v.push_back({"dispatch_with_mode", Entry::with_mode, nullptr, !dispatcher_traps, dispatcher_no_x87});
    v.push_back({"dispatch_as_with_mode", Entry::as_with_mode, nullptr, !dispatcher_traps,
                 dispatcher_no_x87});
    v.push_back({"dispatch_kernel_lookup", Entry::kernel_lookup, nullptr, !dispatcher_traps,
                 dispatcher_no_x87});
    return v;
}

// ---------------------------------------------------------------------------
// Cases.

struct Case {
    gl_matrix_category category;  // of the kernel or the _as entries
    uint32_t m[16];
    bool matrix_inaccessible;     // identity only: the matrix is never read
    uint32_t count;
    int32_t stride;
    enum { separate, in_place, same_address } layout;
    std::vector<uint32_t> xy;          // the source pairs (separate layouts)
    std::vector<uint32_t> dst_before;  // 4 * count words
    // The caller's state.
    uint16_t cw;          // precision, rounding, masks
    uint16_t x87_status;  // flags of masked exceptions
    uint32_t mxcsr;
    unsigned stack_skew;
    gl_x87_precision arg_precision;  // the _with_mode entries
    gl_x87_rounding arg_rounding;
    const uint32_t *table_row;  // a stored row case every point repeats, or null
    // Placement.
    bool src_high, dst_high, m_high;
    unsigned src_skew, dst_skew, m_skew;
    uint32_t dst_user_flags;
};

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

    // A matrix near category c's condition: its fixed elements mostly right,
    // now and then a near miss (a subnormal, a NaN, 1 + 1 ulp) the
    // classifier must not mistake.
    void matrix(gl_matrix_category c, uint32_t m[16]) {
        for (int i = 0; i < 16; ++i) m[i] = value();
        const Condition &k = condition(c);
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

    int32_t stride() {
        static const int32_t strides[] = {8, 8, 8, 16, 16, 0, -8, -16, -12, 12, 20, 24, 9, 32, 64, -20, -64};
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

    Case draw(const Subject &s) {
        Case k{};
        const bool classifies = s.entry == Entry::classify || s.entry == Entry::with_mode;
        k.category = s.k ? s.k->category : gl_matrix_category(below(GL_MATRIX_CATEGORY_COUNT));
        k.count = count();
        k.stride = stride();
        k.layout = Case::separate;
        if (chance(15)) {
            k.layout = Case::in_place;
            k.stride = 16;
        } else if (chance(5) && (k.category == GL_MATRIX_IDENTITY || !s.k)) {
            // Identity with both arrays at one address: any stride.
            k.layout = Case::same_address;
            k.category = GL_MATRIX_IDENTITY;
        }
        k.table_row = chance(25) ? kReferenceRows[below(std::size(kReferenceRows))] : nullptr;
        if (k.layout == Case::same_address) {
            k.table_row = nullptr;
            for (int i = 0; i < 16; ++i) k.m[i] = word() & 0x80000000u;  // zeros of either sign
            k.m[0] = k.m[5] = k.m[10] = k.m[15] = 0x3F800000u;
        } else if (k.table_row) {
            // The table's single-point call of that category, every point the same.
            uint32_t xy[2];
            reference::row_call(k.category, k.table_row, k.m, xy);
            if (classifies && classify(k.m) != k.category) k.table_row = nullptr;
        } else {
            matrix(gl_matrix_category(below(GL_MATRIX_CATEGORY_COUNT)), k.m);
        }
        k.matrix_inaccessible = k.category == GL_MATRIX_IDENTITY && !classifies && chance(30);
        k.xy.resize(2 * size_t(k.count));
        for (uint32_t i = 0; i < k.count; ++i) {
            k.xy[2 * i] = k.table_row ? k.table_row[0] : value();
            k.xy[2 * i + 1] = k.table_row ? k.table_row[2] : value();
        }
        if (k.stride == 0)  // one source element for every point
            for (uint32_t i = 1; i < k.count; ++i) {
                k.xy[2 * i] = k.xy[0];
                k.xy[2 * i + 1] = k.xy[1];
            }
        k.dst_before.resize(4 * size_t(k.count));
        for (uint32_t &w : k.dst_before) w = chance(50) ? reference::kSentinel : word();
        if (k.layout == Case::in_place)
            for (uint32_t i = 0; i < k.count; ++i) {
                k.dst_before[4 * i] = k.xy[2 * i];
                k.dst_before[4 * i + 1] = k.xy[2 * i + 1];
            }

        // The caller: one of the modes (now and then the reserved precision),
        // masks unmasked only where the subject promises not to trap.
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
        static const gl_x87_precision ps[] = {GL_X87_PRECISION_24, GL_X87_PRECISION_53,
                                              GL_X87_PRECISION_64, gl_x87_precision(1)};
        k.arg_precision = ps[chance(8) ? 3 : below(3)];
        k.arg_rounding = gl_x87_rounding(below(4));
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

// The category and mode a case runs under, by the contract.
struct Expected {
    gl_matrix_category category;
    uint16_t cw;  // the control word of the reference run (masks all set)
};

Expected expected(const Subject &s, const Case &k) {
    Expected e{k.category, uint16_t(k.cw | 0x3F)};
    if (s.entry == Entry::kernel) e.category = s.k->category;
    if (s.entry == Entry::classify || s.entry == Entry::with_mode) e.category = classify(k.m);
    if (s.entry == Entry::with_mode || s.entry == Entry::as_with_mode)
        e.cw = gl_x87_control_with(e.cw, k.arg_precision, k.arg_rounding);
    return e;
}

// The source bytes of a case: x, y at every element, `filler` between.
size_t source_span(const Case &k) {
    const size_t step = size_t(k.stride < 0 ? -int64_t(k.stride) : k.stride);
    return k.count ? (k.count - 1) * step + 8 : 0;
}
size_t dest_span(const Case &k, unsigned components) {
    return k.count ? 16 * size_t(k.count - 1) + 4 * components : 0;
}

// The floats the case's destination holds after the call, by the reference.
std::vector<uint32_t> reference_run(const Case &k, const Expected &e) {
    std::vector<uint32_t> out = k.dst_before;
#if GL_TRANSFORM_HAVE_X87_KERNELS
    // The x87 kernel itself, called plainly under the mode, all masked, on
    // packed copies.
    std::vector<uint32_t> src_words(k.xy);
    src_words.resize(src_words.size() + 2);
    gl_point_array d{nullptr, reinterpret_cast<float *>(out.data()), 0, 16, 0, 0};
    gl_point_array s{nullptr, reinterpret_cast<float *>(src_words.data()), k.count, 8, 2, 0};
    if (k.layout != Case::separate) {
        s.elements = d.elements;
        s.stride = 16;
    }
    const uint16_t saved = gl_x87_get_control();
    gl_x87_set_control(e.cw);
    gl_implementation_kernel(GL_IMPL_X87, e.category)(&d, reinterpret_cast<const float *>(k.m), &s);
    gl_x87_set_control(saved);
#else
    const xm::mode md = xm::mode_from_control(e.cw);
    for (uint32_t i = 0; i < k.count; ++i) {
        const uint32_t x = k.layout == Case::separate ? k.xy[2 * i] : out[4 * i];
        const uint32_t y = k.layout == Case::separate ? k.xy[2 * i + 1] : out[4 * i + 1];
        model_element(e.category, md, k.m, x, y, &out[4 * i]);
    }
#endif
    return out;
}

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

TEST(HostileFuzz, EveryImplementationAndEntryAgainstTheX87Bits) {
    const uint64_t seconds = environment_number("HOSTILE_FUZZ_SECONDS", 3);
    g_seed = environment_number("HOSTILE_FUZZ_SEED", 1);
    std::printf("[ fuzz     ] seed %" PRIu64 ", %" PRIu64 " s; reference: %s\n", g_seed, seconds,
                GL_TRANSFORM_HAVE_X87_KERNELS ? "the x87 kernels and the stored table"
                                              : "the x87 model's sequences and the stored table");
    struct sigaction sa {};
    sa.sa_handler = on_fatal;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);

    const std::vector<Subject> all = subjects();
    std::vector<Tally> tally(all.size());
    Gen gen(g_seed);
    Fenced src_mem(64 * 1024), dst_mem(128 * 1024), m_mem(4096);
    int reported = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t n = 0;; ++n) {
        if (n % 64 == 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds))
            break;
        const size_t which = gen.below(uint32_t(all.size()));
        const Subject &s = all[which];
        const Case k = gen.draw(s);
        const Expected e = expected(s, k);
        const unsigned comps = kComponents[e.category];

        // The reference first, then its table check.
        std::vector<uint32_t> want = reference_run(k, e);
        Tally &t = tally[which];
        if (k.table_row) {
            ++t.table_calls;
            for (uint32_t i = 0; i < k.count; ++i) {
                uint32_t row[4];
                std::memcpy(row, &want[4 * i], 16);
                std::vector<uint32_t> from_table(k.dst_before.begin() + 4 * i,
                                                 k.dst_before.begin() + 4 * i + 4);
                table_element(k, e, from_table.data());
                if (std::memcmp(row, from_table.data(), 16) != 0) {
                    ++t.failures;
                    if (reported++ < 20)
                        ADD_FAILURE() << "reference and table differ, case " << n << ": "
                                      << hex_words(row, 4) << "vs " << hex_words(from_table.data(), 4);
                    break;
                }
            }
        }

        // The subject's memory, against the fences: the destination ends
        // where the last element's last written float does; with one
        // address for both arrays (identity) the source's elements below it
        // fit in front.
        const size_t sbytes = source_span(k);
        const size_t visible = k.layout == Case::same_address ? 16 * size_t(k.count)
                                                              : dest_span(k, comps);
        const size_t below_dst = k.layout == Case::same_address && k.stride < 0 ? sbytes : 0;
        unsigned char *dst_first =
            dst_mem.place(std::max<size_t>(visible + below_dst, 16), k.dst_high, k.dst_skew) +
            below_dst;
        if (visible) std::memcpy(dst_first, k.dst_before.data(), visible);
        unsigned char *src_first = dst_first, *src_lowest = nullptr;
        if (k.layout == Case::separate) {
            src_lowest = src_mem.place(std::max<size_t>(sbytes, 8), k.src_high, k.src_skew);
            for (size_t i = 0; i + 4 <= sbytes; i += 4)
                std::memcpy(src_lowest + i, &reference::kUnread, 4);
            src_first = k.stride < 0 ? src_lowest + sbytes - 8 : src_lowest;
            for (uint32_t i = 0; i < k.count; ++i)
                std::memcpy(src_first + ptrdiff_t(i) * k.stride, &k.xy[2 * i], 8);
        }
        const std::vector<unsigned char> src_image(src_lowest, src_lowest + (src_lowest ? sbytes : 0));
        const float *m;
        if (k.matrix_inaccessible) {
            m = static_cast<const float *>(inaccessible_page());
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
                           reinterpret_cast<float *>(src_first), k.count, k.stride, 7, 0xF0F0u};
        const gl_point_array src_header = src;

        g_category = k.category;
        g_precision = k.arg_precision;
        g_rounding = k.arg_rounding;
        g_returned = gl_matrix_category(-1);
        gl_transform_points2_fn *fn = s.k ? s.k->impl
                                          : s.entry == Entry::classify     ? classify_entry
                                          : s.entry == Entry::as           ? as_entry
                                          : s.entry == Entry::with_mode    ? with_mode_entry
                                          : s.entry == Entry::as_with_mode ? as_with_mode_entry
                                                                           : kernel_lookup_entry;
        CallerState caller;
        caller.set_mxcsr = true;
        caller.mxcsr = k.mxcsr;
        caller.set_x87 = true;
        caller.x87_control = k.cw;
        caller.x87_status = k.x87_status;
        caller.stack_skew = k.stack_skew;
        g_running = s.name.c_str();
        g_case_number = n;
        const CheckedCallResult r = checked_call(caller, fn, &dst, m, &src,
                                                 s.k ? s.k->saved_registers : kUncheckedDepth);
        g_running = "";

        // Counts.
        ++t.calls;
        t.elements += k.count;
        ++t.by_precision[(e.cw >> 8) & 3];
        ++t.by_rounding[(e.cw >> 10) & 3];
        t.x87_unmasked += (k.cw & 0x3F) != 0x3F;
        t.mxcsr_hostile += k.mxcsr != 0x1F80;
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
                   "want " + hex_words(&want[4 * el], 4) + "from x, y " +
                   hex_words(k.layout == Case::separate ? &k.xy[2 * el] : &k.dst_before[4 * el], 2) +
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
        if (src_lowest && sbytes && std::memcmp(src_image.data(), src_lowest, sbytes) != 0)
            why += "source elements written; ";
        if ((s.entry == Entry::classify || s.entry == Entry::with_mode) && g_returned != e.category)
            why += "returned category " + std::to_string(int(g_returned)) + ", want " +
                   std::to_string(int(e.category)) + "; ";
        if (!why.empty()) {
            ++t.failures;
            if (reported++ < 20) {
                char b[200];
                std::snprintf(b, sizeof b,
                              " [case %" PRIu64 ": category %d, count %u, stride %d, layout %d, cw "
                              "%04x, arg mode %d/%d, MXCSR %04x, skew %u]",
                              n, int(e.category), k.count, k.stride, int(k.layout), k.cw,
                              int(k.arg_precision), int(k.arg_rounding), k.mxcsr, k.stack_skew);
                ADD_FAILURE() << s.name << ": " << why << b << " matrix " << hex_words(k.m, 16);
            }
        }
    }

    std::printf("[ fuzz     ] %-24s %9s %11s %7s | %8s %8s %8s %8s | %8s %8s %8s %8s | %8s %8s %8s %5s\n",
                "subject", "calls", "elements", "table", "p24", "p53", "p64", "p_resv", "nearest",
                "down", "up", "zero", "x87unmsk", "mxcsr", "x87flags", "fail");
    uint64_t failures = 0, calls = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const Tally &t = tally[i];
        std::printf("[ fuzz     ] %-24s %9" PRIu64 " %11" PRIu64 " %7" PRIu64 " | %8" PRIu64
                    " %8" PRIu64 " %8" PRIu64 " %8" PRIu64 " | %8" PRIu64 " %8" PRIu64 " %8" PRIu64
                    " %8" PRIu64 " | %8" PRIu64 " %8" PRIu64 " %8" PRIu64 " %5" PRIu64 "\n",
                    all[i].name.c_str(), t.calls, t.elements, t.table_calls, t.by_precision[0],
                    t.by_precision[2], t.by_precision[3], t.by_precision[1], t.by_rounding[0],
                    t.by_rounding[1], t.by_rounding[2], t.by_rounding[3], t.x87_unmasked,
                    t.mxcsr_hostile, t.x87_flags_raised, t.failures);
        failures += t.failures;
        calls += t.calls;
    }
    EXPECT_EQ(failures, 0u);
    EXPECT_GT(calls, 0u);
}

} // namespace
