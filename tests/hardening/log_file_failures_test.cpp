// Both plugins with a log file that cannot be opened (a path under a regular file, a folder
// itself) or cannot be written (a full device): each says so once on standard error when it
// cannot open it, and every call answers as it would with logging off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/hardening/plugin_table.h"
#include "tests/log/stream_redirect.h"

namespace hardening {
namespace {

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The calls of one plugin: a buffer made, filled, read back and released, and refusals.
void useBackend(const PluginTable& plugin) {
    std::vector<float> values(16, 1.0f);
    const int32_t schedule = plugin.orvCreateSchedule(0, 0);  // makes the GPU's device current
    ASSERT_GE(schedule, 0);
    const int32_t buffer =
        plugin.orvCreateBuffer(0, values.data(), 0, orv_shape{ORV_DataType_F32, 1, {16}, {}});
    ASSERT_GE(buffer, 0);
    const float fill = 4.0f;
    EXPECT_EQ(plugin.orvFillBuffer(buffer, &fill, sizeof fill), ORV_Success);
    EXPECT_EQ(plugin.orvCopyBuffer(buffer, values.data(), 0), ORV_Success);
    EXPECT_EQ(values, std::vector<float>(16, fill));
    EXPECT_EQ(plugin.orvCreateLibraryFromFile(0, "/nonexistent/library.so"), ORV_InvalidLibrary);
    EXPECT_EQ(plugin.orvReleaseBuffer(buffer), ORV_Success);
    EXPECT_EQ(plugin.orvReleaseBuffer(buffer), ORV_InvalidBuffer);
    EXPECT_EQ(plugin.orvReleaseSchedule(schedule), ORV_Success);
}

// Both plugins used with ORVANE_LOG_FILE as the environment names it; `opens` tells whether
// that file can be opened at all.
void expectBothGoOn(bool opens) {
    const char* path = std::getenv("ORVANE_LOG_FILE");
    ASSERT_NE(path, nullptr);
    std::string errors;
    {
        StreamRedirect redirect(2);
        for (const char* plugin : {ORV_HOST_PLUGIN, ORV_GPU_PLUGIN}) {
            SCOPED_TRACE(plugin);
            const PluginTable table = openPlugin(plugin);
            ASSERT_NE(table.handle, nullptr);
            useBackend(table);
        }
        errors = redirect.output();
    }
    const std::string line = std::string("Failed to open log file: ") + path + " (";
    EXPECT_EQ(occurrences(errors, line), opens ? 0 : 2) << errors;
}

TEST(LogFileFailures, UnderARegularFile) {
    const std::string path = std::getenv("ORVANE_LOG_FILE");
    const std::string file = path.substr(0, path.rfind('/'));
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) std::ofstream(file) << "a regular file\n";
    ASSERT_TRUE(stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) << file;
    expectBothGoOn(false);
}

TEST(LogFileFailures, AFolder) { expectBothGoOn(false); }

// Opened, but every write fails.
TEST(LogFileFailures, AFullDevice) { expectBothGoOn(true); }

}  // namespace
}  // namespace hardening
