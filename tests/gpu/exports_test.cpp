// The GPU plugin exports exactly the names of its version script, and links the platform's
// three libraries by soname through its run-path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "orv/orv.h"
#include "tests/support/elf_symbols.h"
#include "tests/support/version_script.h"

namespace {

TEST(GpuExports, ExactlyTheVersionScript) {
    const std::set<std::string> script = versionScriptNames(ORV_GPU_EXPORTS_MAP);
    EXPECT_EQ(script.size(), 31u);
    EXPECT_EQ(exportedNames(ORV_GPU_PLUGIN), script);
}

// The script itself is the interface less what only the host backend has.
TEST(GpuExports, TheScriptIsTheInterface) {
    std::set<std::string> expected{"orvGetDevicePropertyFromPath"};  // without an identifier
    for (int32_t f = 0; f < ORV_FUNCTION_CNT; ++f)
        if (f != OF_orvGetEventProperty && f != OF_orvReleaseLibrary)
            expected.insert(orvGetFuncName(f));
    EXPECT_EQ(versionScriptNames(ORV_GPU_EXPORTS_MAP), expected);
}

TEST(GpuExports, LinksThePlatformBySoname) {
    const std::vector<std::string> needed = dynamicEntries(ORV_GPU_PLUGIN, "NEEDED");
    for (const char* soname : {"libcuda.so.1", "libcudart.so.12", "libnvidia-ml.so.1"}) {
        EXPECT_EQ(std::count(needed.begin(), needed.end(), soname), 1) << soname;
        // The run-path finds the simulated ones beside the plugin.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ORV_GPU_PLUGIN).parent_path() /
                                            "sim" / soname))
            << soname;
    }
    // Nothing else of the platform: not the simulator's core, not an unversioned name.
    for (const std::string& name : needed)
        EXPECT_TRUE(name.find("cuda_sim") == std::string::npos && name != "libcuda.so" &&
                    name != "libcudart.so" && name != "libnvidia-ml.so")
            << name;
    EXPECT_EQ(dynamicEntries(ORV_GPU_PLUGIN, "RUNPATH"), std::vector<std::string>{"$ORIGIN/sim"});
}

}  // namespace
