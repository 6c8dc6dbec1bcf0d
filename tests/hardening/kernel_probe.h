#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>

#include "orv/orv.h"

namespace hardening {

// Queries about random identifiers as kernels, asked while other threads make and release
// objects of every kind: each answer is a kernel's (`kernelAnswer`) or no kernel's
// (ORV_InvalidKernel), never anything else.
class KernelProbe {
public:
    // Asks `query(id)` for random identifiers below `range` until `busy` is 0.
    template <class Query>
    void run(int seed, const std::atomic<int>& busy, int32_t range, int32_t kernelAnswer,
             Query&& query) {
        std::minstd_rand random(seed);
        while (busy.load() > 0) {
            const int32_t answer = query(static_cast<int32_t>(random() % range));
            if (answer == kernelAnswer)
                kernels_.fetch_add(1);
            else if (answer == ORV_InvalidKernel)
                others_.fetch_add(1);
            else
                wrong_.fetch_add(1);
        }
    }

    // Every answer was one of the two, and both came: the race was run.
    void expectEveryAnswerOfOneKind() const {
        EXPECT_EQ(wrong_.load(), 0);
        EXPECT_GT(kernels_.load(), 0) << "no query found a kernel: the race was not run";
        EXPECT_GT(others_.load(), 0);
    }

private:
    std::atomic<long> kernels_{0}, others_{0}, wrong_{0};
};

}  // namespace hardening
