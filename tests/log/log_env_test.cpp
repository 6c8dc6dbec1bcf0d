// Start-up cases: the manager reads ORVANE_LOG_ENABLE when it is first used and NO_COLOR once per
// process, so every test here runs as its own process, with the environment that
// tests/log/CMakeLists.txt registers for its name (an instance's label names its environment).
#include <gtest/gtest.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "log/log_manager.h"
#include "log_lines.h"
#include "stream_redirect.h"

namespace {

using orvane::LogManager;
using Target = StreamRedirect::Target;

// Checks what the log manager does at start-up under different environments: stay silent, write to
// standard output, append to a file, or report a file it cannot open. Tests of start-up output
// redirect the standard streams or prepare the log file before the first getInstance call, because
// the output is chosen there. They then log a line and compare the captured text or the file with
// the expected format. The file tests that read lines back reset the logger first. The last two
// tests change NO_COLOR while running to find when its value is fixed.
std::string label(const testing::TestParamInfo<const char*>& info) { return info.param; }

// ADD_FAILURE marks the test as failed but does not stop it, so the caller still gets a string and
// carries on.
std::string requiredEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) ADD_FAILURE() << name << " is not set: run this case through ctest";
    return value == nullptr ? "" : value;
}

// Gives local time in the process's zone without a fraction, in the same 19-character layout that
// starts a log line's timestamp.
std::string localSecond(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

class LogOffAtStart : public testing::TestWithParam<const char*> {};

TEST_P(LogOffAtStart, WritesNothing) {
    // Both streams are captured before first use, so that anything written during start-up would
    // be caught too.
    StreamRedirect err(2);
    StreamRedirect out(1);
    LogManager& manager = LogManager::getInstance();
    EXPECT_FALSE(manager.isOpen());
    // A logger must exist even while logging is off, and it must be spdlog's default one.
    ASSERT_NE(manager.getLogger(), nullptr);
    EXPECT_EQ(spdlog::default_logger_raw(), manager.getLogger());
    // Critical is the highest message level, so a level threshold alone would not explain the
    // silence.
    TEST_LOG(spdlog::level::critical, "while off {}", 1);
    EXPECT_EQ(out.output(), "");
    EXPECT_EQ(err.output(), "");
}

// Each value ends the test's name, as in Env/LogOffAtStart.WritesNothing/unset, so it must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Env, LogOffAtStart,
                         testing::Values("unset", "zero", "word", "hex", "blank"), label);

// One start-up environment, named by its label, with the kind of output to stand in for stdout and
// whether the module column should be blue there.
struct StdoutCase {
    const char* label;
    Target target;
    bool coloured_column;
};

class LogToStdoutAtStart : public testing::TestWithParam<StdoutCase> {};

// The module column is coloured whether or not standard output is a terminal; only the level's
// colour depends on the terminal.
TEST_P(LogToStdoutAtStart, WritesTheLineFormat) {
    const StdoutCase& c = GetParam();
    StreamRedirect out(1, c.target);  // before first use: the sink looks at the terminal once
    const auto before = std::chrono::system_clock::now();
    LogManager& manager = LogManager::getInstance();
    ASSERT_TRUE(manager.isOpen());
    TEST_LOG(spdlog::level::info, "value {} of {}", 42, "x");
    const auto after = std::chrono::system_clock::now();

    const auto lines = splitLines(out.output());
    ASSERT_EQ(lines.size(), 1u);
    const LogLine line = parseLine(lines[0]);
    ASSERT_FALSE(line.timestamp.empty()) << lines[0];
    // Local time: the case environments set a zone far from UTC.
    const std::string second = line.timestamp.substr(0, 19);
    // Zero-padded fields from year down to second make text order match time order. Equality is
    // allowed because the whole test may fall within one second; a call from 10:00:59.9 to
    // 10:01:00.1 accepts either second.
    EXPECT_LE(localSecond(before), second);
    EXPECT_GE(localSecond(after), second);

    const std::string_view column = c.coloured_column ? kBlueColumn : kPlainColumn;
    const std::string message = expectedRest("", column, "value 42 of x");  // " | column | body"
    // Guards the unsigned subtraction below, which would wrap if the line were shorter than the
    // message; it also requires some level text.
    ASSERT_GT(line.rest.size(), message.size());
    // Whatever precedes the expected tail is the level with any colour codes, so the level can be
    // checked separately for a file and a terminal.
    const std::string level = line.rest.substr(0, line.rest.size() - message.size());
    EXPECT_EQ(line.rest.substr(level.size()), message);
    if (c.target == Target::File) {
        EXPECT_EQ(level, "info");
    } else {
        // The whole level must match: a colour code with at least one digit or semicolon, "info",
        // then a closing code whose parameters may be empty.
        EXPECT_TRUE(std::regex_match(level, std::regex("\033\\[[0-9;]+minfo\033\\[[0-9;]*m")))
            << level;
    }
}

INSTANTIATE_TEST_SUITE_P(Env, LogToStdoutAtStart,
                         testing::Values(StdoutCase{"one", Target::File, true},
                                         StdoutCase{"signed_number_then_text", Target::File, true},
                                         StdoutCase{"huge_number", Target::File, true},
                                         StdoutCase{"empty_file", Target::File, true},
                                         StdoutCase{"empty_no_color", Target::File, true},
                                         StdoutCase{"no_color", Target::File, false},
                                         StdoutCase{"terminal", Target::Terminal, true},
                                         StdoutCase{"terminal_no_color", Target::Terminal, false}),
                         [](const testing::TestParamInfo<StdoutCase>& info) {
                             return info.param.label;
                         });

TEST(LogToFileAtStart, AppendsAfterEarlierContent) {
    const std::string path = requiredEnv("ORVANE_LOG_FILE");
    // Written before the manager opens the file, so that truncation on opening would lose this
    // line and fail the count of two.
    writeFile(path, "earlier line\n");
    StreamRedirect out(1);
    LogManager& manager = LogManager::getInstance();
    ASSERT_TRUE(manager.isOpen());
    TEST_LOG(spdlog::level::info, "appended {}", 1);
    manager.resetLogger();

    EXPECT_EQ(out.output(), "");
    const auto lines = splitLines(readFile(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_EQ(parseLine(lines[1]).rest, expectedRest("info", kPlainColumn, "appended 1"));
}

// One message on each side of the threshold: debug must be dropped and err kept, the latter shown
// as the four-letter "erro".
TEST(LogToFileAtStart, TakesLevelFromEnvironment) {
    const std::string path = requiredEnv("ORVANE_LOG_FILE");
    writeFile(path, "");
    LogManager& manager = LogManager::getInstance();
    ASSERT_TRUE(manager.isOpen());
    TEST_LOG(spdlog::level::debug, "not written");
    TEST_LOG(spdlog::level::err, "written");
    manager.resetLogger();

    const auto lines = splitLines(readFile(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(parseLine(lines[0]).rest, expectedRest("erro", kPlainColumn, "written"));
}

TEST(LogToFileAtStart, UnopenableFileIsReportedAndLeavesLoggingOff) {
    const std::string path = requiredEnv("ORVANE_LOG_FILE");
    std::string reason = "(opened)";
    try {
        // Opens the same path directly to learn spdlog's own error text, which the manager's
        // message must contain. If this opening succeeds, the reason stays "(opened)" and shows up
        // in the comparison below.
        spdlog::sinks::basic_file_sink_st sink(path, false);
    } catch (const spdlog::spdlog_ex& e) {
        reason = e.what();
    }
    StreamRedirect err(2);
    StreamRedirect out(1);
    LogManager& manager = LogManager::getInstance();
    EXPECT_FALSE(manager.isOpen());
    TEST_LOG(spdlog::level::critical, "after the failure");
    // The exact comparison also proves that the failure is reported once and that the critical
    // message adds nothing to stderr.
    EXPECT_EQ(err.output(), "Failed to open log file: " + path + " (" + reason + ")\n");
    EXPECT_EQ(out.output(), "");
}

// Read with the first column made while writing to standard output, not when the manager starts.
TEST(LogNoColor, IsReadWithFirstColumnOnStdout) {
    LogManager& manager = LogManager::getInstance();
    ASSERT_FALSE(manager.isOpen());
    EXPECT_EQ(LogManager::format_module_column("orv-api:cpu_rt", 20, "\033[34m"), kPlainColumn);
    // Set only after the manager exists and has made a column while off. Had either step already
    // fixed the answer as coloured, the next column would come out blue.
    setenv("NO_COLOR", "1", 1);
    // Redirected before openStdout, so that the sink is created on the captured stream.
    StreamRedirect out(1);
    manager.openStdout();
    EXPECT_EQ(LogManager::format_module_column("orv-api:cpu_rt", 20, "\033[34m"), kPlainColumn);
    // Changing the variable after the first stdout column must have no effect, so the logged line
    // stays plain.
    setenv("NO_COLOR", "", 1);
    TEST_LOG(spdlog::level::info, "still plain");
    const auto lines = splitLines(out.output());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(parseLine(lines[0]).rest, expectedRest("info", kPlainColumn, "still plain"));
}

TEST(LogNoColor, IsRememberedForTheProcess) {
    StreamRedirect out(1);
    ASSERT_TRUE(LogManager::getInstance().isOpen());
    // This first column fixes the answer as coloured; the same call after NO_COLOR is set must
    // still give blue.
    EXPECT_EQ(LogManager::format_module_column("orv-api:cpu_rt", 20, "\033[34m"), kBlueColumn);
    setenv("NO_COLOR", "1", 1);
    EXPECT_EQ(LogManager::format_module_column("orv-api:cpu_rt", 20, "\033[34m"), kBlueColumn);
}

}  // namespace
