/*
 * Reads a version script word by word and collects those ending in a semicolon between "global:"
 * and "local:", without the semicolon; an unreadable file gives an empty set.
 */
#pragma once

#include <fstream>
#include <set>
#include <string>

// The names of a linker version script's global list.
inline std::set<std::string> versionScriptNames(const char* path) {
    std::ifstream in(path);
    std::set<std::string> names;
    bool global = false;
    for (std::string word; in >> word;) {
        if (word == "global:")
            global = true;
        else if (word == "local:")
            global = false;
        else if (global && word.back() == ';')
            names.insert(word.substr(0, word.size() - 1));
    }
    return names;
}
