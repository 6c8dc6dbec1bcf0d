/*
 * Reads log files back and takes their lines apart so that tests can compare the text exactly. A
 * test gets a path from freshPath, lets the logger write there, passes readFile's text through
 * splitLines and parseLine, and compares the rest of each line with what expectedRest builds.
 */
#include "log_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

LogLine parseLine(const std::string& line) {
    static const std::regex form(
        "\033\\[38;5;19m\\[([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3})\\]"
        "\033\\[38;5;0m (.*)");
    std::smatch match;
    // The whole line has to match, so text before the first colour code or a missing millisecond
    // part gives two empty strings.
    if (!std::regex_match(line, match, form)) return {};
    return {match[1], match[2]};
}

std::string expectedRest(std::string_view level, std::string_view column, std::string_view body) {
    std::string rest(level);
    rest += " | ";
    rest += column;
    rest += " | \033[40m\033[97m";
    rest += body;
    rest += "\033[0m";
    return rest;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string freshPath(std::string_view stem) {
    std::string path = testing::TempDir() + "orv_log_" + std::string(stem) + "_" +
                       std::to_string(getpid()) + ".log";
    std::filesystem::remove_all(path);
    return path;
}
