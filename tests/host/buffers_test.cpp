/*
 * Checks the host runtime's buffers through the public calls alone: creation, copy, fill, property
 * queries and release, with the refusal code for each kind of bad request. Most tests create a
 * small byte buffer, act on it, then read it back with the copy call or look straight at caller
 * memory the buffer was laid over. Each test releases what it created, and those that compare
 * identifiers count on this, because a released number is handed out again. Buffers over caller
 * memory are released before that memory goes out of scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "orv/orv.h"

namespace {

orv_shape bytes(uint64_t n) { return orv_shape{ORV_DataType_U8, 1, {n}, {}}; }

// The copy call takes no length, so `n` must equal the buffer's size: a smaller one would let the
// copy run past `out`. The 0xEE filler makes bytes that were never written stand out from zeros. A
// failed copy is recorded but does not stop the test.
std::vector<unsigned char> contents(int32_t buffer, size_t n) {
    std::vector<unsigned char> out(n, 0xEE);
    EXPECT_EQ(orvCopyBuffer(buffer, out.data(), 0), ORV_Success);
    return out;
}

// The size goes in as the room available at `v`. A failed query leaves 0, which is also the true
// answer for a buffer over null memory, so the recorded failure is what tells them apart.
int64_t address(int32_t buffer) {
    int64_t v = 0;
    size_t size = sizeof v;
    EXPECT_EQ(orvGetBufferProperty(buffer, OP_Value, &v, &size), ORV_Success);
    return v;
}

// How the creation settings decide between a copy and the caller's memory.
TEST(HostBuffers, SettingsDecideOwnership) {
    struct Case {
        uint32_t settings;
        bool usesCallerMemory;
    };
    // Setting 2 alone uses the caller's memory. 6 contains that bit as well, yet the added 4 turns
    // it back into a copy.
    for (auto c : {Case{0, false}, Case{2, true}, Case{6, false}, Case{1, false}, Case{8, false}}) {
        std::vector<unsigned char> host{1, 2, 3, 4};
        int32_t buffer = orvCreateBuffer(0, host.data(), c.settings, bytes(4));
        ASSERT_GE(buffer, 0) << c.settings;
        EXPECT_EQ(address(buffer) == reinterpret_cast<intptr_t>(host.data()), c.usesCallerMemory);
        host[0] = 9;  // seen only through caller memory
        EXPECT_EQ(contents(buffer, 4)[0], c.usesCallerMemory ? 9 : 1) << c.settings;
        EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
        EXPECT_EQ(host[0], 9);  // released without touching the caller's memory
    }
}

TEST(HostBuffers, CopyDirectionIsBitOne) {
    // Created without initial data, so the bytes read back below can only have come from the copy
    // in.
    int32_t buffer = orvCreateBuffer(0, nullptr, 0, bytes(3));
    ASSERT_GE(buffer, 0);
    unsigned char in[3] = {7, 8, 9};
    EXPECT_EQ(orvCopyBuffer(buffer, in, 3), ORV_Success);  // 3 has bit 1: into the buffer
    unsigned char out[3] = {};
    EXPECT_EQ(orvCopyBuffer(buffer, out, 2), ORV_Success);  // 2 lacks it: out of the buffer
    EXPECT_EQ(std::memcmp(in, out, 3), 0);
    // The buffer has memory here, so the null host pointer alone causes the refusal.
    EXPECT_EQ(orvCopyBuffer(buffer, nullptr, 1), ORV_InvalidHostPtr);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

// A buffer over the caller's memory may overlap the range the caller copies in or out: the
// bytes move as if through a temporary, in either direction and with either range first.
TEST(HostBuffers, CopyBetweenOverlappingRanges) {
    constexpr std::ptrdiff_t kBuffer = 4, kSize = 8;
    for (uint32_t direction : {1u, 0u}) {
        // With the buffer at bytes 4 to 11 of 16, these shifts put the host range between bytes 1
        // and 14, so it stays inside the vector and overlaps the buffer each time.
        for (std::ptrdiff_t shift : {-3, -1, 1, 3}) {
            SCOPED_TRACE("direction " + std::to_string(direction) + ", host at buffer " +
                         std::to_string(shift));
            std::vector<unsigned char> original(16);
            for (std::size_t i = 0; i < original.size(); ++i)
                original[i] = static_cast<unsigned char>('a' + i);
            std::vector<unsigned char> memory(original), expected(original);
            unsigned char* data = memory.data() + kBuffer;
            const int32_t buffer = orvCreateBuffer(0, data, 2, bytes(kSize));
            ASSERT_GE(buffer, 0);
            ASSERT_EQ(orvCopyBuffer(buffer, data + shift, direction), ORV_Success);
            // The expected bytes come from the untouched original. For direction 1 and shift -1,
            // bytes 3 to 10 ('d' to 'k') land on 4 to 11; a plain forward byte loop would instead
            // spread 'd' over the whole buffer.
            const std::ptrdiff_t from = direction ? kBuffer + shift : kBuffer;
            const std::ptrdiff_t to = direction ? kBuffer : kBuffer + shift;
            std::copy_n(original.begin() + from, kSize, expected.begin() + to);
            EXPECT_EQ(memory, expected);
            EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
        }
    }
}

TEST(HostBuffers, FillPatterns) {
    struct Case {
        std::vector<unsigned char> value;
        std::vector<unsigned char> expected;  // of a 10-byte buffer that held 0xAA
    };
    const unsigned char A = 0xAA;
    // Patterns of 2 and 4 bytes are written in whole copies only: 4 into 10 goes twice, and the
    // last two bytes keep 0xAA.
    const Case cases[] = {
        {{1, 2, 3, 4}, {1, 2, 3, 4, 1, 2, 3, 4, A, A}},
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{5}, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
        {{1, 2}, {1, 2, 1, 2, 1, 2, 1, 2, 1, 2}},
        {{1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        // Any other size repeats through the buffer, the last copy cut at its end.
        {{1, 2, 3}, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1}},
        {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2}},
        {std::vector<unsigned char>(12, 7), std::vector<unsigned char>(10, 7)},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> initial(10, A);
        int32_t buffer = orvCreateBuffer(0, initial.data(), 0, bytes(10));
        ASSERT_GE(buffer, 0);
        EXPECT_EQ(orvFillBuffer(buffer, c.value.data(), static_cast<uint32_t>(c.value.size())),
                  ORV_Success);
        EXPECT_EQ(contents(buffer, 10), c.expected) << "value of " << c.value.size() << " bytes";
        EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
    }
    unsigned char odd[3] = {A, A, A};
    // Laid over `odd` itself, so the fill shows there without a copy. Three bytes hold one whole
    // 2-byte pattern.
    int32_t buffer = orvCreateBuffer(0, odd, 2, bytes(3));
    uint16_t word = 0x0102;
    EXPECT_EQ(orvFillBuffer(buffer, &word, 2), ORV_Success);
    EXPECT_EQ(odd[2], A);  // the odd last byte is kept
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

TEST(HostBuffers, RefusedRequests) {
    int32_t buffer = orvCreateBuffer(0, nullptr, 0, bytes(4));
    ASSERT_GE(buffer, 0);
    uint32_t value = 1;
    // A zero pattern size on a live buffer gives the same code as an identifier that names no
    // buffer.
    EXPECT_EQ(orvFillBuffer(buffer, &value, 0), ORV_InvalidBuffer);
    EXPECT_EQ(orvFillBuffer(buffer, nullptr, 4), ORV_InvalidValue);
    size_t size = 0;
    for (int32_t p : {int32_t{OP_Name}, int32_t{OP_Type}, int32_t{OP_Shape}, int32_t{OP_Size}, -1})
        EXPECT_EQ(orvGetBufferProperty(buffer, p, nullptr, &size), ORV_InvalidProperty) << p;
    // With a null destination the call reports the bytes needed: five 8-byte keys make 40. That
    // size is then passed as the room for the real read, so the order matters. The list includes
    // OP_Name even though asking a buffer for it is refused above.
    EXPECT_EQ(orvGetBufferProperty(buffer, OP_Keys, nullptr, &size), ORV_Success);
    EXPECT_EQ(size, 40u);
    int64_t keys[5];
    EXPECT_EQ(orvGetBufferProperty(buffer, OP_Keys, keys, &size), ORV_Success);
    EXPECT_EQ(keys[0], OP_Name);
    EXPECT_EQ(keys[4], OP_Value);
    EXPECT_EQ(orvCreateBuffer(-1, nullptr, 0, bytes(4)), ORV_InvalidDevice);
    EXPECT_EQ(orvCreateBuffer(1 << 20, nullptr, 0, bytes(4)), ORV_InvalidDevice);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

// Stale, released, foreign-kind and never-issued identifiers are refused by every function.
TEST(HostBuffers, IdentifiersThatNameNoBuffer) {
    int32_t released = orvCreateBuffer(0, nullptr, 0, bytes(4));
    ASSERT_EQ(orvReleaseBuffer(released), ORV_Success);
    // Created after the release, so the library may take the number just freed; the stale
    // identifier then names a live object of another kind.
    int32_t library = orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD);
    ASSERT_GE(library, 0);
    unsigned char host[4];
    // Every other argument below is valid, so the identifier is the only ground for refusal.
    uint32_t value = 3;
    size_t size = 0;
    for (int32_t id : {released, library, 0 /* the device */, -1, 1 << 24}) {
        EXPECT_EQ(orvCopyBuffer(id, host, 0), ORV_InvalidBuffer) << id;
        EXPECT_EQ(orvFillBuffer(id, &value, 4), ORV_InvalidBuffer) << id;
        EXPECT_EQ(orvGetBufferProperty(id, OP_Value, nullptr, &size), ORV_InvalidBuffer) << id;
        EXPECT_EQ(orvReleaseBuffer(id), ORV_InvalidBuffer) << id;
    }
    // Succeeds only if the refused buffer release left the library alone.
    EXPECT_EQ(orvReleaseLibrary(library), ORV_Success);
}

TEST(HostBuffers, ReleasedIdentifierIsTheNextHandedOut) {
    int32_t a = orvCreateBuffer(0, nullptr, 0, bytes(1));
    // Keeping `b` alive shows that the freed number itself is reused, not just a counter stepping
    // back from its latest value.
    int32_t b = orvCreateBuffer(0, nullptr, 0, bytes(1));
    ASSERT_EQ(orvReleaseBuffer(a), ORV_Success);
    EXPECT_EQ(orvCreateBuffer(0, nullptr, 0, bytes(1)), a);
    EXPECT_EQ(orvReleaseBuffer(a), ORV_Success);
    EXPECT_EQ(orvReleaseBuffer(b), ORV_Success);
}

TEST(HostBuffers, ShapesThatCannotBeMade) {
    int32_t probe = orvCreateBuffer(0, nullptr, 0, bytes(1));  // the next identifier to expect
    ASSERT_EQ(orvReleaseBuffer(probe), ORV_Success);

    // 2^40 times 2^40 is 2^80, which wraps to 0 in 64 bits; unchecked, it would pass for an empty
    // buffer, which is allowed.
    orv_shape overflow{ORV_DataType_F32, 2, {1ull << 40, 1ull << 40}, {}};
    // Claims nine dimensions with eight extents given. Their product is only 1, so the dimension
    // count is what gets it refused.
    orv_shape tooDeep{ORV_DataType_U8, 9, {1, 1, 1, 1, 1, 1, 1, 1}, {}};
    EXPECT_EQ(orvCreateBuffer(0, nullptr, 0, overflow), ORV_InvalidBufferSize);
    EXPECT_EQ(orvCreateBuffer(0, nullptr, 0, tooDeep), ORV_InvalidBufferSize);
    // Fits 64 bits but no allocator can give it.
    EXPECT_EQ(orvCreateBuffer(0, nullptr, 0, bytes(1ull << 62)), ORV_MemObjectAllocationFailure);
    // None of them took an identifier.
    int32_t next = orvCreateBuffer(0, nullptr, 0, bytes(1));
    EXPECT_EQ(next, probe);
    EXPECT_EQ(orvReleaseBuffer(next), ORV_Success);
}

TEST(HostBuffers, EmptyAndMemorylessBuffers) {
    // Zero bytes is a valid size: copy and fill succeed and have nothing to move, even with a
    // pattern longer than the buffer.
    int32_t empty = orvCreateBuffer(0, nullptr, 0, bytes(0));
    ASSERT_GE(empty, 0);
    unsigned char host[1] = {4};
    uint32_t value = 1;
    EXPECT_EQ(orvCopyBuffer(empty, host, 1), ORV_Success);
    EXPECT_EQ(orvFillBuffer(empty, &value, 4), ORV_Success);
    EXPECT_EQ(orvReleaseBuffer(empty), ORV_Success);

    // Caller memory that is null, with a size: nothing may be read from or written to it.
    int32_t memoryless = orvCreateBuffer(0, nullptr, 2, bytes(16));
    // Creation succeeds despite the null memory; the refusal comes at each use. `host` has one
    // byte against the buffer's 16, so a copy that went ahead would overrun it too.
    ASSERT_GE(memoryless, 0);
    EXPECT_EQ(address(memoryless), 0);
    EXPECT_EQ(orvCopyBuffer(memoryless, host, 1), ORV_InvalidMemObject);
    EXPECT_EQ(orvCopyBuffer(memoryless, host, 0), ORV_InvalidMemObject);
    EXPECT_EQ(orvFillBuffer(memoryless, &value, 4), ORV_InvalidMemObject);
    EXPECT_EQ(orvReleaseBuffer(memoryless), ORV_Success);
}

}  // namespace
