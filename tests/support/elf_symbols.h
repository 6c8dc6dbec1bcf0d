#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

// What a shared library shows the dynamic linker, read with binutils.

// The names of the symbols the library defines and exports (nm -D --defined-only).
inline std::set<std::string> exportedNames(const std::string& library) {
    const std::string command = "nm -D --defined-only --format=posix " + library;
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char name[512];
    char type;
    while (std::fscanf(pipe, "%511s %c%*[^\n]", name, &type) == 2)
        if (type == 'T' || type == 'D' || type == 'B' || type == 'W' || type == 'V' ||
            type == 'R' || type == 'i' || type == 'u')
            names.insert(name);
    pclose(pipe);
    return names;
}

// The values of the library's dynamic entries of one kind ("NEEDED", "RUNPATH"), in order,
// as readelf -d prints them between brackets.
inline std::vector<std::string> dynamicEntries(const std::string& library, const std::string& tag) {
    const std::string command = "readelf -d " + library;
    std::vector<std::string> values;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return values;
    char line[1024];
    const std::string marker = "(" + tag + ")";
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text = line;
        if (text.find(marker) == std::string::npos) continue;
        const size_t open = text.find('[');
        const size_t close = text.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open)
            values.push_back(text.substr(open + 1, close - open - 1));
    }
    pclose(pipe);
    return values;
}
