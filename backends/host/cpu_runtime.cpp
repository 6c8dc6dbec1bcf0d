#include "backends/host/cpu_runtime.h"

#include <cpuinfo.h>

#include <algorithm>

#include "backends/host/wait_policy.h"
#include "log/log_manager.h"

namespace orv::host {

namespace {

int32_t countProcessors(bool cpuinfoReady) {
    uint32_t count = cpuinfoReady ? cpuinfo_get_processors_count() : 0;
    return static_cast<int32_t>(std::clamp<uint32_t>(count, 1, INT32_MAX));
}

}  // namespace

CpuRuntime::CpuRuntime()
    : cpuinfoReady(cpuinfo_initialize()),
      processorCount(countProcessors(cpuinfoReady)),
      threadPool(static_cast<unsigned long>(processorCount),
                 idlePolicy(waitPolicyFromEnvironment()), runtimeGate) {
    // Built before the runtime is complete, the log manager is destroyed after it: a call that
    // is still inside when the process ends may log until it leaves.
    orvane::LogManager::getInstance();
    // The first identifier of the fresh pool, kDevice: a device slot without a record.
    objects.acquire(rt::ObjectKind::Device, nullptr);
}

constinit rt::CallGate runtimeGate;

CpuRuntime& getRuntime() {
    static rt::GatedRuntime<CpuRuntime, runtimeGate> runtime;
    return runtime.get();
}

}  // namespace orv::host
