/*
 * Identifies a benchmark run by source commit, UTC time and processor count; now() collects them
 * and text() joins them into one line.
 */
#include "bench/run_stamp.h"

#include <cstdio>
#include <ctime>
#include <thread>

namespace bench {

namespace {

std::string sourceCommit() {
    // Without a usable tag, --always falls back to the abbreviated hash; --dirty marks uncommitted
    // changes.
    FILE* git = popen(
        "git -C '" ORV_BENCH_SOURCE_DIR "' describe --always --dirty --abbrev=10 2>/dev/null", "r");
    if (git == nullptr) return "unknown";
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, git) != nullptr;
    // pclose stands first so that it runs even when nothing was read.
    const bool ok = pclose(git) == 0 && read;
    std::string commit = ok ? line : "";
    while (!commit.empty() && (commit.back() == '\n' || commit.back() == '\r')) commit.pop_back();
    return commit.empty() ? "unknown" : commit;
}

}  // namespace

RunStamp RunStamp::now() {
    RunStamp stamp;
    stamp.commit = sourceCommit();
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", &utc);
    stamp.date = date;
    // The standard library returns 0 when it cannot determine the count.
    stamp.processors = std::thread::hardware_concurrency();
    return stamp;
}

std::string RunStamp::text() const {
    return "commit " + commit + ", " + date + ", " + std::to_string(processors) + " processors";
}

}  // namespace bench
