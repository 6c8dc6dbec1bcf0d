#pragma once

// A plugin loaded with dlopen, as a host loads it: every exported function of the interface
// resolved by name (null for those the plugin does not export).
#include <dlfcn.h>

#include "orv/orv.h"

namespace hardening {

struct PluginTable {
    void* handle = nullptr;
#define HARDENING_POINTER(name, params) name##_fn name = nullptr;
    ORV_EXPORTED_FUNCTIONS(HARDENING_POINTER)
#undef HARDENING_POINTER
};

inline PluginTable openPlugin(const char* path, int flags = RTLD_NOW | RTLD_LOCAL) {
    PluginTable table;
    table.handle = dlopen(path, flags);
    if (table.handle == nullptr) return table;
#define HARDENING_RESOLVE(name, params) \
    table.name = reinterpret_cast<name##_fn>(dlsym(table.handle, #name));
    ORV_EXPORTED_FUNCTIONS(HARDENING_RESOLVE)
#undef HARDENING_RESOLVE
    return table;
}

// True while `path` is mapped into the process.
inline bool isMapped(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

}  // namespace hardening
