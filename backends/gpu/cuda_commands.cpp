#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "backends/gpu/cuda_log.h"
#include "backends/gpu/cuda_operations.h"
#include "backends/gpu/cuda_status.h"
#include "rt/property.h"

namespace orv::gpu {

namespace {

using rt::ObjectKind;

constexpr std::array<int64_t, 1> kCommandKeys{OP_ElapsedTime};

// Room for one more entry, growing geometrically, so that appending cannot fail halfway.
template <class Vector>
void makeRoom(Vector& vector) {
    if (vector.size() == vector.capacity())
        vector.reserve(std::max<std::size_t>(2 * vector.capacity(), 8));
}

// Takes a command record built from `args`, names it and appends it to the schedule, which
// gives record and identifier back when it is released. The caller holds the schedule: a
// release that begins meanwhile leaves its clean-up, and this command's, to the last holder.
template <class... Args>
int32_t addCommand(CudaRuntime& runtime, CudaSchedule& schedule, Args&&... args) {
    makeRoom(schedule.commands);
    const int32_t record = runtime.commands.acquire(std::forward<Args>(args)...);
    if (record < 0) return record;
    CudaCommand* command = runtime.commands.get(record);
    command->record = record;
    const int32_t id = runtime.publish(runtime.commands, record, command, ObjectKind::Command);
    if (id < 0) return id;
    command->id = id;
    command->name(id);
    schedule.commands.push_back(command);
    return id;
}

// A signal or wait command naming `event`, which the command holds from here on (the schedule
// lets go of it at its release; `madeAs` is the identifier of an event the command made).
int32_t addEventCommand(CudaRuntime& runtime, CudaSchedule& schedule, CudaCommand::Type type,
                        CudaEvent& event, int32_t madeAs, int32_t eventValue, uint32_t settings) {
    makeRoom(schedule.events);
    const int32_t id = addCommand(runtime, schedule, type, event.handle, eventValue, settings);
    if (id >= 0) schedule.events.push_back({&event, madeAs});
    return id;
}

// The event `id` names, held for a command about to be made; the hold goes again unless the
// command keeps it.
struct EventHold {
    CudaRuntime& runtime;
    CudaEvent* event;
    bool kept = false;
    ~EventHold() {
        if (event != nullptr && !kept) dropEvent(runtime, *event);
    }
};

// The event a signal command makes for itself, destroyed again unless a command keeps it.
struct OwnEvent {
    CudaRuntime& runtime;
    cudaEvent_t handle = nullptr;
    int32_t id = -1;
    bool kept = false;
    ~OwnEvent() {
        if (kept || handle == nullptr) return;
        if (id < 0) {
            cudaEventDestroy(handle);
        } else if (CudaEvent* event = runtime.lookup<CudaEvent*>(id, ObjectKind::Event)) {
            unnameEvent(runtime, *event, id);
        }
    }
};

// The scalar's first four bytes as a signed 32-bit number, for the log line only.
int32_t firstWord(const void* value) {
    int32_t word;
    std::memcpy(&word, value, sizeof word);
    return word;
}

}  // namespace

void FreeCommand::operator()(CudaCommand& command) const {
    runtime->commands.release(command.record);
}

CommandUse useCommand(CudaRuntime& runtime, int32_t id) {
    return CommandUse(runtime.lookup<CudaCommand*>(id, ObjectKind::Command), id,
                      FreeCommand{&runtime});
}

int32_t createCommand(CudaRuntime& runtime, int32_t schedule, int32_t kernel, uint32_t settings) {
    ScheduleUse owner = useSchedule(runtime, schedule);
    if (!owner) return ORV_InvalidSchedule;
    CUfunction function = runtime.lookup<CUfunction>(kernel, ObjectKind::Kernel);
    if (function == nullptr) return ORV_InvalidKernel;
    return addCommand(runtime, *owner, function, settings);
}

// An identifier that was never handed out (negative, or beyond every identifier so far) gives
// the command an event of its own on the schedule's device, named like any other (its
// identifier is taken before the command's) and given back with the schedule; one handed out
// must name a live event.
int32_t createSignalCommand(CudaRuntime& runtime, int32_t schedule, int32_t event,
                            int32_t eventValue, uint32_t settings) {
    CUDA_LOG(info, "createSignalCommand {} - {} - {}", schedule, event, eventValue);
    ScheduleUse owner = useSchedule(runtime, schedule);
    if (!owner) return ORV_InvalidSchedule;
    if (event >= 0) {
        EventHold hold{runtime, holdEvent(runtime, event)};
        if (hold.event != nullptr) {
            const int32_t id = addEventCommand(runtime, *owner, CudaCommand::Signal, *hold.event,
                                               -1, eventValue, settings);
            hold.kept = id >= 0;
            return id;
        }
        if (runtime.objects.issued(event)) return ORV_InvalidEvent;
    }

    const OnDevice on(*owner->device);
    if (!on) return ORV_InvalidSchedule;
    OwnEvent own{runtime};
    if (int32_t status = checkRuntime(cudaEventCreateWithFlags(&own.handle, 0), ORV_InvalidEvent))
        return status;
    own.id = nameEvent(runtime, own.handle, *owner->device);
    if (own.id < 0) return own.id;
    EventHold hold{runtime, holdEvent(runtime, own.id)};
    if (hold.event == nullptr) return ORV_InvalidEvent;
    const int32_t id = addEventCommand(runtime, *owner, CudaCommand::Signal, *hold.event, own.id,
                                       eventValue, settings);
    own.kept = hold.kept = id >= 0;
    return id;
}

int32_t createWaitCommand(CudaRuntime& runtime, int32_t schedule, int32_t event, int32_t eventValue,
                          uint32_t settings) {
    CUDA_LOG(info, "createWaitCommand {} - {} - {}", schedule, event, eventValue);
    ScheduleUse owner = useSchedule(runtime, schedule);
    if (!owner) return ORV_InvalidSchedule;
    EventHold hold{runtime, holdEvent(runtime, event)};
    if (hold.event == nullptr) return ORV_InvalidEvent;
    const int32_t id =
        addEventCommand(runtime, *owner, CudaCommand::Wait, *hold.event, -1, eventValue, settings);
    hold.kept = id >= 0;
    return id;
}

// The kernel receives the buffer's data address, read now.
int32_t setCommandArgument(CudaRuntime& runtime, int32_t command, int32_t index, int32_t buffer,
                           uint64_t aux, uint32_t settings) {
    CommandUse target = useCommand(runtime, command);
    if (!target) return ORV_InvalidCommand;
    BufferUse bound = useBuffer(runtime, buffer);
    const std::optional<uint64_t> generation = bound ? bound->generationAs(buffer) : std::nullopt;
    if (!generation) return ORV_InvalidBuffer;
    return target->bindBuffer(index, *bound, *generation, aux, settings);
}

// The scalar is not copied: each launch reads it through the caller's pointer. A null pointer
// is refused with ORV_InvalidArgValue before anything is logged or stored.
int32_t setCommandScalar(CudaRuntime& runtime, int32_t command, int32_t index, const void* value,
                         uint64_t aux, uint32_t settings) {
    CommandUse target = useCommand(runtime, command);
    if (!target) return ORV_InvalidCommand;
    if (!CudaCommand::validIndex(index)) return ORV_InvalidArgIndex;
    if (value == nullptr) return ORV_InvalidArgValue;
    if (settings & ORV_ARG_CONSTANT)
        CUDA_LOG(info, "Set scalar constant: {} = {}", index, firstWord(value));
    else
        CUDA_LOG(info, "Set scalar value: {} = {}", index, firstWord(value));
    return target->bindScalar(index, value, aux, settings);
}

// Nothing is validated: the launch reports sizes the device cannot run.
int32_t finalizeCommand(CudaRuntime& runtime, int32_t command, orv_dim3 grid, orv_dim3 block,
                        uint32_t sharedMemory) {
    CUDA_LOG(info, "finalizeCommand {} - {{ {}, {}, {} }} - {{ {}, {}, {} }} - {}", command, grid.x,
             grid.y, grid.z, block.x, block.y, block.z, sharedMemory);
    CommandUse target = useCommand(runtime, command);
    if (!target) return ORV_InvalidCommand;
    target->finalize(grid, block, sharedMemory);
    return ORV_Success;
}

// Properties a command does not have answer ORV_Success and write nothing.
int32_t getCommandProperty(CudaRuntime& runtime, int32_t command, int32_t property, void* value,
                           size_t* size) {
    CommandUse target = useCommand(runtime, command);
    if (!target) return ORV_InvalidCommand;
    switch (property) {
        case OP_Keys:
            return rt::getPropertyKeys(value, size, kCommandKeys);
        case OP_ElapsedTime:
            return rt::getPropertyReal(value, size, target->time);
        default:
            return ORV_Success;
    }
}

}  // namespace orv::gpu
