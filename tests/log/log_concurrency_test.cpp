// Threads that race to use the manager first, then log together into one file: one manager is
// built, and every line arrives whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "log/log_manager.h"
#include "log_lines.h"

namespace {

using orvane::LogManager;

// Races four threads through the manager's first use and then through a shared log file. A latch
// releases them together, each keeps the manager address it got and writes 200 numbered lines, and
// the main thread joins them before it compares the addresses, resets the logger and parses the
// file.
TEST(LogConcurrency, FirstUseAndLinesFromManyThreads) {
    const char* path = std::getenv("ORVANE_LOG_FILE");
    ASSERT_NE(path, nullptr) << "run this case through ctest";
    writeFile(path, "");
    constexpr int kThreads = 4;
    constexpr int kLines = 200;

    std::latch start(kThreads);
    std::vector<LogManager*> managers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            managers[t] = &LogManager::getInstance();
            for (int i = 0; i < kLines; ++i)
                TEST_LOG(spdlog::level::info, "thread {} line {}", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    for (LogManager* manager : managers) EXPECT_EQ(manager, &LogManager::getInstance());
    LogManager::getInstance().resetLogger();

    const auto lines = splitLines(readFile(path));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);  // each thread's lines arrive in its own order
    const std::string lead = expectedRest("info", kPlainColumn, "thread ");
    // Drops the trailing colour reset, since in a real line the thread number follows "thread "
    // directly.
    const std::string lead_text = lead.substr(0, lead.size() - std::string("\033[0m").size());
    for (const auto& text : lines) {
        const std::string rest = parseLine(text).rest;
        ASSERT_EQ(rest.rfind(lead_text, 0), 0u) << text;
        int t = -1;
        int i = -1;
        char tail[8] = {};
        // The third conversion picks up the colour reset after the line number, so a result of 3
        // also shows that the line was not cut short.
        ASSERT_EQ(std::sscanf(rest.c_str() + lead_text.size(), "%d line %d%7s", &t, &i, tail), 3)
            << text;
        EXPECT_STREQ(tail, "\033[0m");
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // With 800 lines in total, consecutive numbers per thread leave no room for a lost or
        // doubled line.
        EXPECT_EQ(i, next[t]++);
    }
}

}  // namespace
