// Waits until the host sets *flag to non-zero, then stores 1 in *seen; gives up after ten
// seconds and stores -1, so a test that never sets the flag fails instead of hanging. The
// flag lives in host memory that the host writes while the kernel runs.
#include <atomic>
#include <chrono>
#include <thread>

#include "orv_sim/kernel.h"

namespace {

void wait_flag_block(const orv_sim_block*, void* const* params) {
    const int* flag = *static_cast<int* const*>(params[0]);
    int* seen = *static_cast<int**>(params[1]);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (__atomic_load_n(flag, __ATOMIC_ACQUIRE) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            __atomic_store_n(seen, -1, __ATOMIC_RELEASE);
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    __atomic_store_n(seen, 1, __ATOMIC_RELEASE);
}

}  // namespace

ORV_SIM_KERNEL_EXPORT const orv_sim_kernel wait_flag = {
    ORV_SIM_KERNEL_MAGIC, wait_flag_block, 2, {sizeof(const int*), sizeof(int*)}, 8, 0, 0};
