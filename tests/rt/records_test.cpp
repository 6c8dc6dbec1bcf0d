/*
 * Exercises the property getters and the buffer, command and schedule records directly, with stub
 * commands that launch nothing. The getters take a size that is the room offered on entry and the
 * room used on success. Buffer records derive their byte size from a shape, and a settings flag
 * decides whether release frees their memory. Commands collect arguments by index into tables, and
 * a schedule holds plain pointers to commands that belong to its caller. Each test builds its own
 * records, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "rt/buffer.h"
#include "rt/command.h"
#include "rt/property.h"
#include "rt/schedule.h"

namespace {

using orv::rt::Buffer;

// ---- Property output ------------------------------------------------------------------------

TEST(PropertyOutput, IntegerCapacities) {
    struct Case {
        size_t capacity;
        int32_t status;
        // A refused call leaves the size as the caller gave it, so 7 stays 7, while a successful
        // one lowers 16 to the 8 bytes written.
        size_t sizeAfter;
        bool written;
    };
    const Case cases[] = {{7, ORV_InvalidArgValue, 7, false},
                          {8, ORV_Success, 8, true},
                          {16, ORV_Success, 8, true},
                          {0, ORV_InvalidArgValue, 0, false}};
    for (const auto& c : cases) {
        unsigned char out[16];
        // The fill pattern shows whether a refused call wrote anything, and whether a call offered
        // 16 bytes went past the first 8.
        std::memset(out, 0xAB, sizeof out);
        size_t size = c.capacity;
        EXPECT_EQ(orv::rt::getPropertyInt(out, &size, -42), c.status) << c.capacity;
        EXPECT_EQ(size, c.sizeAfter);
        int64_t v;
        // A byte array need not be aligned for int64_t, so the value is copied out instead of read
        // through a cast pointer.
        std::memcpy(&v, out, 8);
        if (c.written)
            EXPECT_EQ(v, -42);
        else
            EXPECT_EQ(out[0], 0xAB);
        EXPECT_EQ(out[8], 0xAB);  // never past what the value occupies
    }
}

TEST(PropertyOutput, StringNeedsRoomForItsNul) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    size_t size = 0;
    // With no output pointer the call is a size query: the capacity of 0 is not held against it,
    // and the answer is 3 characters plus the NUL.
    EXPECT_EQ(orv::rt::getPropertyStr(nullptr, &size, "cpu", 3), ORV_Success);
    EXPECT_EQ(size, 4u);
    size = 3;
    EXPECT_EQ(orv::rt::getPropertyStr(out, &size, "cpu", 3), ORV_InvalidArgValue);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(out[0], 'x');
    size = 4;
    EXPECT_EQ(orv::rt::getPropertyStr(out, &size, "cpu", 3), ORV_Success);
    EXPECT_STREQ(out, "cpu");
    EXPECT_EQ(size, 4u);
    // Only `length` characters are taken, whatever follows them.
    size = sizeof out;
    // The earlier call left 'u' at index 2, so reading back "ab" proves that this call wrote its
    // own NUL there.
    EXPECT_EQ(orv::rt::getPropertyStr(out, &size, "abcdef", 2), ORV_Success);
    EXPECT_STREQ(out, "ab");
}

TEST(PropertyOutput, PointerMisuse) {
    int64_t out = 5;
    EXPECT_EQ(orv::rt::getPropertyInt(&out, nullptr, 1), ORV_InvalidArgSize);
    EXPECT_EQ(out, 5);
    // Without an output there is nothing to bound, so a missing size is an error only when there
    // is somewhere to write.
    EXPECT_EQ(orv::rt::getPropertyInt(nullptr, nullptr, 1), ORV_Success);
    const int64_t keys[] = {0, 1, 12};
    size_t size = 0;
    EXPECT_EQ(orv::rt::getPropertyKeys(nullptr, &size, keys), ORV_Success);
    // Three keys of 8 bytes each; the key 0 at the front counts like the others and does not end
    // the list.
    EXPECT_EQ(size, 24u);
}

// ---- Buffer records -------------------------------------------------------------------------

orv_shape shapeOf(uint32_t type, std::initializer_list<uint64_t> extents) {
    orv_shape shape{};
    shape.dataType = type;
    // The rank doubles as the write index, so {2, 3, 4} ends with rank 3. Nothing here bounds it:
    // callers must not list more extents than the shape can hold.
    for (uint64_t e : extents) shape.extents[shape.rank++] = e;
    return shape;
}

// Sizes are counted in bits and rounded down to bytes: five I4 elements take 20 bits and give 2,
// three U4 take 12 and give 1. An undefined type counts one byte per element, and rank 0 means a
// single element.
TEST(BufferRecord, ByteSizeRule) {
    struct Case {
        orv_shape shape;
        uint64_t bytes;
    };
    const Case cases[] = {
        {shapeOf(ORV_DataType_F16, {10}), 20},      {shapeOf(ORV_DataType_Undefined, {10}), 10},
        {shapeOf(ORV_DataType_I4, {5}), 2},         {shapeOf(ORV_DataType_U4, {3}), 1},
        {shapeOf(ORV_DataType_F32, {}), 4},         {shapeOf(ORV_DataType_F32, {1000}), 4000},
        {shapeOf(ORV_DataType_F64, {2, 3, 4}), 192}};
    for (const auto& c : cases) {
        EXPECT_EQ(orv::rt::shapeByteSize(c.shape), c.bytes);
        EXPECT_EQ(orv::rt::checkedShapeByteSize(c.shape), c.bytes);
        EXPECT_EQ(Buffer(nullptr, c.shape, 0).byteSize, c.bytes);
    }
    EXPECT_EQ(Buffer().byteSize, 1u);  // one element of size 0
}

TEST(BufferRecord, CheckedSizeRefusesWhatDoesNotFit) {
    // The element count itself would be 2^64, one more than 64 bits can hold. In the next case the
    // count fits and it is the multiplication by the element size that overflows.
    EXPECT_FALSE(orv::rt::checkedShapeByteSize(shapeOf(ORV_DataType_U8, {1ull << 32, 1ull << 32})));
    EXPECT_FALSE(
        orv::rt::checkedShapeByteSize(shapeOf(ORV_DataType_F64, {1ull << 62})));  // bits overflow
    // 2^63 bytes of U8 is 2^66 bits: the byte size fits, and both rules give it exactly.
    EXPECT_EQ(orv::rt::checkedShapeByteSize(shapeOf(ORV_DataType_U8, {1ull << 63})), 1ull << 63);
    EXPECT_EQ(orv::rt::shapeByteSize(shapeOf(ORV_DataType_U8, {1ull << 63})), 1ull << 63);
    // A zero extent makes an empty buffer however large the others are.
    EXPECT_EQ(orv::rt::checkedShapeByteSize(shapeOf(ORV_DataType_U8, {1ull << 40, 1ull << 40, 0})),
              0u);
    orv_shape tooDeep = shapeOf(ORV_DataType_U8, {1});
    // The extents after the first are zero, which alone would make the shape empty with size 0, so
    // the refusal has to come from the rank.
    tooDeep.rank = 9;
    EXPECT_FALSE(orv::rt::checkedShapeByteSize(tooDeep));
}

TEST(BufferRecord, ReleaseFreesOwnedMemoryOnce) {
    orv_shape shape = shapeOf(ORV_DataType_F32, {4});
    Buffer owned(std::malloc(16), shape, Buffer::kCallerMemory | Buffer::kOwnedMemory);
    EXPECT_EQ(owned.release(), ORV_Success);
    EXPECT_EQ(owned.data, nullptr);
    EXPECT_EQ(owned.byteSize, 0u);
    EXPECT_EQ(owned.shape.rank, 0u);
    EXPECT_EQ(owned.shape.extents[0], 0u);
    // The ownership flag survives the release, so a second release is harmless because the record
    // is empty, not because the flag was cleared.
    EXPECT_EQ(owned.settings, Buffer::kCallerMemory | Buffer::kOwnedMemory);
    EXPECT_EQ(owned.release(), ORV_Success);  // nothing left to free (ASan would see a double free)

    float caller[4];
    Buffer borrowed(caller, shape, Buffer::kCallerMemory);
    borrowed.release();  // ASan would report freeing stack memory
    EXPECT_EQ(borrowed.data, nullptr);
}

TEST(BufferRecord, MoveHandsOverOwnership) {
    Buffer a(std::malloc(8), shapeOf(ORV_DataType_U8, {8}), Buffer::kOwnedMemory);
    void* data = a.data;
    Buffer b;
    b = std::move(a);
    EXPECT_EQ(b.data, data);
    // The source must give up the pointer: if both records kept it with the ownership flag,
    // releasing both would free the block twice.
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(b.byteSize, 8u);
}

// ---- Command and schedule templates -----------------------------------------------------------

struct TestCommand : orv::rt::Command<void (*)(), int, int> {
    using Command::Command;
    int32_t runCommand(int) override { return ORV_Success; }
};

struct TestSchedule : orv::rt::Schedule<TestCommand, int, int> {
    using Schedule::Schedule;
    int32_t run(int, unsigned) override { return ORV_Success; }
};

TEST(CommandTemplate, FreshCommandIsZeroed) {
    TestCommand command(nullptr, 7);
    EXPECT_EQ(command.settings, 7u);
    EXPECT_EQ(command.argCount, 0);
    EXPECT_EQ(command.constCount, 0);
    EXPECT_EQ(command.args[10].value, nullptr);
    EXPECT_EQ(command.argPtrs[63], nullptr);
    EXPECT_EQ(command.gridSize.x, 0u);
    EXPECT_EQ(command.blockSize.z, 0u);
    EXPECT_EQ(command.sharedMemory, 0u);
    EXPECT_EQ(command.time, 0.0f);
}

TEST(CommandTemplate, BindingBuffersAndScalars) {
    TestCommand command(nullptr, 0);
    int data[4];
    const orv::rt::Buffer buffer(data, orv_shape{ORV_DataType_I32, 1, {4}, {}},
                                 orv::rt::Buffer::kCallerMemory);
    EXPECT_EQ(command.bindBuffer(5, buffer, 0, 99, 1), ORV_Success);
    // The count is the highest bound index plus one, not the number of bindings: index 5 alone
    // gives 6, and binding index 2 afterwards leaves it at 6.
    EXPECT_EQ(command.argCount, 6);
    EXPECT_EQ(command.args[5].value, data);
    EXPECT_EQ(command.args[5].aux, 99u);
    // The pointer table refers to the command's own argument slot, so the entry is good only while
    // the command stays at the same address.
    EXPECT_EQ(command.argPtrs[5], &command.args[5].value);
    EXPECT_EQ(command.bindBuffer(2, buffer, 0, 0, 0), ORV_Success);
    EXPECT_EQ(command.argCount, 6);

    float scalar = 2.5f;
    EXPECT_EQ(command.bindScalar(63, &scalar, 0, 0), ORV_Success);
    EXPECT_EQ(command.argCount, 64);
    // For a scalar the table keeps the caller's address and no copy, so the variable must live as
    // long as the command may read it.
    EXPECT_EQ(command.argPtrs[63], &scalar);
    // 64 is the first index past the last slot, and negative ones must not slip through a check of
    // the upper bound alone. A refused binding leaves the count unchanged.
    for (int32_t bad : {64, -1, INT32_MIN}) {
        EXPECT_EQ(command.bindBuffer(bad, buffer, 0, 0, 0), ORV_InvalidArgIndex);
        EXPECT_EQ(command.bindScalar(bad, &scalar, 0, 0), ORV_InvalidArgIndex);
    }
    EXPECT_EQ(command.argCount, 64);
}

TEST(CommandTemplate, ConstantsStayOutOfTheLaunchTables) {
    TestCommand command(nullptr, 0);
    int constant = 3;
    // This setting sends the scalar to the constants table, which keeps its own count by the same
    // rule: index 3 gives 4.
    EXPECT_EQ(command.bindScalar(3, &constant, 0, ORV_SETTINGS_TIMED), ORV_Success);
    EXPECT_EQ(command.constCount, 4);
    EXPECT_EQ(command.consts[3].value, &constant);
    EXPECT_EQ(command.argCount, 0);
    EXPECT_EQ(command.argPtrs[3], nullptr);
    EXPECT_EQ(command.args[3].value, nullptr);
}

TEST(CommandTemplate, FinalizeStoresSizesAsGiven) {
    TestCommand command(nullptr, 0);
    command.finalize({1, 2, 3}, {4, 5, 6}, 100);
    EXPECT_EQ(command.gridSize.z, 3u);
    EXPECT_EQ(command.blockSize.x, 4u);
    EXPECT_EQ(command.sharedMemory, 100u);
}

TEST(ScheduleTemplate, ReleaseForgetsCommandsWithoutTouchingThem) {
    TestSchedule schedule(4, 2);
    // Room for 4 times 2 commands is reserved up front, and release below empties the list without
    // giving that room back.
    EXPECT_GE(schedule.commands.capacity(), 8u);
    // The commands live on the stack and the schedule stores only their addresses, so its release
    // must neither delete nor reset them.
    TestCommand commands[3];
    for (auto& c : commands) {
        c.argCount = 2;
        schedule.commands.push_back(&c);
    }
    EXPECT_EQ(schedule.release(), ORV_Success);
    EXPECT_TRUE(schedule.commands.empty());
    EXPECT_GE(schedule.commands.capacity(), 8u);
    EXPECT_EQ(schedule.device, 0);
    for (auto& c : commands) EXPECT_EQ(c.argCount, 2);
}

}  // namespace
