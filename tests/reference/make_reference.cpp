// Writes the stored reference table of x87 bits (x87_reference.inc) from the
// x87 kernels themselves: for each row case, the floats every kernel stores
// under each of the twelve modes, and a few whole calls of several points
// (packed, strided, in place, and with the matrix inside the destination),
// and the same for the points3 and points4 kernels.
// Built on i386 only; the tests never run it. After a change to the kernels
// or to the cases:
//   cmake --build build/i386 --target make_reference
//   build/i386/tests/make_reference tests/reference/x87_reference.inc
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../crafted_rows.h"
#include "reference_layout.h"

namespace {

using namespace reference;

// The x87 kernels of the three families, [family - 2][category].
#define KERNEL_(prefix, tag, TAG, n) prefix##tag##_raw,
gl_transform_points2_fn *const kKernels[3][GL_MATRIX_CATEGORY_COUNT] = {
    {GL_FOR_EACH_MATRIX_CATEGORY(KERNEL_, gl_x86_transform_points2_)},
    {GL_FOR_EACH_MATRIX_CATEGORY(KERNEL_, gl_x86_transform_points3_)},
    {GL_FOR_EACH_MATRIX_CATEGORY(KERNEL_, gl_x86_transform_points4_)}};
#undef KERNEL_

// Runs the family's kernel c under mode i on the given words; the
// destination words in and out.
void run(unsigned family, gl_matrix_category c, int mode, const uint32_t *m,
         const unsigned char *src_bytes, uint32_t count, int32_t stride, bool in_place,
         uint32_t *dst_words) {
    gl_point_array dst{nullptr, reinterpret_cast<float *>(dst_words), 0, 16, 0, 0};
    gl_point_array src{nullptr,
                       in_place ? dst.elements
                                : reinterpret_cast<float *>(const_cast<unsigned char *>(src_bytes)),
                       count, in_place ? 16 : stride, family, 0};
    const uint16_t saved = gl_x87_get_control();
    gl_x87_set_control(gl_x87_control_with(saved, precision(mode), rounding(mode)));
    kKernels[family - 2][c](&dst, reinterpret_cast<const float *>(m), &src);
    gl_x87_set_control(saved);
    const unsigned n = components(family, c);
    if (dst.count != count || dst.components != n || dst.flags != (1u << n) - 1u) {
        std::fprintf(stderr, "points%u kernel %d left a wrong header\n", family, int(c));
        std::exit(1);
    }
}

std::vector<uint32_t> row_words(const RowCase &k) {
    std::vector<uint32_t> w = {k.x, k.a, k.y, k.b, k.t};
    for (int mode = 0; mode < kModes; ++mode) {
        uint32_t out[kOutputs];
        uint32_t results[GL_MATRIX_CATEGORY_COUNT][4];
        for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
            uint32_t m[16], xy[2];
            row_call(gl_matrix_category(c), w.data(), m, xy);
            for (uint32_t &d : results[c]) d = kSentinel;
            run(2, gl_matrix_category(c), mode, m, reinterpret_cast<unsigned char *>(xy), 1, 8,
                false, results[c]);
        }
        out[kRow] = results[GL_MATRIX_GENERAL][0];
        out[kScaledX] = results[GL_MATRIX_3D_NO_ROT][0];
        out[kScaledY] = results[GL_MATRIX_3D_NO_ROT][1];
        out[kProductX] = results[GL_MATRIX_PERSPECTIVE][0];
        out[kProductY] = results[GL_MATRIX_PERSPECTIVE][1];
        // Every kernel must agree with what the table will claim for it.
        for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
            uint32_t want[4];
            row_result(gl_matrix_category(c), w.data(), out, want);
            if (std::memcmp(want, results[c], 16) != 0) {
                std::fprintf(stderr, "kernel %d disagrees with the others on a row case\n", c);
                std::exit(1);
            }
        }
        w.insert(w.end(), out, out + kOutputs);
    }
    return w;
}

// ---- the points3 and points4 families ----------------------------------------

// x, y, z, w, the matrix, then the outputs of every mode and both families.
std::vector<uint32_t> family_case_words(const uint32_t in[4], const uint32_t m[16]) {
    std::vector<uint32_t> w(in, in + 4);
    w.insert(w.end(), m, m + 16);
    for (int mode = 0; mode < kModes; ++mode)
        for (unsigned family = 3; family <= 4; ++family) {
            uint32_t results[GL_MATRIX_CATEGORY_COUNT][4];
            for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                for (uint32_t &d : results[c]) d = kSentinel;
                run(family, gl_matrix_category(c), mode, m,
                    reinterpret_cast<const unsigned char *>(in), 1, 16, false, results[c]);
            }
            uint32_t out[kFamilyOutputs];
            std::memcpy(out + kGeneral, results[GL_MATRIX_GENERAL], 16);
            std::memcpy(out + kPerspective, results[GL_MATRIX_PERSPECTIVE], 16);
            std::memcpy(out + k2d, results[GL_MATRIX_2D], 8);
            std::memcpy(out + kNoRot, results[GL_MATRIX_3D_NO_ROT], 12);
            for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                uint32_t want[4];
                family_result(family, gl_matrix_category(c), w.data(), out, want);
                if (std::memcmp(want, results[c], 16) != 0) {
                    std::fprintf(stderr, "points%u kernel %d disagrees with the table's claim\n",
                                 family, c);
                    std::exit(1);
                }
            }
            w.insert(w.end(), out, out + kFamilyOutputs);
        }
    return w;
}

// The family cases: random points under random matrices of distinct
// elements, then the crafted rows, each with one value per matrix column so
// that every general row computes the case.
std::vector<std::vector<uint32_t>> family_cases(std::mt19937 &rng) {
    std::vector<std::vector<uint32_t>> all;
    for (int i = 0; i < 48; ++i) {
        uint32_t in[4], m[16];
        const bool bits = i % 2 == 0;  // any pattern, or moderate finite floats
        auto value = [&]() -> uint32_t {
            if (bits) return rng();
            return (rng() & 0x80000000u) | (uint32_t(115 + rng() % 25) << 23) | (rng() & 0x7FFFFFu);
        };
        for (uint32_t &v : in) v = value();
        for (uint32_t &v : m) v = value();
        all.push_back(family_case_words(in, m));
    }
    // Sums near a float midpoint are where a wrong bound shows: more of
    // them; every NaN pair and triple; the grid evenly sampled.
    for (const Row4Family &f : row4_families(105, 96)) {
        const bool grid = f.cases.size() > 1000, nan = f.name.find("NaN") != std::string::npos;
        const size_t take = grid ? 48 : nan ? 84 : f.name.find("midpoint") != std::string::npos ? 96 : 16;
        const size_t step = f.cases.size() / take;
        for (size_t i = 0; i < f.cases.size(); i += step) {
            const Row4Case &k = f.cases[i];
            uint32_t m[16];
            for (int j = 0; j < 4; ++j) {
                m[j] = k.a;
                m[4 + j] = k.b;
                m[8 + j] = k.c;
                m[12 + j] = k.d;
            }
            all.push_back(family_case_words(&k.x, m));
        }
    }
    return all;
}

// A few whole calls per family, category and mode: packed, strided, in
// place, and with the matrix inside the destination.
std::vector<uint32_t> call_words(std::mt19937 &rng) {
    std::vector<uint32_t> all;
    const std::vector<uint32_t> &specials = special_floats();
    auto value = [&]() -> uint32_t {
        if (rng() % 6 == 0) return specials[rng() % specials.size()];
        // A finite float of moderate size: exponent in [-8, 8].
        return (rng() & 0x80000000u) | (uint32_t(119 + rng() % 17) << 23) | (rng() & 0x7FFFFFu);
    };
    const uint32_t count = 8;
    for (unsigned family = 2; family <= 4; ++family)
        for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c)
            for (int mode = 0; mode < kModes; ++mode) {
                const Layout layout = Layout((mode + c + family) % 3);
                const int32_t strides[] = {int32_t(4 * family), int32_t(4 * family + 4), 20, 0};
                const int32_t stride = layout == kSeparate ? strides[mode % 4] : 16;
                uint32_t m[16];
                for (uint32_t &e : m) e = value();
                std::vector<uint32_t> dst(4 * count), elements(family * count);
                for (uint32_t &d : dst) d = layout == kSeparate ? kSentinel : value();
                for (uint32_t &p : elements) p = value();
                if (layout == kInPlace)
                    for (uint32_t i = 0; i < count; ++i)
                        std::memcpy(&dst[4 * i], &elements[family * i], 4 * family);
                if (layout == kMatrixInDestination) std::memcpy(&dst[kMatrixAt], m, 64);
                std::vector<unsigned char> src(source_size(family, count, stride));
                source_bytes(family, elements.data(), count, stride, src.data(), src.size());
                all.insert(all.end(), {family, uint32_t(c), uint32_t(mode), uint32_t(layout), count,
                                       uint32_t(stride)});
                if (layout != kMatrixInDestination) all.insert(all.end(), m, m + 16);
                all.insert(all.end(), dst.begin(), dst.end());
                if (layout != kInPlace) all.insert(all.end(), elements.begin(), elements.end());
                run(family, gl_matrix_category(c), mode,
                    layout == kMatrixInDestination ? &dst[kMatrixAt] : m, src.data(), count, stride,
                    layout == kInPlace, dst.data());
                all.insert(all.end(), dst.begin(), dst.end());
            }
    return all;
}

void write_words(FILE *f, const uint32_t *w, size_t n, size_t per_line) {
    for (size_t i = 0; i < n; ++i)
        std::fprintf(f, "0x%08x,%s", unsigned(w[i]), (i + 1) % per_line == 0 || i + 1 == n ? "\n" : "");
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.inc\n", argv[0]);
        return 2;
    }
    std::vector<RowCase> cases;
    for (const RowFamily &f : {random_bit_rows(101, 150), random_close_rows(102, 150)})
        cases.insert(cases.end(), f.cases.begin(), f.cases.end());
    // Enough of each crafted family that a path which rounds near a float's
    // midpoint differently from the unit, and which only builds without the
    // unit run, is caught by the table there too.
    constexpr size_t kPerFamily = 64;
    for (const RowFamily &f : crafted_row_families(103, kPerFamily)) {
        // The exhaustive pairs family is large: kPerFamily of them, evenly spread.
        const size_t step = f.cases.size() > kPerFamily ? f.cases.size() / kPerFamily : 1;
        for (size_t i = 0; i < f.cases.size(); i += step) cases.push_back(f.cases[i]);
    }
    std::mt19937 rng(104);

    FILE *f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    auto write_rows = [f](const char *declaration, const std::vector<std::vector<uint32_t>> &rows) {
        std::fprintf(f, "%s = {\n", declaration);
        for (const std::vector<uint32_t> &w : rows) {
            std::fprintf(f, "{");
            write_words(f, w.data(), w.size(), 10);
            std::fprintf(f, "},\n");
        }
        std::fprintf(f, "};\n");
    };
    std::fprintf(f,
                 "// x87 bits from the i386 kernels, written by tests/reference/make_reference.cpp;\n"
                 "// layout in tests/reference/reference_layout.h. Do not edit by hand.\n");
    std::vector<std::vector<uint32_t>> rows;
    for (const RowCase &k : cases) rows.push_back(row_words(k));
    write_rows("static const uint32_t kReferenceRows[][reference::kRowWords]", rows);
    std::mt19937 family_rng(106);
    const std::vector<std::vector<uint32_t>> family = family_cases(family_rng);
    write_rows("static const uint32_t kReferenceFamilyRows[][reference::kFamilyCaseWords]", family);
    std::fprintf(f, "static const uint32_t kReferenceCalls[] = {\n");
    const std::vector<uint32_t> calls = call_words(rng);
    write_words(f, calls.data(), calls.size(), 10);
    std::fprintf(f, "};\n");
    std::fclose(f);
    std::printf("%zu row cases, %zu family cases, %zu call words\n", cases.size(), family.size(),
                calls.size());
    return 0;
}
