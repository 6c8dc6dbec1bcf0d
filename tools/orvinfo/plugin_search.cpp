/*
 * Builds the list of folders to search, then looks plugin files up in it, either listing those
 * with a plugin's file name or finding one file for a bare name. The folder order given by the
 * first step decides which file wins in both lookups. A folder that cannot be opened counts as
 * empty.
 */
#include "tools/orvinfo/plugin_search.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

namespace orvinfo {

namespace fs = std::filesystem;

namespace {

bool isPluginName(const std::string& file) {
    const std::string prefix = "lib", suffix = "_backend.so";
    // The size test demands at least one character between prefix and suffix, so lib_backend.so is
    // refused.
    return file.size() > prefix.size() + suffix.size() && file.starts_with(prefix) &&
           file.ends_with(suffix);
}

}  // namespace

std::vector<std::string> pluginFolders() {
    std::vector<std::string> folders;
    const auto add = [&](const fs::path& folder) {
        std::error_code ec;
        if (!folder.empty() && fs::is_directory(folder, ec)) folders.push_back(folder.string());
    };
    if (const char* path = std::getenv("ORV_PLUGIN_PATH")) {
        std::string list = path;
        // An empty entry is dropped by add: "a::b" gives "a", "" and "b", then start is 5, past
        // the size of 4, and the loop ends.
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find(':', start), list.size());
            add(list.substr(start, end - start));
            start = end + 1;
        }
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Two parents up from the program file: /opt/bin/orvinfo gives /opt/lib.
    if (!ec) add(self.parent_path().parent_path() / "lib");
    return folders;
}

std::vector<std::string> findPlugins(const std::vector<std::string>& folders) {
    std::vector<std::string> plugins;
    std::set<fs::path> seen;
    for (const std::string& folder : folders) {
        std::vector<fs::path> here;
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
            if (isPluginName(entry.path().filename().string()) && entry.is_regular_file(ec))
                here.push_back(entry.path());
        // Directory order is unspecified; sorting makes the listing repeatable.
        std::sort(here.begin(), here.end());
        // Links are resolved before comparing, so two names for one file give one entry, under the
        // name met first.
        for (const fs::path& file : here)
            if (seen.insert(fs::canonical(file, ec)).second) plugins.push_back(file.string());
    }
    return plugins;
}

std::string resolvePlugin(const std::string& argument, const std::vector<std::string>& folders) {
    if (argument.find('/') != std::string::npos) return argument;
    const std::vector<std::string> names{argument, "lib" + argument + ".so",
                                         "lib" + argument + "_backend.so"};
    for (const std::string& folder : folders)
        for (const std::string& name : names) {
            std::error_code ec;
            const fs::path candidate = fs::path(folder) / name;
            if (fs::is_regular_file(candidate, ec)) return candidate.string();
        }
    return "";
}

}  // namespace orvinfo
