#include "backends/host/cpu_command.h"

#include <array>
#include <cstring>
#include <optional>

#include "backends/host/cpu_runtime.h"
#include "backends/host/cpu_schedule.h"
#include "backends/host/host_buffers.h"
#include "backends/host/host_log.h"
#include "rt/buffer.h"

namespace orv::host {

using rt::ObjectKind;

// The stream is ignored: the work goes to the runtime's one thread pool whichever stream is named.
int32_t CpuCommand::runCommand(int /*stream*/) {
    CPU_LOG(info, "runCommand {:x} - {}", reinterpret_cast<uintptr_t>(kernel), type);
    // Guards the array below: with 32 arguments the loop would write values[31], one past the last
    // slot, 30.
    if (argCount > kMaxKernelArgs) {
        CPU_LOG(err, "Too many arguments for kernel");
        return ORV_InvalidCommand;
    }
    // Left uninitialised; only the first argCount entries are filled, and argCount goes along to
    // bound the reading.
    std::array<void*, kMaxKernelArgs> values;
    for (int32_t k = 0; k < argCount; ++k) values[k] = args[k].value;
    return runKernel(runtime->threadPool.get(), runtime->processorCount, kernel, values.data(),
                     argCount, gridSize, blockSize, sharedMemory);
}

void FreeCommand::operator()(CpuCommand& command) const {
    runtime->commands.release(command.record);
}

CommandUse useCommand(CpuRuntime& runtime, int32_t id) {
    return CommandUse(runtime.lookup<CpuCommand>(id, ObjectKind::Command), id,
                      FreeCommand{&runtime});
}

// The command is made while the schedule is held: a release that has begun refuses it, and one
// that begins meanwhile leaves the schedule's clean-up, and with it this command's, to the last
// holder.
int32_t createCommand(CpuRuntime& runtime, int32_t scheduleId, int32_t kernelId,
                      uint32_t settings) {
    ScheduleUse schedule = useSchedule(runtime, scheduleId);
    if (!schedule) return ORV_InvalidSchedule;
    auto kernel = reinterpret_cast<HostKernel>(runtime.lookup<void>(kernelId, ObjectKind::Kernel));
    if (kernel == nullptr) return ORV_InvalidKernel;

    const int32_t record = runtime.commands.acquire(&runtime, kernel, settings);
    if (record < 0) return record;
    CpuCommand* command = runtime.commands.get(record);
    if (command == nullptr) return ORV_InvalidCommand;
    command->record = record;
    try {
        schedule->commands.push_back(command);
    } catch (...) {
        runtime.commands.release(record);
        throw;
    }
    // Nothing is left behind on failure: the command leaves its schedule again.
    const int32_t id = runtime.publish(ObjectKind::Command, command, [&] {
        schedule->commands.pop_back();
        runtime.commands.release(record);
    });
    if (id >= 0) {
        command->id = id;
        command->name(id);
    }
    return id;
}

int32_t setCommandArgument(CpuRuntime& runtime, int32_t commandId, int32_t index, int32_t bufferId,
                           uint64_t aux, uint32_t settings) {
    CommandUse command = useCommand(runtime, commandId);
    if (!command) return ORV_InvalidCommand;
    BufferUse buffer = useBuffer(runtime, bufferId);
    const std::optional<uint64_t> generation =
        buffer ? buffer->generationAs(bufferId) : std::nullopt;
    if (!generation) return ORV_InvalidBuffer;
    return command->bindBuffer(index, *buffer, *generation, aux, settings);
}

// A null scalar pointer is refused before anything is logged or stored: the log line reads
// through it, and the kernel would.
int32_t setCommandScalar(CpuRuntime& runtime, int32_t commandId, int32_t index, const void* value,
                         uint64_t aux, uint32_t settings) {
    CommandUse command = useCommand(runtime, commandId);
    if (!command) return ORV_InvalidCommand;
    if (!CpuCommand::validIndex(index)) return ORV_InvalidArgIndex;
    if (value == nullptr) return ORV_InvalidArgValue;
    int32_t firstWord;  // the first four bytes, whatever the scalar's type
    std::memcpy(&firstWord, value, sizeof firstWord);
    if (settings & ORV_ARG_CONSTANT)
        CPU_LOG(info, "Set scalar constant: {} = {}", index, firstWord);
    else
        CPU_LOG(info, "Set scalar value: {} = {}", index, firstWord);
    return command->bindScalar(index, value, aux, settings);
}

int32_t finalizeCommand(CpuRuntime& runtime, int32_t commandId, orv_dim3 grid, orv_dim3 block,
                        uint32_t sharedMemory) {
    CPU_LOG(info, "finalizeCommand {} - {{ {}, {}, {} }} - {{ {}, {}, {} }}",
            static_cast<uint32_t>(commandId), grid.x, grid.y, grid.z, block.x, block.y, block.z);
    CommandUse command = useCommand(runtime, commandId);
    if (!command) return ORV_InvalidCommand;
    command->finalize(grid, block, sharedMemory);
    return ORV_Success;
}

}  // namespace orv::host
