#pragma once

#include <string>

#include "orv/orv.h"
#include "orv_sim/control.h"

// What the GPU suites share: where the sample modules are, and shapes to make buffers of.
namespace gpu_test {

inline std::string modulePath(const char* name) {
    return std::string(ORV_SIM_KERNEL_DIR) + "/" + name + ".so";
}

inline std::string logPath(const char* name) {
    return std::string(ORV_GPU_LOG_DIR) + "/" + name + ".log";
}

// A rank-1 shape of `count` elements of `dataType`.
inline orv_shape vectorShape(uint64_t count, uint32_t dataType = ORV_DataType_F32) {
    orv_shape shape{};
    shape.dataType = dataType;
    shape.rank = 1;
    shape.extents[0] = count;
    return shape;
}

}  // namespace gpu_test

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <vector>

#include "tests/support/log_tail.h"

namespace gpu_test {

// The whole contents of a file, as the bytes a module image in memory is made of.
inline std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The log file this process writes to (ORVANE_LOG_FILE); empty when logging goes elsewhere.
inline std::string processLogFile() {
    const char* path = std::getenv("ORVANE_LOG_FILE");
    return path ? path : "";
}

// Platform calls made since construction, per function name.
class CallCounts {
public:
    CallCounts(std::initializer_list<const char*> names) {
        for (const char* name : names) start_[name] = orv_sim_calls(name);
    }
    long long operator[](const std::string& name) const {
        auto it = start_.find(name);
        return it == start_.end() ? -1 : orv_sim_calls(name.c_str()) - it->second;
    }

private:
    std::map<std::string, long long> start_;
};

// The lines written since `tail` was made are exactly `expected`, each given as the end of a
// line (gpuLogLine(level, body)), in order.
inline ::testing::AssertionResult logGained(const LogTail& tail,
                                            const std::vector<std::string>& expected) {
    const std::vector<std::string> lines = tail.lines();
    bool same = lines.size() == expected.size();
    for (size_t i = 0; same && i < lines.size(); ++i) same = endsWith(lines[i], expected[i]);
    if (same) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "expected " << expected.size() << " line(s):";
    for (const std::string& line : expected) failure << "\n  ..." << line;
    failure << "\ngot " << lines.size() << ":";
    for (const std::string& line : lines) failure << "\n  " << line;
    return failure;
}

// Property answers through the output rule, for queries written as (value, size) -> status.
template <class Query>
int64_t intProperty(Query&& query) {
    int64_t value = -1;
    size_t size = sizeof value;
    EXPECT_EQ(query(&value, &size), ORV_Success);
    EXPECT_EQ(size, 8u);
    return value;
}

template <class Query>
std::string stringProperty(Query&& query) {
    size_t size = 0;
    EXPECT_EQ(query(nullptr, &size), ORV_Success);
    std::string text(size, '?');
    EXPECT_EQ(query(text.data(), &size), ORV_Success);
    if (text.empty() || text.back() != '\0') {
        ADD_FAILURE() << "no terminating NUL";
        return text;
    }
    text.pop_back();
    return text;
}

template <class Query>
std::vector<int64_t> keyList(Query&& query) {
    size_t size = 0;
    EXPECT_EQ(query(nullptr, &size), ORV_Success);
    std::vector<int64_t> keys(size / 8);
    EXPECT_EQ(query(keys.data(), &size), ORV_Success);
    return keys;
}

}  // namespace gpu_test
