#pragma once

#include <fstream>
#include <string>
#include <vector>

// The lines a log file gained since construction.
class LogTail {
public:
    explicit LogTail(std::string path) : path_(std::move(path)), start_(size()) {}

    std::vector<std::string> lines() const {
        std::ifstream in(path_);
        in.seekg(static_cast<std::streamoff>(start_));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    size_t size() const {
        std::ifstream in(path_, std::ios::ate);
        return in ? static_cast<size_t>(in.tellg()) : 0;
    }

    std::string path_;
    size_t start_;
};

// The end of a backend log line at `level` ("info", "erro") with `body`, as written to a file:
// the module column is padded to 20 and uncoloured, the body is highlighted.
inline std::string backendLogLine(const std::string& module, const char* level,
                                  const std::string& body) {
    std::string column = module;
    if (column.size() < 20) column.resize(20, ' ');
    return std::string(level) + " | " + column + " | \033[40m\033[97m" + body + "\033[0m";
}

inline std::string hostLogLine(const char* level, const std::string& body) {
    return backendLogLine("orv-api:cpu_rt", level, body);
}

inline std::string gpuLogLine(const char* level, const std::string& body) {
    return backendLogLine("orv-api:cuda_rt", level, body);
}

inline bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
