// Kernel libraries and kernels, with the log lines they write (this process logs to a file).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/log_tail.h"
#include "orv/orv.h"

namespace {

TEST(HostLibraries, LoadLookUpAndRelease) {
    int32_t library = orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD);
    ASSERT_GE(library, 0);
    int32_t kernel = orvGetKernel(library, "increment");
    ASSERT_GE(kernel, 0);
    // A second lookup of the same name issues another identifier, and each one needs its own
    // release.
    int32_t again = orvGetKernel(library, "increment");
    EXPECT_GE(again, 0);
    EXPECT_NE(again, kernel);
    size_t size = 0;
    // Both identifiers are valid here, so it is the property that is refused, and `size` must be
    // left untouched.
    EXPECT_EQ(orvGetKernelProperty(kernel, OP_Name, nullptr, &size), ORV_InvalidProperty);
    EXPECT_EQ(orvGetLibraryProperty(library, OP_Name, nullptr, &size), ORV_InvalidProperty);
    // For libraries the property error is reported even when the identifier is bad too.
    EXPECT_EQ(orvGetLibraryProperty(-7, OP_Keys, nullptr, &size), ORV_InvalidProperty);
    EXPECT_EQ(size, 0u);

    EXPECT_EQ(orvReleaseKernel(kernel), ORV_Success);
    // This has to come before the next lookup, which reuses the number and would make the second
    // release succeed.
    EXPECT_EQ(orvReleaseKernel(kernel), ORV_InvalidKernel);
    EXPECT_EQ(orvGetKernel(library, "noop"), kernel);  // the freed identifier comes back
    EXPECT_EQ(orvReleaseKernel(kernel), ORV_Success);
    EXPECT_EQ(orvReleaseKernel(again), ORV_Success);

    int32_t twice = orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD);  // the loader counts it
    EXPECT_GE(twice, 0);
    // Dropping the second load must leave the first identifier valid, as the next release shows.
    EXPECT_EQ(orvReleaseLibrary(twice), ORV_Success);
    EXPECT_EQ(orvReleaseLibrary(library), ORV_Success);
    EXPECT_EQ(orvReleaseLibrary(library), ORV_InvalidLibrary);
}

TEST(HostLibraries, LoadFailuresTakeNoIdentifier) {
    // Notes which identifier the next load receives. If a failed load below kept one, the load at
    // the end would return a different number.
    int32_t probe = orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD);
    ASSERT_EQ(orvReleaseLibrary(probe), ORV_Success);

    struct Case {
        const char* path;
        const char* logged;  // the part of the error line that names the failure
    };
    // In order: a missing file, a library with an unresolved symbol, a file that is no shared
    // object, then an empty and a null path, which share one message.
    const Case cases[] = {{"/nonexistent/libnothing.so", "/nonexistent/libnothing.so"},
                          {ORV_FIXTURE_UNDEFINED, "orv_fixture_symbol_that_does_not_exist"},
                          {"/etc/hostname", "/etc/hostname"},
                          {"", "no library path given"},
                          {nullptr, "no library path given"}};
    for (const auto& c : cases) {
        // Opened anew before each attempt, so that the count below covers the lines of that
        // attempt alone. ORVANE_LOG_FILE must be set in the environment, as getenv otherwise
        // returns null.
        LogTail log(std::getenv("ORVANE_LOG_FILE"));
        EXPECT_EQ(orvCreateLibraryFromFile(0, c.path), ORV_InvalidLibrary)
            << (c.path ? c.path : "null");
        auto lines = log.lines();
        // Fatal, because the checks below index the first line.
        ASSERT_EQ(lines.size(), 1u);
        // The escape sequences are terminal colours, which are expected in the log file too. Only
        // the level, the component and the call name are matched here.
        EXPECT_NE(
            lines[0].find(" erro | orv-api:cpu_rt       | \033[40m\033[97mcreateLibraryFromFile "),
            std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    }
    EXPECT_EQ(orvCreateLibraryFromFile(1 << 20, ORV_FIXTURE_GOOD), ORV_InvalidDevice);
    // With a valid device the null argument is what gets reported; with a bad device, as on the
    // next line, the device error wins.
    EXPECT_EQ(orvCreateLibrary(0, nullptr), ORV_InvalidLibrary);
    EXPECT_EQ(orvCreateLibrary(-1, nullptr), ORV_InvalidDevice);

    int32_t next = orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD);
    EXPECT_EQ(next, probe);
    EXPECT_EQ(orvReleaseLibrary(next), ORV_Success);
}

TEST(HostLibraries, KernelLookupFailures) {
    int32_t library = orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD);
    ASSERT_GE(library, 0);
    {
        LogTail log(std::getenv("ORVANE_LOG_FILE"));
        EXPECT_EQ(orvGetKernel(library, "no_such_kernel"), ORV_InvalidKernel);
        auto lines = log.lines();
        // The call itself is logged first at info level, then the failure as an error.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(endsWith(lines[0], hostLogLine("info", "getKernel " + std::to_string(library) +
                                                               " - no_such_kernel")))
            << lines[0];
        EXPECT_NE(lines[1].find(" erro | orv-api:cpu_rt       | \033[40m\033[97mgetKernel "),
                  std::string::npos);
        EXPECT_NE(lines[1].find("no_such_kernel"), std::string::npos)
            << lines[1];  // the loader's words
    }
    {
        LogTail log(std::getenv("ORVANE_LOG_FILE"));
        // An unknown library gives a different code from an unknown kernel, and only the info line
        // is written. 1 << 20 is the 1048576 in the expected text.
        EXPECT_EQ(orvGetKernel(1 << 20, "noop"), ORV_InvalidProgram);
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(endsWith(lines[0], hostLogLine("info", "getKernel 1048576 - noop")))
            << lines[0];
    }
    EXPECT_EQ(orvGetKernel(library, nullptr), ORV_InvalidKernel);
    EXPECT_EQ(orvReleaseLibrary(library), ORV_Success);
}

// The device's empty slot, a buffer, a released library and never-issued numbers are no
// library or kernel: nothing is looked up through them.
TEST(HostLibraries, IdentifiersOfOtherKinds) {
    int32_t buffer = orvCreateBuffer(0, nullptr, 0, orv_shape{ORV_DataType_U8, 1, {8}, {}});
    int32_t library = orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD);
    int32_t kernel = orvGetKernel(library, "noop");
    // The same file stays loaded through `library`, so what is tested is a stale identifier and
    // not an unloaded file. Nothing is created after the release, so its number is not handed out
    // again.
    int32_t released = orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD);
    ASSERT_EQ(orvReleaseLibrary(released), ORV_Success);
    size_t size = 0;
    // A live kernel is among these, as it is no library either.
    for (int32_t id : {0, buffer, released, kernel, -1, 1 << 20}) {
        EXPECT_EQ(orvGetKernel(id, "noop"), ORV_InvalidProgram) << id;
        EXPECT_EQ(orvReleaseLibrary(id), ORV_InvalidLibrary) << id;
    }
    // Here the live library stands in the list instead, and the kernel is left out because
    // releasing it would succeed.
    for (int32_t id : {0, buffer, library, -1, 1 << 20}) {
        EXPECT_EQ(orvReleaseKernel(id), ORV_InvalidKernel) << id;
        // For kernels the identifier is judged before the property: a valid kernel with OP_Name
        // gives ORV_InvalidProperty instead.
        EXPECT_EQ(orvGetKernelProperty(id, OP_Name, nullptr, &size), ORV_InvalidKernel) << id;
    }
    // These releases succeed only if the refused ones above left the real objects alone.
    EXPECT_EQ(orvReleaseKernel(kernel), ORV_Success);
    EXPECT_EQ(orvReleaseLibrary(library), ORV_Success);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

}  // namespace
