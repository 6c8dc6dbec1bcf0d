// orvinfo: loads a plugin by path as a host runtime would, resolves its functions by name and
// prints the runtime's and every device's properties.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "orv/orv.h"
#include "tools/plugin.h"

namespace {

enum class Form { Integer, Real, String };

// How each property a plugin describes itself with is handed back.
Form formOf(int64_t property) {
    switch (property) {
        case OP_Name:
        case OP_Type:
        case OP_Vendor:
        case OP_Architecture:
        case OP_Description:
        case OP_Version:
        case OP_Location:
            return Form::String;
        case OP_ElapsedTime:
            return Form::Real;
        default:
            return Form::Integer;
    }
}

// Reads one property through `query` (size query first) and renders it as text.
template <class Query>
std::string describe(Query&& query, int64_t property) {
    size_t size = 0;
    int32_t status = query(static_cast<int32_t>(property), nullptr, &size);
    if (status < 0) return std::string("<") + orvGetStatusName(status) + ">";
    std::vector<unsigned char> value(size + 1, 0);
    status = query(static_cast<int32_t>(property), value.data(), &size);
    if (status < 0) return std::string("<") + orvGetStatusName(status) + ">";
    switch (formOf(property)) {
        case Form::String:
            return reinterpret_cast<const char*>(value.data());
        case Form::Real: {
            double v = 0;
            std::memcpy(&v, value.data(), sizeof v);
            return std::to_string(v);
        }
        case Form::Integer:
            break;
    }
    int64_t v = 0;
    std::memcpy(&v, value.data(), sizeof v);
    return std::to_string(v);
}

// The property identifiers an object lists under OP_Keys.
template <class Query>
std::vector<int64_t> keysOf(Query&& query) {
    size_t size = 0;
    if (query(OP_Keys, nullptr, &size) < 0) return {};
    std::vector<int64_t> keys(size / sizeof(int64_t));
    if (query(OP_Keys, keys.data(), &size) < 0) return {};
    return keys;
}

template <class Query>
void printProperties(const char* title, Query&& query) {
    std::printf("%s\n", title);
    for (int64_t key : keysOf(query))
        std::printf("  %-22s %s\n", orvGetPropName(static_cast<int32_t>(key)),
                    describe(query, key).c_str());
}

// The runtime's properties, then those of every device it reports.
void describePlugin(const Plugin& plugin) {
    printProperties("runtime", [&](int32_t p, void* v, size_t* s) {
        return plugin.orvGetRuntimeProperty(p, v, s);
    });
    int64_t devices = 0;
    size_t size = sizeof devices;
    if (plugin.orvGetRuntimeProperty(OP_Size, &devices, &size) < 0) devices = 0;
    for (int32_t d = 0; d < devices; ++d) {
        std::string title = "device " + std::to_string(d);
        printProperties(title.c_str(), [&](int32_t p, void* v, size_t* s) {
            return plugin.orvGetDeviceProperty(d, p, v, s);
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <plugin.so>\n", argv[0]);
        return 2;
    }
    try {
        Plugin plugin(argv[1]);
        std::printf("plugin %s\n", argv[1]);

        int resolved = 0;
        std::string missing;
        for (int32_t f = 0; f < ORV_FUNCTION_CNT; ++f) {
            if (dlsym(plugin.handle(), orvGetFuncName(f)) != nullptr)
                ++resolved;
            else
                missing += std::string(" ") + orvGetFuncName(f);
        }
        std::printf("functions: %d of %d identified functions exported; absent:%s\n", resolved,
                    ORV_FUNCTION_CNT, missing.empty() ? " none" : missing.c_str());
        if (plugin.orvGetRuntimeProperty == nullptr || plugin.orvGetDeviceProperty == nullptr) {
            std::fprintf(stderr, "orvinfo: %s has no property queries\n", argv[1]);
            return 1;
        }
        describePlugin(plugin);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvinfo: %s\n", e.what());
        return 1;
    }
    return 0;
}
