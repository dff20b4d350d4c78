// The calling frame every kernel shares: the header update, the empty
// source, the fields no kernel may touch, the walk with the source stride and
// the fixed 16-byte destination step, and a transform in place.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#include "checked_call.h"
#include "support.h"

namespace {

class Frame : public testing::TestWithParam<Kernel> {
protected:
    const Kernel &k() const { return GetParam(); }
    uint32_t mask() const { return (1u << k().components) - 1u; }

    // A matrix of random small values: the frame does not care about the
    // category, and the comparisons below are within one kernel.
    void SetUp() override {
        FloatSource f(42);
        f.tame(m_, 16);
        f.tame(xy_.data(), xy_.size());
    }
    float m_[16];
    std::vector<float> xy_ = std::vector<float>(2 * 9);
};

// A record with watched words on both sides, to catch writes outside the
// fields a kernel may touch.
struct WatchedRecord {
    uint32_t before[2];
    gl_point_array rec;
    uint32_t after[4];
    WatchedRecord() {
        std::memset(this, 0x5C, sizeof *this);
    }
};

TEST_P(Frame, EmptySourceSetsTheHeaderAndTouchesNoElement) {
    // Nothing reachable: any element or matrix access faults.
    float *nowhere = static_cast<float *>(const_cast<void *>(inaccessible_page()));
    for (uint32_t old_flags : {0u, 0x30u, 0xFu}) {
        gl_point_array src{nullptr, nowhere, 0, 8, 2, GL_MASK_XY};
        gl_point_array dst{nullptr, nowhere, 7, 16, 4, old_flags};
        checked_call(k(), &dst, reinterpret_cast<const float *>(nowhere), &src);
        EXPECT_EQ(dst.count, 0u);
        EXPECT_EQ(dst.components, k().components);
        EXPECT_EQ(dst.flags, old_flags | mask());
        EXPECT_EQ(dst.stride, 16);
        EXPECT_EQ(dst.elements, nowhere);
    }
}

TEST_P(Frame, MaskIsOredIntoFlagsAndNoBitIsCleared) {
    for (uint32_t old_flags : {0u, 0x1u, 0x5u, 0x8u, 0xFu, 0x30u, 0x80000000u, 0xFFFFFFF0u,
                               0xFFFFFFFFu}) {
        SourcePoints src(xy_, 8);
        Destination dst(src.record.count);
        dst.record.flags = old_flags;
        dst.record.count = 12345;
        dst.record.components = 9;
        checked_call(k(), &dst.record, m_, &src.record);
        EXPECT_EQ(dst.record.flags, old_flags | mask()) << std::hex << old_flags;
        EXPECT_EQ(dst.record.count, src.record.count);
        EXPECT_EQ(dst.record.components, k().components);
    }
}

TEST_P(Frame, OnlyTheContractFieldsAreAccessed) {
    SourcePoints points(xy_, 8);
    Destination out(points.record.count);
    WatchedRecord src, dst;
    src.rec.elements = points.record.elements;
    src.rec.count = points.record.count;
    src.rec.stride = 8;
    dst.rec.elements = out.record.elements;
    dst.rec.flags = 0;
    WatchedRecord src_before = src, dst_before = dst;

    checked_call(k(), &dst.rec, m_, &src.rec);

    EXPECT_EQ(std::memcmp(&src, &src_before, sizeof src), 0) << "source record changed";
    EXPECT_EQ(std::memcmp(dst.before, dst_before.before, sizeof dst.before), 0);
    EXPECT_EQ(std::memcmp(dst.after, dst_before.after, sizeof dst.after), 0)
        << "memory past flags changed";
    EXPECT_EQ(std::memcmp(&dst.rec.user, &dst_before.rec.user, sizeof(void *)), 0)
        << "leading field changed";
    EXPECT_EQ(dst.rec.stride, dst_before.rec.stride) << "destination stride changed";
    EXPECT_EQ(dst.rec.elements, dst_before.rec.elements);
}

// A record in a read-write page between two inaccessible ones, placed so
// that either the fields before `elements` (the leading `user`) or those from
// byte `tail` on lie on an inaccessible page: any access to them faults.
class FencedRecord {
public:
    static FencedRecord user_fenced() { return FencedRecord(true, 0); }
    static FencedRecord tail_fenced(size_t tail) { return FencedRecord(false, tail); }
    ~FencedRecord() { munmap(map_, 3 * page_); }
    FencedRecord(const FencedRecord &) = delete;
    FencedRecord &operator=(const FencedRecord &) = delete;
    FencedRecord(FencedRecord &&o) noexcept : map_(o.map_), page_(o.page_), rec_(o.rec_) {
        o.map_ = nullptr;
        o.page_ = 0;
    }

    // Sets the fields the kernels may read or write; the rest stay fenced.
    gl_point_array *init(float *elements, uint32_t count, int32_t stride, bool source) {
        rec_->elements = elements;
        rec_->count = count;
        rec_->stride = stride;
        if (!source) {
            rec_->components = 0;
            rec_->flags = 0x40;
        }
        return rec_;
    }

private:
    FencedRecord(bool user, size_t tail) : page_(size_t(sysconf(_SC_PAGESIZE))) {
        void *p = mmap(nullptr, 3 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        map_ = static_cast<unsigned char *>(p);
        unsigned char *rw = map_ + page_;
        if (mprotect(rw, page_, PROT_READ | PROT_WRITE) != 0) std::abort();
        unsigned char *at = user ? rw - offsetof(gl_point_array, elements) : rw + page_ - tail;
        rec_ = reinterpret_cast<gl_point_array *>(at);
    }
    unsigned char *map_;
    size_t page_;
    gl_point_array *rec_;
};

// The fields no kernel may read: the leading field of both records, the
// source's components and flags, and anything after the destination's
// flags, each on an inaccessible page in turn.
TEST_P(Frame, NoOtherFieldIsRead) {
    SourcePoints points(xy_, 8);
    Destination want(points.record.count);
    checked_call(k(), &want.record, m_, &points.record);

    const uint32_t n = points.record.count;
    struct Placement {
        const char *what;
        bool fence_source;
        FencedRecord fenced;
    };
    Placement placements[] = {
        {"source user", true, FencedRecord::user_fenced()},
        {"source components and flags", true,
         FencedRecord::tail_fenced(offsetof(gl_point_array, components))},
        {"destination user", false, FencedRecord::user_fenced()},
        {"past the destination's flags", false, FencedRecord::tail_fenced(sizeof(gl_point_array))},
    };
    for (Placement &p : placements) {
        SCOPED_TRACE(p.what);
        Destination got(n);
        gl_point_array plain_src = points.record, plain_dst = got.record;
        gl_point_array *src = &plain_src, *dst = &plain_dst;
        if (p.fence_source)
            src = p.fenced.init(points.record.elements, n, 8, true);
        else
            dst = p.fenced.init(got.record.elements, 0, 16, false);
        checked_call(k(), dst, m_, src);
        EXPECT_EQ(words(got.storage), words(want.storage));
        EXPECT_EQ(dst->count, n);
        EXPECT_EQ(dst->components, k().components);
    }
}

// Every source stride yields what a packed source with the same x, y gives.
TEST_P(Frame, SourceStrideOnlyChangesWhereXAndYAreRead) {
    SourcePoints packed(xy_, 8);
    Destination want(packed.record.count);
    checked_call(k(), &want.record, m_, &packed.record);

    for (int32_t stride : {8, 12, 16, 20, 64, -8, -24}) {
        SCOPED_TRACE("stride " + std::to_string(stride));
        SourcePoints src(xy_, stride, 0x7FA5A5A5u);
        Destination got(src.record.count);
        checked_call(k(), &got.record, m_, &src.record);
        EXPECT_EQ(words(got.storage), words(want.storage));
    }
}

TEST_P(Frame, StrideZeroRepeatsElementZero) {
    SourcePoints one({xy_[0], xy_[1]}, 8);
    Destination want(1);
    checked_call(k(), &want.record, m_, &one.record);

    SourcePoints src({xy_[0], xy_[1]}, 0);
    src.record.count = 6;
    Destination got(6);
    checked_call(k(), &got.record, m_, &src.record);
    for (size_t e = 0; e < 6; ++e)
        for (unsigned f = 0; f < 4; ++f) EXPECT_EQ(got.word(e, f), want.word(0, f)) << e;
}

TEST_P(Frame, DestinationStepIsSixteenBytesWhateverItsStride) {
    SourcePoints src(xy_, 8);
    Destination want(src.record.count);
    checked_call(k(), &want.record, m_, &src.record);
    for (int32_t stride : {0, 4, 8, 32, -16}) {
        Destination got(src.record.count);
        got.record.stride = stride;
        checked_call(k(), &got.record, m_, &src.record);
        EXPECT_EQ(words(got.storage), words(want.storage)) << "destination stride " << stride;
        EXPECT_EQ(got.record.stride, stride);
    }
}

TEST_P(Frame, TransformInPlace) {
    // Elements of 16 bytes: x, y, then two words of the owner's.
    const size_t n = xy_.size() / 2;
    std::vector<float> buffer(4 * n);
    for (size_t i = 0; i < n; ++i) {
        buffer[4 * i] = xy_[2 * i];
        buffer[4 * i + 1] = xy_[2 * i + 1];
        buffer[4 * i + 2] = 100.0f + i;
        buffer[4 * i + 3] = -100.0f - i;
    }
    const std::vector<float> input = buffer;
    std::vector<float> expected = buffer;  // unwritten floats keep their values
    gl_point_array src{nullptr, const_cast<float *>(input.data()), uint32_t(n), 16, 4, 0};
    gl_point_array out{nullptr, expected.data(), 0, 16, 0, 0};
    checked_call(k(), &out, m_, &src);

    gl_point_array same{nullptr, buffer.data(), uint32_t(n), 16, 2, 0};
    checked_call(k(), &same, m_, &same);
    EXPECT_EQ(words(buffer), words(expected));
    EXPECT_EQ(same.count, n);
    EXPECT_EQ(same.components, k().components);
}

// With 64-bit pointers the destination's end, elements + 16 * count, lies
// 4 GiB and more away for a count above 2^28: the walk goes on into the
// guard page after two elements instead of stopping after the one element
// that a sum wrapped to 32 bits would leave.
TEST_P(Frame, DestinationEndMoreThan4GiBAwayIsReached) {
    if (sizeof(void *) < 8) GTEST_SKIP() << "32-bit addresses";
    GuardedBuffer room(2 * GL_DEST_ELEMENT_BYTES);
    SourcePoints src({xy_[0], xy_[1]}, 0);
    src.record.count = (1u << 28) + 1;  // 16 * count = 2^32 + 16
    gl_point_array dst{nullptr, room.floats(), 0, 16, 0, 0};
    EXPECT_DEATH(k().impl(&dst, m_, &src.record), "");
}

INSTANTIATE_TEST_SUITE_P(Kernels, Frame, testing::ValuesIn(kernels()),
                         [](const auto &info) { return kernel_param_name(info.param); });

TEST(GeneralKernel, WorkedExample) {
    const Kernel &k = kernel(GL_MATRIX_GENERAL);
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    SourcePoints src({1.0f, 1.0f, -2.5f, 0.75f}, 8);
    Destination dst(2);
    checked_call(k, &dst.record, m, &src.record);
    EXPECT_EQ(std::vector<float>(dst.storage.begin(), dst.storage.begin() + 8),
              (std::vector<float>{1, 1, 0, 1, -2.5f, 0.75f, 0, 1}));

    m[12] = 5;
    m[13] = -2;
    SourcePoints one({1.0f, 1.0f}, 8);
    Destination moved(1);
    checked_call(k, &moved.record, m, &one.record);
    EXPECT_EQ(std::vector<float>(moved.storage.begin(), moved.storage.begin() + 4),
              (std::vector<float>{6, -1, 0, 1}));
    EXPECT_EQ(moved.record.count, 1u);
    EXPECT_EQ(moved.record.components, 4u);
    EXPECT_EQ(moved.record.flags, GL_MASK_XYZW);
}

} // namespace
