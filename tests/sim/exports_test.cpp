// The simulated libraries as the dynamic linker sees them: each exports exactly its functions
// of functions.def under the platform's soname, and a program linked against them needs those
// sonames and nothing of the simulator's own.
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "sim_support.h"

namespace {

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

std::string library(const std::string& file) {
    return std::string(ORV_SIM_LIBRARY_DIR) + "/" + file;
}

// The function symbols a shared object defines in its dynamic symbol table.
std::set<std::string> exported_functions(const std::string& path) {
    std::set<std::string> names;
    std::istringstream lines(run(std::string(ORV_NM) + " -D --defined-only " + path));
    std::string address, type, name;
    while (lines >> address >> type >> name)
        if (type == "T" || type == "W" || type == "i") names.insert(name);
    return names;
}

// The values of one kind of entry (NEEDED, SONAME) of a file's dynamic section.
std::set<std::string> dynamic_entries(const std::string& path, const std::string& kind) {
    std::set<std::string> values;
    std::istringstream lines(run(std::string(ORV_READELF) + " -d " + path));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("(" + kind + ")") == std::string::npos) continue;
        auto open = line.find('['), close = line.find(']');
        if (open != std::string::npos && close != std::string::npos)
            values.insert(line.substr(open + 1, close - open - 1));
    }
    return values;
}

const std::map<std::string, std::string> library_files = {
    {"driver", "libcuda.so.1"}, {"runtime", "libcudart.so.12"}, {"nvml", "libnvidia-ml.so.1"}};

TEST(Exports, EachLibraryExportsExactlyItsListedFunctions) {
    std::map<std::string, std::set<std::string>> listed;
#define ORV_SIM_FUNCTION(family, name) listed[#family].insert(#name);
#include "functions.def"
#undef ORV_SIM_FUNCTION
    ASSERT_EQ(listed.size(), library_files.size());
    for (const auto& [family, file] : library_files) {
        SCOPED_TRACE(file);
        EXPECT_EQ(exported_functions(library(file)), listed[family]);
        EXPECT_EQ(dynamic_entries(library(file), "SONAME"), std::set<std::string>{file});
    }
}

TEST(Exports, TheControlInterfaceIsTheCoresOwn) {
    std::set<std::string> core = exported_functions(library("libcuda_sim_core.so"));
    for (const char* name : {"orv_sim_fail", "orv_sim_calls", "orv_sim_reset"})
        EXPECT_TRUE(core.count(name)) << name;
    for (const auto& [family, file] : library_files)
        EXPECT_FALSE(exported_functions(library(file)).count("orv_sim_fail")) << file;
}

TEST(Exports, TheCoreStaysLoadedForItsStreamWorkers) {
    EXPECT_NE(
        run(std::string(ORV_READELF) + " -d " + library("libcuda_sim_core.so")).find("NODELETE"),
        std::string::npos);
}

TEST(Exports, AProgramLinkedAgainstThePlatformNeedsOnlyItsSonames) {
    std::set<std::string> needed = dynamic_entries(ORV_SAXPY_PROGRAM, "NEEDED");
    for (const auto& [family, file] : library_files) EXPECT_TRUE(needed.count(file)) << file;
    EXPECT_FALSE(needed.count("libcuda_sim_core.so"));
}

}  // namespace
