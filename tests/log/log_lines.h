#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "log/backend_log.h"

// The host backend's form of the statement.
#define TEST_LOG(level, body, ...) \
    ORVANE_BACKEND_LOG("orv-api:cpu_rt", "\033[34m", level, body __VA_OPT__(, ) __VA_ARGS__)

inline constexpr std::string_view kPlainColumn = "orv-api:cpu_rt      ";
inline constexpr std::string_view kBlueColumn = "\033[34morv-api:cpu_rt      \033[0m";

// A log line cut after the pattern's timestamp: the time as written ("YYYY-MM-DD HH:MM:SS.mmm")
// and what follows the timestamp's colours and the space. Both empty when the line lacks that form.
struct LogLine {
    std::string timestamp;
    std::string rest;
};
LogLine parseLine(const std::string& line);

// What follows the timestamp for a message written with TEST_LOG.
std::string expectedRest(std::string_view level, std::string_view column, std::string_view body);

std::vector<std::string> splitLines(const std::string& text);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);

// A path in the test's temporary folder, unique to this process; nothing exists there yet.
std::string freshPath(std::string_view stem);
