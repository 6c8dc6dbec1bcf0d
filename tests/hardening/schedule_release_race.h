#pragma once

// A schedule released while another thread makes commands in it and uses them, as both
// plugins' concurrency suites race it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <thread>

#include "orv/orv.h"

namespace hardening {

// Whether `status` is one of `allowed`, for the answers of calls that race a release.
inline ::testing::AssertionResult oneOf(int32_t status, std::initializer_list<int32_t> allowed) {
    if (std::find(allowed.begin(), allowed.end(), status) != allowed.end())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "unexpected status " << status;
}

// In each of `rounds` rounds a user thread makes a schedule on device 0 (which makes that
// device its current one) and calls `use(schedule)` until a creation is refused, while this
// thread releases the schedule once its first command is there: `use` makes one command in the
// schedule and works with it and the schedule, and answers the command's identifier or the
// refused creation's status. `highest` ends as the highest command made.
template <class Use>
void raceScheduleRelease(int rounds, int32_t& highest, Use&& use) {
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        std::atomic<int32_t> schedule{-1};
        std::atomic<int> made{0};
        int32_t userHighest = highest;
        std::thread user([&] {
            schedule.store(orvCreateSchedule(0, 0));
            if (schedule.load() < 0) return made.store(-1);
            for (;;) {
                const int32_t command = use(schedule);
                if (command < 0) {
                    EXPECT_EQ(command, ORV_InvalidSchedule);
                    return;
                }
                userHighest = std::max(userHighest, command);
                made.fetch_add(1);
            }
        });
        while (made.load() == 0) std::this_thread::yield();
        if (schedule.load() >= 0) {
            EXPECT_EQ(orvReleaseSchedule(schedule.load()), ORV_Success);
        }
        user.join();
        ASSERT_GE(schedule.load(), 0);
        highest = userHighest;
    }
}

// The identifiers up to `highest` for which `live(id)` holds: after every schedule is released,
// none should name a command.
template <class Live>
int countLive(int32_t highest, Live&& live) {
    int count = 0;
    for (int32_t id = 0; id <= highest; ++id) count += live(id) ? 1 : 0;
    return count;
}

}  // namespace hardening
