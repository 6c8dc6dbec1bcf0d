#pragma once

#include <cstdint>

#include "bench/gpu/driver.h"
#include "tools/plugin.h"

namespace bench::gpu {

// Ours: a schedule of `commands` empty-kernel commands driven through the GPU plugin's exported
// functions as a host program drives them, on a stream of its own. Each command takes the
// counter's address as a scalar bound by pointer. A captured schedule is captured (and its
// graph launched once) when it is made, so its runs replay the graph.
class PluginSchedule : public Driver {
public:
    PluginSchedule(const Plugin& plugin, const Modules& modules, int commands, Mode mode);
    PluginSchedule(const PluginSchedule&) = delete;
    PluginSchedule& operator=(const PluginSchedule&) = delete;
    ~PluginSchedule() override;

    void run() override;
    // A one-command schedule of wait_flag, run with the no-wait bit.
    void hold() override;
    // A run of an empty schedule on the same stream without the no-wait bit.
    void synchronize() override;
    double elapsedMilliseconds() override;

private:
    const Plugin& p_;
    uint32_t runSettings_;
    int32_t stream_ = -1, library_ = -1, kernel_ = -1, schedule_ = -1, waiter_ = -1;
    int32_t gateLibrary_ = -1, gateKernel_ = -1, gateSchedule_ = -1;
    int64_t* countAt_ = &counter.value;
};

}  // namespace bench::gpu
