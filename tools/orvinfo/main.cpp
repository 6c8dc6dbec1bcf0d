// orvinfo: describes plugins the way a device-query tool does. Each plugin is loaded by path as
// a host runtime loads it, its functions resolved by name; then every property of its runtime
// and of each of its devices is printed, in human units or, with --json, as raw values for
// scripts. Properties are those the object lists under OP_Keys and any other it answers.
//
//   orvinfo [--json] [<plugin>...]
//   orvinfo --version
//
// Without a plugin it describes every plugin it finds (plugin_search.h: ORV_PLUGIN_PATH, then
// ../lib beside itself); a bare name is looked up there. Every plugin is loaded before anything
// is printed: a plugin that cannot be found or loaded, or lacks a property query, ends the run
// with one message and status 1.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "orv/orv.h"
#include "tools/orvinfo/description.h"
#include "tools/orvinfo/output.h"
#include "tools/orvinfo/plugin_search.h"
#include "tools/plugin.h"

namespace {

int usage(const char* program, FILE* out, int status) {
    std::fprintf(out,
                 "usage: %s [--json] [<plugin>...]\n"
                 "       %s --version\n"
                 "Describes each plugin's runtime and devices; --json prints raw values "
                 "(bytes, kHz, bits, percent) for scripts.\n"
                 "A plugin is a path, or a name (gpu, gpu_backend, libgpu_backend.so) found in "
                 "the folders of ORV_PLUGIN_PATH or in ../lib beside orvinfo; without one, every "
                 "lib*_backend.so found there is described.\n",
                 program, program);
    return status;
}

std::string listOf(const std::vector<std::string>& folders) {
    std::string out;
    for (const std::string& folder : folders) out += (out.empty() ? "" : ", ") + folder;
    return out.empty() ? "no folder (ORV_PLUGIN_PATH is empty and ../lib does not exist)" : out;
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--version") {
            std::printf("orvinfo %s\n", ORV_VERSION_STRING);
            return 0;
        } else if (arg == "-h" || arg == "--help") {
            return usage(argv[0], stdout, 0);
        } else if (arg.starts_with("-")) {
            std::fprintf(stderr, "orvinfo: unknown option %s\n", argv[i]);
            return usage(argv[0], stderr, 2);
        } else {
            arguments.push_back(arg);
        }
    }
    try {
        const std::vector<std::string> folders = orvinfo::pluginFolders();
        std::vector<std::string> paths;
        for (const std::string& argument : arguments) {
            paths.push_back(orvinfo::resolvePlugin(argument, folders));
            if (paths.back().empty()) {
                std::fprintf(stderr, "orvinfo: no plugin named %s in %s\n", argument.c_str(),
                             listOf(folders).c_str());
                return 1;
            }
        }
        if (arguments.empty()) {
            paths = orvinfo::findPlugins(folders);
            if (paths.empty()) {
                std::fprintf(stderr, "orvinfo: no plugin (lib*_backend.so) in %s\n",
                             listOf(folders).c_str());
                return 1;
            }
        }
        std::vector<std::unique_ptr<Plugin>> plugins;
        for (const std::string& path : paths) {
            plugins.push_back(std::make_unique<Plugin>(path));
            const Plugin& plugin = *plugins.back();
            const char* missing = plugin.orvGetRuntimeProperty == nullptr  ? "orvGetRuntimeProperty"
                                  : plugin.orvGetDeviceProperty == nullptr ? "orvGetDeviceProperty"
                                                                           : nullptr;
            if (missing != nullptr) {
                std::fprintf(stderr, "orvinfo: %s does not export %s\n", path.c_str(), missing);
                return 1;
            }
        }
        std::vector<orvinfo::Description> descriptions;
        for (std::size_t i = 0; i < paths.size(); ++i)
            descriptions.push_back(orvinfo::describe(paths[i], *plugins[i]));
        if (json)
            orvinfo::printJson(descriptions);
        else
            orvinfo::printText(descriptions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvinfo: %s\n", e.what());
        return 1;
    }
    return 0;
}
