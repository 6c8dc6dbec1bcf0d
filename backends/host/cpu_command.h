#pragma once

#include <cstdint>

#include "backends/host/kernel_launch.h"
#include "rt/command.h"
#include "rt/holds.h"

namespace orv::host {

class CpuRuntime;

// A kernel command of the host backend: the kernel, its bound arguments and its grid.
class CpuCommand : public rt::Command<HostKernel, int, int> {
public:
    // A host kernel takes at most 31 bound arguments: the 32nd position carries the geometry.
    static constexpr int32_t kMaxKernelArgs = 31;

    // An empty record, for the command pool to reset its slots with.
    CpuCommand() = default;
    CpuCommand(CpuRuntime* runtime, HostKernel kernel, uint32_t settings)
        : Command(kernel, settings), runtime(runtime) {}

    int32_t runCommand(int stream) override;

    CpuRuntime* runtime = nullptr;
};

// The last holder of a command whose schedule was released gives its record back.
struct FreeCommand {
    CpuRuntime* runtime;
    void operator()(CpuCommand& command) const;
};
using CommandUse = rt::Held<CpuCommand, FreeCommand>;

// Holds the command `id` names for the length of one call; empty when `id` names none.
CommandUse useCommand(CpuRuntime& runtime, int32_t id);

int32_t createCommand(CpuRuntime& runtime, int32_t schedule, int32_t kernel, uint32_t settings);
int32_t setCommandArgument(CpuRuntime& runtime, int32_t command, int32_t index, int32_t buffer,
                           uint64_t aux, uint32_t settings);
int32_t setCommandScalar(CpuRuntime& runtime, int32_t command, int32_t index, const void* value,
                         uint64_t aux, uint32_t settings);
int32_t finalizeCommand(CpuRuntime& runtime, int32_t command, orv_dim3 grid, orv_dim3 block,
                        uint32_t sharedMemory);

}  // namespace orv::host
