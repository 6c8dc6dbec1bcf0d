/*
 * Helpers that the benchmark cases share: they end a run on a wrong result, pair a sampling
 * function with the environment setting its peer needs, and wrap host access to a peer's arrays.
 */
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "bench/cases.h"

namespace bench {

void mismatch(const std::string& who, std::size_t index, double got, double want) {
    char text[160];
    std::snprintf(text, sizeof text, ": MISMATCH at element %zu: got %.9g, expected %.9g", index,
                  got, want);
    // The name is joined outside the fixed buffer, so a long one cannot cut the numbers off.
    throw std::runtime_error(who + text);
}

void checkCounts(const std::string& who, const int32_t* calls, std::size_t count,
                 int32_t expected) {
    for (std::size_t i = 0; i < count; ++i)
        if (calls[i] != expected) mismatch(who + " (calls per work-item)", i, calls[i], expected);
}

Runner openmpRunner(std::function<double()> sample, std::string name) {
    return {std::move(name), std::move(sample), {"OMP_PROC_BIND=true"}};
}

Runner poclRunner(std::function<double()> sample, std::string name) {
    return {std::move(name), std::move(sample), {"POCL_AFFINITY=1"}};
}

HostAccess directAccess() {
    return [](const std::function<void()>& access) { access(); };
}

HostAccess mappedAccess(OpenClPeer& pocl, cl_mem buffer, void* host, std::size_t bytes) {
    // The peer is captured by reference, so it must outlive the returned function.
    return [&pocl, buffer, host, bytes](const std::function<void()>& access) {
        pocl.onHost(buffer, host, bytes, access);
    };
}

}  // namespace bench
