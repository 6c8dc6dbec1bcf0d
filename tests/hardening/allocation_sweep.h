#pragma once

// Out of memory at every allocation an exported call makes: the call is repeated with its
// 1st, 2nd, 3rd ... allocation refused (and, in the persistent mode, every one after it), until
// a run makes no more allocations than were refused. Each refused run must answer a status
// and keep nothing: the identifier the call would have been given is still the next one.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "orv/orv.h"
#include "tests/hardening/failing_allocator.h"

namespace hardening {

// The statuses a call may answer when memory runs out.
inline const std::set<int32_t> kOutOfMemory{ORV_OutOfHostMemory, ORV_MemObjectAllocationFailure};

struct Operation {
    const char* name;
    std::function<void()> setUp;                // made before the call, with memory to be had
    std::function<int32_t()> call;              // the call under test
    bool makesIdentifier;                       // success answers an identifier, else ORV_Success
    std::function<void(int32_t)> check;         // on success: the result works
    std::function<void()> tearDown;             // gives back what setUp and the call made
    std::set<int32_t> refusals = kOutOfMemory;  // what it may answer without memory
};

// What a process holds besides identifiers (device memory, say): a refused call leaves it so.
using Footprint = std::function<std::vector<long long>()>;

// `probe` makes and releases the cheapest object: the identifier it got is the next one.
// Answers how many refusal points were swept.
inline long sweepAllocations(
    const Operation& op, bool persist, const std::function<int32_t()>& probe,
    const Footprint& footprint = [] { return std::vector<long long>{}; }) {
    SCOPED_TRACE(std::string(op.name) +
                 (persist ? ", every allocation from the nth" : ", the nth allocation"));
    for (long nth = 1; nth < 10000; ++nth) {
        op.setUp();
        const int32_t expected = probe();
        const std::vector<long long> before = footprint();
        int32_t result;
        long refused;
        {
            AllocationFailure failure(nth, persist);
            result = op.call();
            refused = failure.refused();
        }
        if (result < 0) {
            EXPECT_EQ(op.refusals.count(result), 1u)
                << "allocation " << nth << " refused: " << orvGetStatusName(result);
            EXPECT_NE(refused, 0) << "failed with every allocation granted";
            EXPECT_EQ(probe(), expected) << "allocation " << nth << " refused: an identifier kept";
            EXPECT_EQ(footprint(), before) << "allocation " << nth << " refused: something kept";
        } else {
            // A refused allocation that costs the call nothing (a log line dropped) is fine,
            // as long as what it answered works.
            EXPECT_EQ(result, op.makesIdentifier ? expected : ORV_Success) << "allocation " << nth;
            op.check(result);
        }
        op.tearDown();
        if (refused == 0 || ::testing::Test::HasFailure()) return nth;
    }
    ADD_FAILURE() << "never ran without a refused allocation";
    return 0;
}

// Repeats `create` `count` times, each under "every allocation refused": it answers the next
// identifier when it needs no memory, ORV_OutOfHostMemory when it must grow something, and then
// gives that same identifier once memory is back. Answers how many growths were refused.
inline int refuseEveryGrowth(int count, int32_t first, const std::function<int32_t()>& create) {
    int refusals = 0;
    for (int32_t i = 0, next = first; i < count; ++i, ++next) {
        int32_t id;
        {
            AllocationFailure failure(1, true);
            id = create();
        }
        if (id == ORV_OutOfHostMemory) {
            ++refusals;
            id = create();
        }
        EXPECT_EQ(id, next) << orvGetStatusName(id) << " at " << i << " refused " << refusals;
        if (id != next) break;
    }
    return refusals;
}

}  // namespace hardening
