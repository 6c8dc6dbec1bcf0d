#pragma once

// Where orvinfo looks for plugins: the folders of ORV_PLUGIN_PATH (separated by ':'), then the
// library folder beside orvinfo itself (../lib from its own folder, as both the build tree and
// an installed prefix lay it out). A plugin there is a file named lib<name>_backend.so.
#include <string>
#include <vector>

namespace orvinfo {

// The folders searched, in order; those that do not exist are left out.
std::vector<std::string> pluginFolders();

// Every plugin in those folders, each file once (the first folder that holds it wins).
std::vector<std::string> findPlugins(const std::vector<std::string>& folders);

// A path (anything with a '/') as it is; a bare name ("gpu", "gpu_backend",
// "libgpu_backend.so") as the first plugin of that name in the folders, or "" when none has it.
std::string resolvePlugin(const std::string& argument, const std::vector<std::string>& folders);

}  // namespace orvinfo
