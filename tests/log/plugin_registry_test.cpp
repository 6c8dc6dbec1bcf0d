// Two plugins loaded into one host, even with RTLD_GLOBAL, must not share the log manager or
// spdlog's registry: each registers its own "orvane" logger.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

using Probe = void (*)(void**, void**);

struct Plugin {
    void* manager = nullptr;
    void* default_logger = nullptr;
};

Plugin load(const char* path) {
    Plugin plugin;
    void* library = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(library, nullptr) << dlerror();
    if (library == nullptr) return plugin;
    auto probe = reinterpret_cast<Probe>(dlsym(library, "orvLogProbe"));
    EXPECT_NE(probe, nullptr) << dlerror();
    if (probe != nullptr) probe(&plugin.manager, &plugin.default_logger);
    return plugin;
}

TEST(LogPlugins, EachHasItsOwnManagerAndRegistry) {
    const Plugin first = load(ORV_LOG_PROBE_A);
    const Plugin second = load(ORV_LOG_PROBE_B);
    ASSERT_NE(first.manager, nullptr);
    ASSERT_NE(second.manager, nullptr);
    EXPECT_NE(first.manager, second.manager);
    ASSERT_NE(first.default_logger, nullptr);
    ASSERT_NE(second.default_logger, nullptr);
    EXPECT_NE(first.default_logger, second.default_logger);
}

}  // namespace
