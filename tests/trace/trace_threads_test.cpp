// The writer under threads that record at once and end: each thread's events reach the file
// when the thread ends, whole and in its order, while the others go on recording; more threads
// are alive at once than the writer has buffers, so some record through its lock. Runs in a
// process of its own with ORVANE_TRACE_FILE set (the writer reads it once).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/orvtrace/json_reader.h"
#include "tools/orvtrace/trace_summary.h"
#include "trace/trace.h"

const char* const orvane::trace::kPluginName = "threads";

namespace {

TEST(TraceThreads, EventsOfEndedThreadsAreInTheFileAndNest) {
    ASSERT_TRUE(orvane::trace::on());
    constexpr int kThreads = 80;
    constexpr int kSpans = 1000;  // more than one buffer's worth per thread
    std::latch alive(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &alive] {
            orvane::trace::instant("start", {});
            alive.arrive_and_wait();
            for (int i = 0; i < kSpans; ++i) {
                orvane::trace::begin("call", {{"thread", t}, {"i", i}});
                orvane::trace::Span inner("inner");
                inner.add({"i", i});
            }
            for (int i = 0; i < kSpans; ++i) orvane::trace::end({{"i", i}});
        });
    for (std::thread& t : threads) t.join();

    // The file is not complete before the process ends; what the ended threads wrote is.
    const std::string pattern = std::getenv("ORVANE_TRACE_FILE");
    std::ifstream in(pattern.substr(0, pattern.rfind('.')) + ".threads.json");
    std::stringstream text;
    text << in.rdbuf() << "\n]}";
    const auto events = orv::tools::readEvents(orv::tools::parseJson(text.str()));
    std::map<int64_t, int> spans, begins;
    for (const auto& e : events) {
        if (e.ph == 'X') ++spans[e.tid];
        if (e.ph == 'B') ++begins[e.tid];
    }
    EXPECT_EQ(spans.size(), static_cast<std::size_t>(kThreads));
    for (const auto& [tid, n] : spans) EXPECT_EQ(n, kSpans) << tid;
    for (const auto& [tid, n] : begins) EXPECT_EQ(n, kSpans) << tid;
    EXPECT_EQ(orv::tools::nestingFault(events, false), "");
}

// A launch on one thread formats its kernel's name while another thread asks for the same
// kernel again, which names the same handle anew: the name the launch read stays whole.
TEST(TraceThreads, ANameReadStaysWholeWhileAnotherThreadNamesItsKeyAgain) {
    ASSERT_TRUE(orvane::trace::on());
    const int key = 0;
    const std::string first = "saxpy of the first library, long enough to be its own allocation";
    orvane::trace::setLabel(&key, first);
    const std::string_view seen = orvane::trace::label(&key);
    std::thread([&] { orvane::trace::setLabel(&key, "saxpy again"); }).join();
    EXPECT_EQ(std::string(seen), first);
    EXPECT_EQ(orvane::trace::label(&key), "saxpy again");

    // A long name is cut no shorter than an event line would cut it.
    orvane::trace::setLabel(&key, std::string(600, 'k'));
    const std::string_view cut = orvane::trace::label(&key);
    EXPECT_GE(cut.size(), 256u);
    EXPECT_EQ(cut.find_first_not_of('k'), std::string_view::npos);
}

}  // namespace
