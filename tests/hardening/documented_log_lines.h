#pragma once

// The info lines the environment page lists for each plugin, and the bodies of the lines a
// plugin wrote, so that a test holds the page to what the plugins log.
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/log_tail.h"

namespace hardening {

// The beginnings of the info lines the environment page lists for each plugin: the text of
// each `quoted` entry of its table of log lines up to the first <placeholder>.
struct DocumentedLines {
    std::vector<std::string> host, gpu;
};

inline std::vector<std::string> quotedStarts(const std::string& cell) {
    std::vector<std::string> starts;
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
        const size_t close = cell.find('`', open + 1);
        if (close == std::string::npos) break;
        const std::string quoted = cell.substr(open + 1, close - open - 1);
        starts.push_back(quoted.substr(0, quoted.find('<')));
        open = close + 1;
    }
    return starts;
}

inline DocumentedLines documentedLines(const char* page) {
    DocumentedLines out;
    std::ifstream in(page);
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| call | host plugin | GPU plugin |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.empty() || line[0] != '|') break;
        std::vector<std::string> cells;
        for (size_t start = 1, bar; (bar = line.find('|', start)) != std::string::npos;
             start = bar + 1)
            cells.push_back(line.substr(start, bar - start));
        if (cells.size() != 3) continue;
        for (const std::string& s : quotedStarts(cells[1])) out.host.push_back(s);
        for (const std::string& s : quotedStarts(cells[2])) out.gpu.push_back(s);
    }
    return out;
}

// The bodies of the info lines of the plugin whose module column is `module`.
inline std::vector<std::string> bodiesOf(const std::vector<std::string>& lines,
                                         const std::string& module) {
    std::string marker = backendLogLine(module, "info", "");
    marker.resize(marker.size() - 4);  // the body's closing escape
    std::vector<std::string> bodies;
    for (const std::string& line : lines) {
        const size_t at = line.find(marker);
        if (at == std::string::npos || !endsWith(line, "\033[0m")) continue;
        const size_t from = at + marker.size();
        bodies.push_back(line.substr(from, line.size() - from - 4));
    }
    return bodies;
}

}  // namespace hardening
