// The manager reconfigured in place: these cases need no particular start-up environment.
#include "log/log_manager.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "log_lines.h"
#include "stream_redirect.h"

namespace {

using orvane::LogManager;
using Level = spdlog::level::level_enum;

// All cases work on the same manager object. Each one therefore starts with the variables cleared
// and ends with a disabled logger; otherwise a file or level chosen in one case would reach the
// next.
class LogManagerTest : public testing::Test {
protected:
    void SetUp() override {
        // A case may end with either variable still set. It is cleared here, before the next case,
        // and not in TearDown.
        unsetenv("ORVANE_LOG_LEVEL");
        unsetenv("ORVANE_LOG_FILE");
        // NO_COLOR is read with the first coloured-able column and then kept: keep it unset until
        // then.
        unsetenv("NO_COLOR");
    }
    void TearDown() override { manager.installDisabledLogger(); }

    LogManager& manager = LogManager::getInstance();
};

// What spdlog says when it cannot open `path`, the text the manager must quote.
std::string openFailure(const std::string& path) {
    try {
        // The sink opens its file in the constructor and throws when that fails. The false asks
        // for appending, so a file that does open keeps its content.
        spdlog::sinks::basic_file_sink_st sink(path, false);
    } catch (const spdlog::spdlog_ex& e) {
        return e.what();
    }
    // This text cannot equal a real reason, so a path that opens after all makes the caller's
    // comparison fail.
    return "(opened)";
}

// A path under a regular file: no folder can be made there, whatever the permissions.
std::string unopenablePath() {
    const std::string file = freshPath("regular_file");
    writeFile(file, "not a folder\n");
    return file + "/orvane.log";
}

TEST_F(LogManagerTest, FileLinesAreAppendedAfterEarlierContent) {
    const std::string path = freshPath("append");
    writeFile(path, "earlier line\n");

    manager.setLogFile(path);
    ASSERT_TRUE(manager.isOpen());
    TEST_LOG(spdlog::level::info, "first {} of {}", 7, "x");
    TEST_LOG(spdlog::level::warn, "no values");
    manager.resetLogger();
    manager.setLogFile(path);  // opening again must not truncate either
    TEST_LOG(spdlog::level::err, "second");
    // The file is read only after the logger is dropped, so the case does not depend on when lines
    // are flushed.
    manager.resetLogger();

    const auto lines = splitLines(readFile(path));
    // One line from before, two from the first opening and one from the second. Had the second
    // opening truncated the file, only "second" would be left.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "earlier line");
    const std::vector<std::string> rests = {expectedRest("info", kPlainColumn, "first 7 of x"),
                                            expectedRest("warn", kPlainColumn, "no values"),
                                            expectedRest("erro", kPlainColumn, "second")};
    // The index i + 1 skips the earlier line, which has no timestamp and would parse to empty
    // strings.
    for (std::size_t i = 0; i < rests.size(); ++i) {
        const LogLine line = parseLine(lines[i + 1]);
        EXPECT_FALSE(line.timestamp.empty()) << lines[i + 1];
        EXPECT_EQ(line.rest, rests[i]);
    }
}

TEST_F(LogManagerTest, SetOpenReadsLogFileEachTimeAndSetLogFileIgnoresIt) {
    const std::string first = freshPath("env_first");
    const std::string second = freshPath("env_second");
    const std::string chosen = freshPath("chosen");

    setenv("ORVANE_LOG_FILE", first.c_str(), 1);
    manager.setOpen(true);
    TEST_LOG(spdlog::level::info, "to first");
    setenv("ORVANE_LOG_FILE", second.c_str(), 1);
    // The manager is already open at this point. It must still read the variable again, or "to
    // second" would land in the first file.
    manager.setOpen(true);
    TEST_LOG(spdlog::level::info, "to second");
    // The variable still names the second file here, so a line in the chosen file shows that the
    // argument wins.
    manager.setLogFile(chosen);
    TEST_LOG(spdlog::level::info, "to chosen");
    std::string on_stdout;
    {
        StreamRedirect out(1);
        setenv("ORVANE_LOG_FILE", "", 1);
        manager.setOpen(true);
        TEST_LOG(spdlog::level::info, "to stdout");
        // The standard output logger is replaced while the descriptor is still redirected, so
        // nothing of it can reach the real standard output afterwards.
        manager.installDisabledLogger();
        on_stdout = out.output();
    }

    const std::vector<std::pair<std::string, std::string>> expected = {
        {readFile(first), "to first"},
        {readFile(second), "to second"},
        {readFile(chosen), "to chosen"},
        {on_stdout, "to stdout"}};
    for (const auto& [text, body] : expected) {
        const auto lines = splitLines(text);
        // One line in each destination also shows that no message was written to two of them.
        ASSERT_EQ(lines.size(), 1u) << text;
        // Colour goes with the standard output logger, not with a terminal: the descriptor points
        // at a regular file here, and the column is coloured all the same.
        const bool coloured = body == "to stdout";
        EXPECT_EQ(parseLine(lines[0]).rest,
                  expectedRest("info", coloured ? kBlueColumn : kPlainColumn, body));
    }
}

TEST_F(LogManagerTest, UnopenableFileIsReportedOnceAndLeavesLoggingOff) {
    const std::string path = unopenablePath();
    // The reason is taken from a real attempt on the same path, because the system's wording of
    // the error can differ between platforms.
    const std::string reason = openFailure(path);
    std::string errors;
    std::string output;
    {
        // Both streams are caught, so that a silent fallback to standard output would be noticed
        // as well as a missing report.
        StreamRedirect err(2);
        StreamRedirect out(1);
        manager.setLogFile(path);
        EXPECT_FALSE(manager.isOpen());
        // Critical is the highest level a message can have, so if this one is not written, no
        // level threshold is letting messages through.
        TEST_LOG(spdlog::level::critical, "after the failure {}", 1);
        errors = err.output();
        output = out.output();
    }
    // The comparison covers all of standard error, so a report printed twice fails it.
    EXPECT_EQ(errors, "Failed to open log file: " + path + " (" + reason + ")\n");
    EXPECT_EQ(output, "");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Exactly one logger is registered under the manager's name, and it is spdlog's default.
TEST_F(LogManagerTest, EveryTransitionRegistersOneDefaultLogger) {
    const std::string path = freshPath("transitions");
    const std::string unopenable = unopenablePath();
    struct Transition {
        const char* name;
        std::function<void()> apply;
        Level level;
    };
    // The order matters: each transition starts from the state the one before it left, for example
    // standard output opened over a disabled logger, or a failed opening over a working one.
    const std::vector<Transition> transitions = {
        {"stdout", [&] { manager.openStdout(); }, spdlog::level::trace},
        {"file", [&] { manager.setLogFile(path); }, spdlog::level::trace},
        {"file again", [&] { manager.openFile(path); }, spdlog::level::trace},
        {"disabled", [&] { manager.installDisabledLogger(); }, spdlog::level::off},
        {"stdout after disabled", [&] { manager.setOpen(true); }, spdlog::level::trace},
        {"unopenable file", [&] { manager.setLogFile(unopenable); }, spdlog::level::off},
        {"closed", [&] { manager.setOpen(false); }, spdlog::level::off},
    };
    // The unopenable file makes the manager write to standard error. The loop only asks about
    // levels and logs nothing, so standard output must still be empty at the end, although two
    // transitions open it.
    StreamRedirect err(2);
    StreamRedirect out(1);
    for (const auto& transition : transitions) {
        SCOPED_TRACE(transition.name);
        transition.apply();
        ASSERT_NE(manager.getLogger(), nullptr);
        EXPECT_EQ(manager.getLogger()->name(), "orvane");
        EXPECT_EQ(manager.getLogger()->level(), transition.level);
        EXPECT_EQ(manager.isOpen(), transition.level != spdlog::level::off);
        // An older logger left under the name would show up here as a different pointer.
        EXPECT_EQ(spdlog::get("orvane").get(), manager.getLogger());
        EXPECT_EQ(spdlog::default_logger_raw(), manager.getLogger());
        // The statements' first test follows the logger the transition installed.
        for (int l = spdlog::level::trace; l < spdlog::level::off; ++l) {
            // The loop ends at critical, since off is a threshold and not a level for messages.
            const auto level = static_cast<Level>(l);
            EXPECT_EQ(LogManager::mayLog(level), manager.shouldLog(level)) << l;
        }
    }

    // This state differs from the disabled one: there is no logger object at all, where a disabled
    // manager still holds one with level off.
    manager.resetLogger();
    EXPECT_EQ(manager.getLogger(), nullptr);
    EXPECT_FALSE(manager.isOpen());
    EXPECT_FALSE(LogManager::mayLog(spdlog::level::critical));
    EXPECT_EQ(spdlog::get("orvane"), nullptr);
    TEST_LOG(spdlog::level::err, "without a logger");  // must neither write nor crash
    EXPECT_EQ(out.output(), "");
}

TEST_F(LogManagerTest, ValuesAreEvaluatedOnlyWhileLoggingIsOn) {
    const std::string path = freshPath("evaluation");
    struct Case {
        const char* name;
        std::function<void()> setup;
        int evaluations;
    };
    const std::vector<Case> cases = {
        {"disabled", [&] { manager.installDisabledLogger(); }, 0},
        {"no logger", [&] { manager.resetLogger(); }, 0},
        {"level off from the environment",
         [&] {
             // The value is above the highest level and turns logging off, although the path can
             // be opened. The level is taken when the logger is built, so the variable can be
             // removed straight afterwards, and the last case needs it unset.
             setenv("ORVANE_LOG_LEVEL", "7", 1);
             manager.setLogFile(path);
             unsetenv("ORVANE_LOG_LEVEL");
         },
         0},
        {"file", [&] { manager.setLogFile(path); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        int evaluations = 0;
        // The increment is a side effect of the argument, so the counter tells how often the
        // statement evaluated it: 0 while logging is off, 1 for the file, and 2 if the macro ever
        // used its argument twice.
        TEST_LOG(spdlog::level::info, "value {}", ++evaluations);
        EXPECT_EQ(evaluations, c.evaluations);
    }
}

TEST_F(LogManagerTest, LevelComesFromEnvironmentWhenEachLoggerIsBuilt) {
    struct Case {
        const char* value;  // null: unset
        // Messages from this level upwards reach the file; off means that none do.
        Level lowest_written;
    };
    // Numbers follow spdlog's order, from 0 for trace to 6 for off, and leading zeros do not
    // count: "0002" is 2, which is info. Names must be in lower case. A sign, a space, an unknown
    // word or a number too long for a 64-bit integer turns logging off instead of falling back to
    // a default level.
    const Case cases[] = {
        {nullptr, spdlog::level::trace},
        {"", spdlog::level::trace},
        {"0", spdlog::level::trace},
        {"2", spdlog::level::info},
        {"0002", spdlog::level::info},
        {"info", spdlog::level::info},
        {"4", spdlog::level::err},
        {"warn", spdlog::level::warn},
        {"warning", spdlog::level::warn},
        {"err", spdlog::level::err},
        {"critical", spdlog::level::critical},
        {"6", spdlog::level::off},
        {"off", spdlog::level::off},
        {"7", spdlog::level::off},
        {"verbose", spdlog::level::off},
        {"Info", spdlog::level::off},
        {"INFO", spdlog::level::off},
        {"+2", spdlog::level::off},
        {"-1", spdlog::level::off},
        {" 2", spdlog::level::off},
        {"2 ", spdlog::level::off},
        {"123456789012345678901234567890", spdlog::level::off},
    };
    // Each name is used twice: as the level column expected in the line and as the value formatted
    // into the message.
    const std::pair<Level, const char*> written[] = {
        {spdlog::level::trace, "trac"}, {spdlog::level::debug, "debu"},
        {spdlog::level::info, "info"},  {spdlog::level::warn, "warn"},
        {spdlog::level::err, "erro"},   {spdlog::level::critical, "crit"}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : std::string("\"") + c.value + "\"");
        if (c.value == nullptr) {
            unsetenv("ORVANE_LOG_LEVEL");
        } else {
            setenv("ORVANE_LOG_LEVEL", c.value, 1);
        }
        // The stem is the same in each round, so this removes the file of the round before.
        // Without that, appended lines would pile up and the comparison would fail.
        const std::string path = freshPath("level");
        manager.setLogFile(path);
        EXPECT_EQ(manager.isOpen(), c.lowest_written != spdlog::level::off);
        for (const auto& [level, name] : written) TEST_LOG(level, "at {}", name);
        manager.installDisabledLogger();

        // The expected lines follow from the threshold. For "4", which is err, only "erro" and
        // "crit" remain; for off the list is empty, since critical is still below off.
        std::vector<std::string> expected;
        for (const auto& [level, name] : written)
            if (level >= c.lowest_written)
                expected.push_back(expectedRest(name, kPlainColumn, std::string("at ") + name));
        std::vector<std::string> rests;
        for (const auto& line : splitLines(readFile(path))) rests.push_back(parseLine(line).rest);
        EXPECT_EQ(rests, expected);
    }
}

TEST_F(LogManagerTest, ModuleColumnIsPaddedOrCutToItsWidth) {
    struct Case {
        std::string_view module;
        // A positive width is the column's size in bytes. For 0 and -5 the cases expect ten.
        int width;
        std::string column;
    };
    // The first name has 14 bytes, so width 20 adds six spaces. The one with 25 bytes loses its
    // last five, "chars".
    const Case cases[] = {
        {"orv-api:cpu_rt", 20, "orv-api:cpu_rt      "},
        {"orv-api:cuda_rt", 20, "orv-api:cuda_rt     "},
        {"orv-api:twenty-chars", 20, "orv-api:twenty-chars"},
        {"orv-api:twenty-five-chars", 20, "orv-api:twenty-five-"},
        {"abc", 0, "abc       "},
        {"abc", -5, "abc       "},
        {"abcdefghijklmnop", 0, "abcdefghij"},
        {"", 3, "   "},
        {"\xc3\xa4xyz", 1, "\xc3"},  // bytes, not characters
    };
    // The padding is expected between lead and tail, so the colour spans the whole column, spaces
    // included.
    const auto check = [&](const char* colour, const std::string& lead, const std::string& tail) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.module) + " width " + std::to_string(c.width));
            EXPECT_EQ(LogManager::format_module_column(c.module, c.width, colour),
                      lead + c.column + tail);
        }
    };

    // Only standard output gets colour.
    manager.setLogFile(freshPath("column"));
    check("\033[34m", "", "");
    manager.installDisabledLogger();
    check("\033[32m", "", "");

    StreamRedirect out(1);
    manager.openStdout();
    check("\033[34m", "\033[34m", "\033[0m");
    check("\033[32m", "\033[32m", "\033[0m");
    // A null colour does not mean a plain column: on standard output it still gets a default code
    // and the reset.
    check(nullptr, "\033[90m", "\033[0m");
    check("", "\033[90m", "\033[0m");
}

}  // namespace
