// The kernel SDK through the host plugin: the work-item indices of a flattened block, the
// bound-argument check, and the kernels docs/host_kernels.md shows, built from the page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "orv/orv.h"

namespace {

// A library loaded once per process, its kernels looked up by name.
int32_t kernelOf(const char* path, const char* name) {
    // A negative code from either call is passed on as the result, so the ASSERT_GE at the top of
    // runOnce catches a failed load and a failed lookup alike.
    const int32_t library = orvCreateLibraryFromFile(0, path);
    return library < 0 ? library : orvGetKernel(library, name);
}

// One command of `kernel` with its arguments bound in order (a buffer identifier or a
// scalar's address), run once.
struct Arg {
    // `scalar` decides the kind: when it is non-null the argument is bound by address and `buffer`
    // is ignored.
    int32_t buffer = -1;
    const void* scalar = nullptr;
};
Arg buffer(int32_t id) { return {id, nullptr}; }
Arg scalar(const void* value) { return {-1, value}; }

// Returns void because ASSERT_* needs that. A fatal failure leaves only this function, so the
// caller still goes on to read and release its buffers.
void runOnce(int32_t kernel, const std::vector<Arg>& args, orv_dim3 grid, orv_dim3 block,
             uint32_t shared) {
    ASSERT_GE(kernel, 0);
    const int32_t schedule = orvCreateSchedule(0, 0);
    ASSERT_GE(schedule, 0);
    const int32_t command = orvCreateCommand(schedule, kernel, 0);
    ASSERT_GE(command, 0);
    for (int32_t i = 0; i < static_cast<int32_t>(args.size()); ++i) {
        const Arg& a = args[i];
        // The position in `args` is the argument index. Scalars are passed by address, so callers
        // keep them in variables that outlive this call.
        ASSERT_EQ(a.scalar ? orvSetCommandScalar(command, i, a.scalar, 0, 0)
                           : orvSetCommandArgument(command, i, a.buffer, 0, 0),
                  ORV_Success);
    }
    ASSERT_EQ(orvFinalizeCommand(command, grid, block, shared), ORV_Success);
    ASSERT_EQ(orvRunSchedule(schedule, 0, 0), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

template <class T>
int32_t bufferOf(std::vector<T>& host, uint32_t type) {
    // One dimension whose extent counts elements, not bytes. The buffer is created from the
    // vector's own storage, so callers keep the vector alive and unresized until they release the
    // buffer.
    return orvCreateBuffer(0, host.data(), 0, orv_shape{type, 1, {host.size()}, {}});
}

template <class T>
std::vector<T> contents(int32_t id, std::size_t n) {
    // `n` has to equal the buffer's element count, since the copy call is given no size to check
    // against `out`.
    std::vector<T> out(n);
    EXPECT_EQ(orvCopyBuffer(id, out.data(), 0), ORV_Success);
    return out;
}

struct IndexCase {
    const char* what;
    orv_dim3 grid;
    // Local extents in x, y, z; their product becomes the one-dimensional block that is launched.
    uint32_t shape[3];
};

class KernelSdkIndices : public ::testing::TestWithParam<IndexCase> {};

// Every work-item of every block reports its local, group and global ids as a data-parallel
// kernel language defines them for the declared local shape.
TEST_P(KernelSdkIndices, MatchTheFlattenedShape) {
    const IndexCase& c = GetParam();
    const uint32_t items = c.shape[0] * c.shape[1] * c.shape[2];
    const uint64_t blocks = uint64_t{c.grid.x} * c.grid.y * c.grid.z;
    // Twelve words per work-item: two_dimensions has 12 blocks of 32 items, so 4608 words. The
    // fill pattern equals none of the expected values, so a record that was not written fails the
    // comparison.
    std::vector<uint32_t> out(blocks * items * 12, 0xdeadbeef);
    std::vector<uint32_t> shape(c.shape, c.shape + 3);
    const int32_t outBuffer = bufferOf(out, ORV_DataType_U32);
    const int32_t shapeBuffer = bufferOf(shape, ORV_DataType_U32);
    // The launch sees only a flat block of `items`; the kernel learns the three-dimensional shape
    // from argument 1 alone.
    runOnce(kernelOf(ORV_FIXTURE_SDK, "work_item_indices"),
            {buffer(outBuffer), buffer(shapeBuffer)}, c.grid, {items, 1, 1}, 0);
    const std::vector<uint32_t> got = contents<uint32_t>(outBuffer, out.size());
    const uint32_t grid[3] = {c.grid.x, c.grid.y, c.grid.z};
    for (uint64_t b = 0; b < blocks; ++b) {
        // Blocks are numbered with x fastest. In many_blocks, block 200 of grid 37 x 5 x 3 is
        // group (15, 0, 1): 200 % 37, 200 / 37 % 5, 200 / 185.
        const uint32_t group[3] = {uint32_t(b % c.grid.x), uint32_t(b / c.grid.x % c.grid.y),
                                   uint32_t(b / (uint64_t{c.grid.x} * c.grid.y))};
        for (uint32_t i = 0; i < items; ++i) {
            // The same order within a block: item 13 of shape 4 x 2 x 3 is local (1, 1, 1).
            const uint32_t local[3] = {i % c.shape[0], i / c.shape[0] % c.shape[1],
                                       i / (c.shape[0] * c.shape[1])};
            const uint32_t* r = &got[(b * items + i) * 12];
            for (int d = 0; d < 3; ++d) {
                SCOPED_TRACE("block " + std::to_string(b) + " item " + std::to_string(i) +
                             " dimension " + std::to_string(d));
                EXPECT_EQ(r[d], local[d]);
                EXPECT_EQ(r[3 + d], group[d]);
                EXPECT_EQ(r[6 + d], group[d] * c.shape[d] + local[d]);
                // Local size in the high half, group count in the low: 8 and 3 give 0x80003. The
                // kernel stores 0 here when its global size is not the product of the two, so this
                // line checks the global size as well.
                EXPECT_EQ(r[9 + d], c.shape[d] << 16 | grid[d]);
            }
        }
    }
    EXPECT_EQ(orvReleaseBuffer(outBuffer), ORV_Success);
    EXPECT_EQ(orvReleaseBuffer(shapeBuffer), ORV_Success);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, KernelSdkIndices,
    ::testing::Values(IndexCase{"one_dimension", {5, 1, 1}, {16, 1, 1}},
                      IndexCase{"two_dimensions", {3, 4, 1}, {8, 4, 1}},
                      IndexCase{"three_dimensions", {2, 3, 2}, {4, 2, 3}},
                      // More blocks than processors: slices of several blocks each.
                      IndexCase{"many_blocks", {37, 5, 3}, {4, 2, 1}}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.what); });

// The check finds the trailing parameters for the count the command bound and for no other
// count up to 28 (the most a kernel can declare), with and without a scratch area, for every
// bound count up to 27.
TEST(KernelSdkBoundArgs, MatchOnlyTheBoundCount) {
    const int32_t kernel = kernelOf(ORV_FIXTURE_SDK, "bound_args_probe");
    // The probe writes an entry for each count from 0 to 31 on every run, so the buffer needs room
    // for all 32 and no clearing between runs.
    std::vector<int32_t> result(32);
    const int32_t out = bufferOf(result, ORV_DataType_I32);
    const uint32_t word = 7;
    for (uint32_t shared : {0u, 64u}) {
        for (int bound = 1; bound <= 27; ++bound) {
            std::vector<Arg> args{buffer(out)};
            // Odd positions get a scalar and even ones the output buffer again, so both kinds of
            // binding are counted. With bound = 4 the list is out, word, out, word.
            for (int i = 1; i < bound; ++i) args.push_back(i % 2 ? scalar(&word) : buffer(out));
            runOnce(kernel, args, {1, 1, 1}, {1, 1, 1}, shared);
            const std::vector<int32_t> got = contents<int32_t>(out, 32);
            for (int declared = 0; declared <= 28; ++declared)
                EXPECT_EQ(got[declared], declared == bound ? 1 : 0)
                    << "declared " << declared << ", bound " << bound << ", shared " << shared;
        }
    }
    EXPECT_EQ(orvReleaseBuffer(out), ORV_Success);
}

// A kernel built with the check ends the process, naming itself, when the command bound one
// argument more or fewer than it declares; with the declared count it runs.
TEST(KernelSdkBoundArgsDeathTest, MismatchEndsTheProcess) {
    // This style runs the test program anew for the death statement instead of only forking, which
    // would carry over just the calling thread and none of the runtime's others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [](int bound) {
        const int32_t kernel = kernelOf(ORV_FIXTURE_SDK_CHECKED, "three_args");
        std::vector<uint32_t> flag(1, 0);
        const int32_t out = bufferOf(flag, ORV_DataType_U32);
        std::vector<Arg> args{buffer(out)};
        const uint32_t word = 0;
        // The buffer already counts as one, so `bound` = 3 adds two scalars.
        for (int i = 1; i < bound; ++i) args.push_back(scalar(&word));
        runOnce(kernel, args, {2, 1, 1}, {4, 1, 1}, 0);
        // The flag starts at 0 and every work-item stores the same 1, so the result does not
        // depend on their order.
        const uint32_t ran = contents<uint32_t>(out, 1)[0];
        EXPECT_EQ(orvReleaseBuffer(out), ORV_Success);
        return ran;
    };
    EXPECT_EQ(run(3), 1u);
    // The statement runs in a child process, whose error output must match the text; this process
    // carries on to the next count.
    for (int bound : {2, 4})
        EXPECT_DEATH(run(bound),
                     "host kernel three_args: the command bound another number of "
                     "arguments than the kernel declares")
            << bound << " bound arguments";
}

int32_t floatBuffer(std::vector<float>& host) { return bufferOf(host, ORV_DataType_F32); }

std::vector<float> ramp(std::size_t n, float scale) {
    std::vector<float> v(n);
    // 37 and 101 share no factor, so 101 different values pass before the pattern repeats, and
    // neighbours differ: a wrong index shows up. Values run from -1 to 100 * scale - 1; with scale
    // 0.03 the first two are -1 and 0.11.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>((i * 37) % 101) * scale - 1.0f;
    return v;
}

TEST(DocKernels, Stencil2d) {
    // The first size leaves partial 32 x 8 blocks at the right and bottom edges, the second fills
    // one block exactly.
    for (const auto& [width, height] : {std::pair{70u, 19u}, std::pair{32u, 8u}}) {
        std::vector<float> in = ramp(size_t{width} * height, 0.03f), out(in.size(), -7.0f);
        const float c = 0.2f;
        const int32_t inBuffer = floatBuffer(in), outBuffer = floatBuffer(out);
        // The grid is rounded up: 70 x 19 needs 3 x 3 blocks, which span 96 x 24 positions, so
        // some work-items lie outside the data. The 256 items are one 32 x 8 block flattened.
        runOnce(kernelOf(ORV_FIXTURE_DOCS, "stencil_2d"),
                {buffer(inBuffer), buffer(outBuffer), scalar(&width), scalar(&height), scalar(&c)},
                {(width + 31) / 32, (height + 7) / 8, 1}, {256, 1, 1}, 0);
        const std::vector<float> got = contents<float>(outBuffer, out.size());
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const size_t i = size_t{y} * width + x;
                float want = in[i];
                // Border cells keep their input value. The test also guards the neighbour reads
                // below, and adding 1 on the left avoids unsigned subtraction.
                if (x > 0 && y > 0 && x + 1 < width && y + 1 < height)
                    want = in[i] +
                           c * (in[i - 1] + in[i + 1] + in[i - width] + in[i + width] - 4 * in[i]);
                ASSERT_FLOAT_EQ(got[i], want) << "at " << x << ", " << y;
            }
        EXPECT_EQ(orvReleaseBuffer(inBuffer), ORV_Success);
        EXPECT_EQ(orvReleaseBuffer(outBuffer), ORV_Success);
    }
}

TEST(DocKernels, MatmulTiled) {
    const uint32_t m = 37, n = 21, p = 50;  // no edge a multiple of the 16 x 16 tile
    std::vector<float> a = ramp(size_t{m} * p, 0.01f), b = ramp(size_t{p} * n, 0.02f);
    std::vector<float> c(size_t{m} * n, -7.0f);
    const int32_t aBuffer = floatBuffer(a), bBuffer = floatBuffer(b), cBuffer = floatBuffer(c);
    // Columns run along grid x and rows along y, giving 2 x 3 blocks; `p` is summed over and so
    // has no grid dimension. The shared memory holds two 16 x 16 float tiles, 2048 bytes.
    runOnce(kernelOf(ORV_FIXTURE_DOCS, "matmul_tiled"),
            {buffer(aBuffer), buffer(bBuffer), buffer(cBuffer), scalar(&m), scalar(&n), scalar(&p)},
            {(n + 15) / 16, (m + 15) / 16, 1}, {256, 1, 1}, 2 * 16 * 16 * sizeof(float));
    const std::vector<float> got = contents<float>(cBuffer, c.size());
    for (uint32_t row = 0; row < m; ++row)
        for (uint32_t col = 0; col < n; ++col) {
            double want = 0;
            for (uint32_t k = 0; k < p; ++k) want += double{a[row * p + k]} * b[k * n + col];
            // The reference is summed in double, while the kernel may add floats in another order.
            // The 1 keeps the tolerance at 1e-4 or more when `want` is near zero; at 50 it is
            // 0.0051.
            ASSERT_NEAR(got[row * n + col], want, 1e-4 * (1 + std::fabs(want)))
                << "at " << row << ", " << col;
        }
    for (int32_t id : {aBuffer, bBuffer, cBuffer}) EXPECT_EQ(orvReleaseBuffer(id), ORV_Success);
}

TEST(DocKernels, ReverseBlocksInC) {
    const uint32_t blockX = 8, blocks = 29;
    // Scale 1 gives whole numbers from -1 to 99, so -7 marks an element that was not written.
    std::vector<float> in = ramp(blockX * blocks, 1.0f), out(in.size(), -7.0f);
    const int32_t inBuffer = floatBuffer(in), outBuffer = floatBuffer(out);
    // Shared memory for exactly one block of eight floats, through which the elements are
    // reversed.
    runOnce(kernelOf(ORV_FIXTURE_DOCS, "reverse_blocks"), {buffer(inBuffer), buffer(outBuffer)},
            {blocks, 1, 1}, {blockX, 1, 1}, blockX * sizeof(float));
    const std::vector<float> got = contents<float>(outBuffer, out.size());
    // Each block is mirrored within itself: got[8], the start of block 1, must equal in[15]. The
    // values are only moved, so they are compared exactly.
    for (uint32_t b = 0; b < blocks; ++b)
        for (uint32_t x = 0; x < blockX; ++x)
            ASSERT_EQ(got[b * blockX + x], in[b * blockX + blockX - 1 - x]) << b << ", " << x;
    EXPECT_EQ(orvReleaseBuffer(inBuffer), ORV_Success);
    EXPECT_EQ(orvReleaseBuffer(outBuffer), ORV_Success);
}

}  // namespace
