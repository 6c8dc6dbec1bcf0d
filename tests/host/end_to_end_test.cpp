// Launches followed through the exported interface only: buffers and scalars bound together,
// grids that differ from their blocks in every dimension, shared memory used as a block-local
// scratch, several commands in one schedule, results read back with orvCopyBuffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orv/orv.h"

namespace {

// Runs schedules of reverse_scale commands through the C interface and compares every buffer they
// write with a model computed in plain C++. Each case gives a grid, a block and a list of steps.
// The test walks the steps twice: first to create the buffers and work out their expected
// contents, then to record one command per step. Both walks use the same order, so a buffer
// written twice is compared with what its last step leaves there.
orv_shape floats(uint64_t n) { return orv_shape{ORV_DataType_F32, 1, {n}, {}}; }
orv_shape words(uint64_t n) { return orv_shape{ORV_DataType_U32, 1, {n}, {}}; }

// One reverse_scale command: from buffer `in` to buffer `out` (indices into the chain's
// buffers), with its own scalars.
struct Step {
    int in;
    // Either an existing buffer or the next free index: a step adds at most one buffer, so
    // skipping an index would run past the end of the list.
    int out;
    float factor;
    float offset;
};

struct EndToEndCase {
    const char* what;
    orv_dim3 grid;
    orv_dim3 block;
    std::vector<Step> steps;
};

uint64_t blocksOf(orv_dim3 grid) { return uint64_t{grid.x} * grid.y * grid.z; }

// What reverse_scale computes, block by block.
std::vector<float> reference(const std::vector<float>& in, uint32_t blockX, const Step& step) {
    std::vector<float> out(in.size());
    // Needs a size that is a multiple of blockX. With blockX 4, factor 2 and offset 1, out[0]
    // comes from in[3]: -37 gives -73.
    for (std::size_t base = 0; base < in.size(); base += blockX)
        for (uint32_t x = 0; x < blockX; ++x)
            out[base + x] = in[base + blockX - 1 - x] * step.factor + step.offset;
    return out;
}

class HostEndToEnd : public ::testing::TestWithParam<EndToEndCase> {};

TEST_P(HostEndToEnd, ScheduleOfReverseScale) {
    const EndToEndCase& c = GetParam();
    // Only block.x adds elements: grid 3x5x1 with block 8x1x2 gives 15 * 8 = 120 floats.
    const uint64_t n = blocksOf(c.grid) * c.block.x;

    const int32_t library = orvCreateLibraryFromFile(0, ORV_FIXTURE_END_TO_END);
    ASSERT_GE(library, 0);
    const int32_t kernel = orvGetKernel(library, "reverse_scale");
    ASSERT_GE(kernel, 0);

    // Buffer 0 holds the input; the steps write buffers 1, 2, ...
    std::vector<std::vector<float>> expected(1, std::vector<float>(n));
    // Whole numbers from -40 to 56 stay exact under the cases' factors and offsets, so results can
    // be compared with ==.
    for (uint64_t i = 0; i < n; ++i) expected[0][i] = static_cast<float>(i % 97) - 40.0f;
    std::vector<int32_t> buffers;
    buffers.push_back(orvCreateBuffer(0, expected[0].data(), 0, floats(n)));
    for (const Step& step : c.steps) {
        if (step.out >= static_cast<int>(buffers.size())) {
            buffers.push_back(orvCreateBuffer(0, nullptr, 0, floats(n)));
            expected.emplace_back(n);
        }
        // In the chain case, input element 0 (-40) becomes -79 in buffer 1, 43.5 in buffer 2, then
        // 63.25 back in buffer 1.
        expected[step.out] = reference(expected[step.in], c.block.x, step);
    }
    // One buffer serves all commands because they share the same grid and block.
    const int32_t geometry = orvCreateBuffer(0, nullptr, 0, words(6));
    for (int32_t b : buffers) ASSERT_GE(b, 0);
    ASSERT_GE(geometry, 0);

    const int32_t schedule = orvCreateSchedule(0, 0);
    ASSERT_GE(schedule, 0);
    for (const Step& step : c.steps) {
        const int32_t command = orvCreateCommand(schedule, kernel, 0);
        ASSERT_GE(command, 0);
        EXPECT_EQ(orvSetCommandArgument(command, 0, buffers[step.in], 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandArgument(command, 1, buffers[step.out], 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandArgument(command, 2, geometry, 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandScalar(command, 3, &step.factor, 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandScalar(command, 4, &step.offset, 0, 0), ORV_Success);
        // The last argument asks for one float of shared memory per work-item along x, 16 bytes
        // for a block of 4.
        EXPECT_EQ(orvFinalizeCommand(command, c.grid, c.block,
                                     static_cast<uint32_t>(c.block.x * sizeof(float))),
                  ORV_Success);
    }
    ASSERT_EQ(orvRunSchedule(schedule, 0, 0), ORV_Success);

    for (std::size_t b = 1; b < buffers.size(); ++b) {
        // No expected buffer is -1 throughout, so a copy that wrote nothing would fail.
        std::vector<float> got(n, -1.0f);
        ASSERT_EQ(orvCopyBuffer(buffers[b], got.data(), 0), ORV_Success);
        EXPECT_EQ(got, expected[b]) << "buffer " << b;
    }
    uint32_t seen[6] = {};
    ASSERT_EQ(orvCopyBuffer(geometry, seen, 0), ORV_Success);
    const std::vector<uint32_t> launched{c.grid.x,  c.grid.y,  c.grid.z,
                                         c.block.x, c.block.y, c.block.z};
    EXPECT_EQ(std::vector<uint32_t>(seen, seen + 6), launched);

    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    for (int32_t b : buffers) EXPECT_EQ(orvReleaseBuffer(b), ORV_Success);
    EXPECT_EQ(orvReleaseBuffer(geometry), ORV_Success);
    EXPECT_EQ(orvReleaseKernel(kernel), ORV_Success);
    EXPECT_EQ(orvReleaseLibrary(library), ORV_Success);
}

INSTANTIATE_TEST_SUITE_P(
    Launches, HostEndToEnd,
    ::testing::Values(
        EndToEndCase{"grid_wider_in_x", {7, 1, 1}, {4, 1, 1}, {{0, 1, 2.0f, 1.0f}}},
        EndToEndCase{"block_wider_in_x", {2, 1, 1}, {16, 1, 1}, {{0, 1, -1.5f, 0.25f}}},
        EndToEndCase{"grid_in_y_block_in_z", {3, 5, 1}, {8, 1, 2}, {{0, 1, 0.5f, -3.0f}}},
        EndToEndCase{"grid_in_z_block_in_y", {2, 1, 3}, {3, 4, 1}, {{0, 1, 3.0f, 2.0f}}},
        EndToEndCase{"more_blocks_than_processors", {41, 2, 3}, {5, 1, 1}, {{0, 1, 1.0f, 7.0f}}},
        EndToEndCase{"three_commands_in_a_chain",
                     {6, 2, 1},
                     {8, 1, 1},
                     {{0, 1, 2.0f, 1.0f}, {1, 2, -0.5f, 4.0f}, {2, 1, 1.5f, -2.0f}}}),
    [](const ::testing::TestParamInfo<EndToEndCase>& info) {
        // GoogleTest requires unique names of letters, digits and underscores here.
        return std::string(info.param.what);
    });

}  // namespace
