// The gate every exported call passes: the end waits for the calls inside and refuses later
// ones, and a fork holds new calls while those inside drain.
#include "rt/call_gate.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using orv::rt::CallGate;

// A call that stays inside `gate` for 50 ms; `inside` is set once it has entered, `left` just
// before it leaves. Its thread is detached, so that a child forked meanwhile does not count a
// thread of its parent as never joined.
struct CallInside {
    std::atomic<bool> inside{false}, left{false}, done{false};

    explicit CallInside(CallGate& gate) {
        std::thread([this, &gate] {
            if (gate.enter()) {
                inside = true;
                std::this_thread::sleep_for(50ms);
                left = true;
                gate.leave();
            }
            done = true;
        }).detach();
        while (!inside && !done) std::this_thread::yield();
    }
    ~CallInside() {
        while (!done) std::this_thread::yield();
    }
};

TEST(CallGate, TheEndWaitsForTheCallsInsideAndRefusesLaterOnes) {
    CallGate gate;
    {
        CallInside call(gate);
        EXPECT_TRUE(gate.close());
        EXPECT_TRUE(call.left.load()) << "the end returned while a call was inside";
    }
    EXPECT_FALSE(gate.enter());
    EXPECT_FALSE(gate.enter()) << "a refused call is not counted inside";
    EXPECT_TRUE(gate.close());
}

// Many threads call while the gate closes: each call either ran wholly before the end was
// reported or was refused. The gate closes once every caller has been inside, so that the end
// meets calls in flight, and a call looks at the end as it leaves.
TEST(CallGate, CallsRacingTheEndEitherFinishBeforeItOrAreRefused) {
    constexpr int kCallers = 4;
    CallGate gate;
    std::atomic<bool> ended{false};
    std::atomic<int> callersInside{0}, lateCalls{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t)
        callers.emplace_back([&] {
            bool first = true;
            while (gate.enter()) {
                if (first) ++callersInside;
                first = false;
                std::this_thread::yield();  // a call spends its time inside
                if (ended.load()) ++lateCalls;
                gate.leave();
            }
        });
    while (callersInside.load() < kCallers) std::this_thread::yield();
    EXPECT_TRUE(gate.close());
    ended = true;
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(lateCalls.load(), 0);
}

TEST(CallGate, ACallThatStaysInsidePastTheGraceIsNotWaitedFor) {
    CallGate gate;
    ASSERT_TRUE(gate.enter());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.close());
    EXPECT_GE(std::chrono::steady_clock::now() - start, CallGate::kGrace);
    EXPECT_FALSE(gate.enter());
}

constinit CallGate forkGate;

// A child forked while a call waits at the gate gets an open gate with no call inside, and a
// lineage one longer; the parent's gate is open again.
TEST(CallGate, AForkWaitsForTheCallInsideAndTheChildStartsOpen) {
    CallGate::watchForks<forkGate>();
    auto call = std::make_unique<CallInside>(forkGate);
    const std::uint32_t lineage = forkGate.lineage();
    const pid_t child = fork();
    if (child == 0) {
        if (!call->left.load()) _exit(1);  // the fork did not wait for the call inside
        if (forkGate.lineage() != lineage + 1) _exit(2);
        if (!forkGate.enter()) _exit(3);
        forkGate.leave();
        _exit(forkGate.close() ? 0 : 4);  // nothing counted inside from the parent
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    call.reset();
    EXPECT_EQ(forkGate.lineage(), lineage);
    ASSERT_TRUE(forkGate.enter()) << "the parent's gate is open after the fork";
    forkGate.leave();
}

}  // namespace
