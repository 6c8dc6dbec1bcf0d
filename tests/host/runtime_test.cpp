// The host runtime as a fresh process sees it: device 0 and the property tables.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "orv/orv.h"

namespace {

// Exercises the property queries of the runtime and of device 0 through the exported C interface.
// A query is passed to the helpers as a callable over a value pointer and a size pointer; keys and
// strings are read in two calls, the first with a null value to learn the size in bytes. The first
// test relies on a process without buffers, since the last one shows that other objects'
// identifiers also pass the device check.
std::vector<int64_t> keys(int32_t status_expected, auto&& query) {
    size_t size = 0;
    EXPECT_EQ(query(nullptr, &size), status_expected);
    std::vector<int64_t> out(size / 8);
    EXPECT_EQ(query(out.data(), &size), status_expected);
    return out;
}

// The reported size counts the terminator: "cpu" reads as 4 bytes, and the last is dropped here.
// Filling with '?' lets the terminator check notice a query that wrote nothing.
std::string stringProperty(auto&& query) {
    size_t size = 0;
    EXPECT_EQ(query(nullptr, &size), ORV_Success);
    std::string out(size, '?');
    EXPECT_EQ(query(out.data(), &size), ORV_Success);
    EXPECT_EQ(out.back(), '\0');
    out.pop_back();
    return out;
}

int64_t intProperty(auto&& query) {
    int64_t v = -1;
    size_t size = sizeof v;
    EXPECT_EQ(query(&v, &size), ORV_Success);
    EXPECT_EQ(size, 8u);
    return v;
}

// Runs first in its process: nothing but the device exists yet.
TEST(HostRuntime, OnlyDeviceZeroExistsAtFirst) {
    int64_t v;
    size_t size = sizeof v;
    EXPECT_EQ(orvGetDeviceProperty(1, OP_Size, &v, &size), ORV_InvalidDevice);
    EXPECT_EQ(orvGetDeviceProperty(-1, OP_Size, &v, &size), ORV_InvalidDevice);
    EXPECT_EQ(orvGetDeviceProperty(-1, 9999, &v, &size), ORV_InvalidDevice);  // device first
    EXPECT_EQ(orvGetDeviceProperty(0, OP_Size, &v, &size), ORV_Success);
    // Both calls give the same 0, so a stream is no object of its own here; release accepts
    // numbers that were never handed out, such as -5.
    EXPECT_EQ(orvCreateStream(0), 0);
    EXPECT_EQ(orvCreateStream(0), 0);
    EXPECT_EQ(orvCreateStream(1), ORV_InvalidDevice);
    EXPECT_EQ(orvCreateStream(-1), ORV_InvalidDevice);
    for (int32_t s : {-5, 0, 7}) EXPECT_EQ(orvReleaseStream(s), ORV_Success);
}

TEST(HostRuntime, RuntimeProperties) {
    // Fixes the property, leaving the two-pointer form that the helpers can call twice.
    auto runtime = [](int32_t p) {
        return [p](void* v, size_t* s) { return orvGetRuntimeProperty(p, v, s); };
    };
    EXPECT_EQ(stringProperty(runtime(OP_Name)), "cpu");
    EXPECT_EQ(stringProperty(runtime(OP_Type)), "cpu");
    EXPECT_FALSE(stringProperty(runtime(OP_Vendor)).empty());
    EXPECT_EQ(intProperty(runtime(OP_Size)), 1);
    EXPECT_EQ(intProperty(runtime(OP_ID)), 0);
    // The order counts, as vectors compare element by element; five keys of 8 bytes make a size of
    // 40.
    EXPECT_EQ(keys(ORV_Success, runtime(OP_Keys)),
              (std::vector<int64_t>{OP_Name, OP_Type, OP_Vendor, OP_Size, OP_ID}));
    size_t size = 0;
    EXPECT_EQ(orvGetRuntimeProperty(OP_Name, nullptr, &size), ORV_Success);
    EXPECT_EQ(size, 4u);
    for (int32_t p :
         {int32_t{OP_Architecture}, int32_t{OP_Value}, -1, int32_t{ORV_PROPERTY_CNT}, 1000})
        EXPECT_EQ(orvGetRuntimeProperty(p, nullptr, &size), ORV_InvalidProperty) << p;
}

TEST(HostRuntime, DeviceProperties) {
    auto device = [](int32_t p) {
        return [p](void* v, size_t* s) { return orvGetDeviceProperty(0, p, v, s); };
    };
    EXPECT_EQ(stringProperty(device(OP_Name)), "cpu");
    EXPECT_FALSE(stringProperty(device(OP_Architecture)).empty());
    // On a device OP_Size counts logical processors, whereas on the runtime it counts devices.
    EXPECT_EQ(intProperty(device(OP_Size)),
              static_cast<int64_t>(std::thread::hardware_concurrency()));
    EXPECT_EQ(keys(ORV_Success, device(OP_Keys)),
              (std::vector<int64_t>{OP_Name, OP_Type, OP_Architecture, OP_Size}));
    size_t size = 0;
    EXPECT_EQ(orvGetDeviceProperty(0, OP_Vendor, nullptr, &size), ORV_InvalidProperty);
    EXPECT_EQ(orvGetDeviceProperty(0, -1, nullptr, &size), ORV_InvalidProperty);
}

TEST(HostRuntime, PropertyOutputRule) {
    char name[4];
    // One byte short of the 4 that "cpu" needs. The refusal leaves size at 3, so the needed size
    // comes only from a query with a null value.
    size_t size = 3;
    EXPECT_EQ(orvGetRuntimeProperty(OP_Name, name, &size), ORV_InvalidArgValue);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(orvGetRuntimeProperty(OP_Name, name, nullptr), ORV_InvalidArgSize);
    EXPECT_EQ(orvGetRuntimeProperty(OP_Name, nullptr, nullptr), ORV_Success);
    int64_t id = 5;
    // One byte short of an int64_t; neither the value nor the size may change.
    size = 7;
    EXPECT_EQ(orvGetRuntimeProperty(OP_ID, &id, &size), ORV_InvalidArgValue);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(size, 7u);
}

// Once other objects exist their identifiers pass the device rule; one that names no logical
// processor has no architecture, and is refused rather than read past cpuinfo's tables.
TEST(HostRuntime, IdentifiersBeyondTheProcessorsHaveNoArchitecture) {
    std::vector<int32_t> buffers;
    orv_shape shape{ORV_DataType_U8, 1, {1}, {}};
    unsigned processors = std::thread::hardware_concurrency();
    // One buffer more than there are processors: with 8 processors, 9 are created, which should
    // bring the last identifier to 8 or above.
    for (unsigned i = 0; i <= processors; ++i)
        buffers.push_back(orvCreateBuffer(0, nullptr, 0, shape));
    int32_t beyond = buffers.back();
    ASSERT_GE(beyond, static_cast<int32_t>(processors));
    size_t size = 0;
    EXPECT_EQ(orvGetDeviceProperty(beyond, OP_Architecture, nullptr, &size), ORV_InvalidDevice);
    // The name does not depend on the identifier, so the same number that has no architecture
    // still answers it.
    EXPECT_EQ(orvGetDeviceProperty(beyond, OP_Name, nullptr, &size), ORV_Success);
    EXPECT_EQ(orvGetDeviceProperty(1, OP_Architecture, nullptr, &size), ORV_Success);
    for (int32_t b : buffers) EXPECT_EQ(orvReleaseBuffer(b), ORV_Success);
}

}  // namespace
