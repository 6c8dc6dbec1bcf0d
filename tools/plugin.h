#pragma once

// A plugin loaded by path the way a host runtime loads one: every function is resolved by
// its exported name. The plugin stays loaded until the process exits, when its runtime is
// destroyed; unloading it earlier would leave the libraries it loaded holding state.
#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "orv/orv.h"

class Plugin {
public:
    explicit Plugin(const std::string& path)
        : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
#define ORV_RESOLVE(name, params) name = reinterpret_cast<name##_fn>(dlsym(handle_, #name));
        ORV_EXPORTED_FUNCTIONS(ORV_RESOLVE)
#undef ORV_RESOLVE
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

#define ORV_COUNT_FUNCTION(name, params) +1
    // The number of functions in the export table.
    static constexpr int kExportTableSize = 0 ORV_EXPORTED_FUNCTIONS(ORV_COUNT_FUNCTION);
#undef ORV_COUNT_FUNCTION

    // The functions of the export table that this plugin does not export, in table order.
    std::vector<const char*> absentFunctions() const {
        std::vector<const char*> names;
#define ORV_IF_ABSENT(name, params) \
    if (name == nullptr) names.push_back(#name);
        ORV_EXPORTED_FUNCTIONS(ORV_IF_ABSENT)
#undef ORV_IF_ABSENT
        return names;
    }

    // One pointer per exported function; null for a function the plugin does not export.
#define ORV_FUNCTION_POINTER(name, params) name##_fn name = nullptr;
    ORV_EXPORTED_FUNCTIONS(ORV_FUNCTION_POINTER)
#undef ORV_FUNCTION_POINTER

private:
    void* handle_;
};
