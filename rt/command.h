#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "orv/orv.h"
#include "rt/buffer.h"
#include "rt/holds.h"

namespace orv::rt {

// One bound argument: for a buffer its data address, for a scalar the caller's pointer to it
// (the scalar itself is not copied). `aux` is the caller's word, kept and never read.
struct CommandArg {
    void* value;
    uint64_t aux;
    uint32_t settings;
};

// The buffer an argument was bound from, and that buffer's generation then: the argument names
// a released buffer once the generation has moved on. Null for a scalar.
struct BoundBuffer {
    const Buffer* buffer = nullptr;
    uint64_t generation = 0;

    bool released() const {
        return buffer != nullptr &&
               buffer->generation.load(std::memory_order_acquire) != generation;
    }
};

inline constexpr int32_t kMaxCommandArgs = 64;

// The buffers bound to a command's arguments. Kept apart from the command, made with it: only
// the runs after a buffer release read them, while every run walks the commands themselves,
// and a larger record spreads a run over many commands across more lines and pages.
using BoundBuffers = std::array<BoundBuffer, kMaxCommandArgs>;

// A unit of work: a kernel launch with its argument table and geometry, or a signal or wait
// on an event. Every field starts zeroed, so an argument below argCount that was never bound
// passes null, and a command that was never finalized has an empty grid. Calls hold the record
// through the command's identifier (see Holds): the release of its schedule frees it only after
// them.
template <class Kernel, class Event, class Stream>
class Command : public Holds {
public:
    enum Type : int32_t { KernelLaunch = 0, Signal = 1, Wait = 2 };

    Command() = default;
    Command(Kernel kernel, uint32_t settings)
        : kernel(kernel), settings(settings), bound(std::make_unique<BoundBuffers>()) {}
    Command(Type type, Event event, int32_t eventValue, uint32_t settings)
        : type(type),
          settings(settings),
          event(event),
          eventValue(eventValue),
          bound(std::make_unique<BoundBuffers>()) {}
    virtual ~Command() = default;
    // Moved, never copied, and only unbound: a record pool fills and resets its slots so.
    Command(Command&&) = default;
    Command& operator=(Command&&) = default;

    virtual int32_t runCommand(Stream stream) = 0;
    virtual void release() {}

    static bool validIndex(int32_t index) { return index >= 0 && index < kMaxCommandArgs; }

    // argPtrs holds the address of the slot's value: a launch interface that takes pointers
    // to the argument values can be handed argPtrs as it is.
    // `generation` is the buffer's as the caller found it live (Buffer::generationAs).
    int32_t bindBuffer(int32_t index, const Buffer& buffer, uint64_t generation, uint64_t aux,
                       uint32_t argSettings) {
        if (!validIndex(index)) return ORV_InvalidArgIndex;
        args[index] = {buffer.data, aux, argSettings};
        (*bound)[index] = {&buffer, generation};
        argPtrs[index] = &args[index].value;
        raise(argCount, index);
        return ORV_Success;
    }

    // A scalar with the constant bit goes to `consts`, which no launch reads.
    int32_t bindScalar(int32_t index, const void* value, uint64_t aux, uint32_t argSettings) {
        if (!validIndex(index)) return ORV_InvalidArgIndex;
        void* pointer = const_cast<void*>(value);
        if (argSettings & ORV_ARG_CONSTANT) {
            consts[index] = {pointer, aux, argSettings};
            raise(constCount, index);
        } else {
            args[index] = {pointer, aux, argSettings};
            (*bound)[index] = {};
            argPtrs[index] = pointer;
            raise(argCount, index);
        }
        return ORV_Success;
    }

    // The first argument bound to a buffer that has been released since, or -1.
    int32_t releasedArgument() const {
        for (int32_t k = 0; k < argCount; ++k)
            if ((*bound)[k].released()) return k;
        return -1;
    }

    void finalize(orv_dim3 grid, orv_dim3 block, uint32_t sharedBytes) {
        gridSize = grid;
        blockSize = block;
        sharedMemory = sharedBytes;
    }

    // What a launch reads comes first, with the start of argPtrs: a run over many commands then
    // touches the first cache line or two of each, not three lines kilobytes apart.
    Kernel kernel{};
    int32_t type = KernelLaunch;
    uint32_t settings = 0;
    orv_dim3 blockSize{};
    orv_dim3 gridSize{};
    uint32_t sharedMemory = 0;
    int32_t argCount = 0;
    std::array<void*, kMaxCommandArgs> argPtrs{};  // points into args: copy only unbound commands
    Event event{};
    int32_t eventValue = 0;
    float time = 0.0f;
    int32_t constCount = 0;
    std::array<CommandArg, kMaxCommandArgs> args{};
    std::array<CommandArg, kMaxCommandArgs> consts{};
    std::unique_ptr<BoundBuffers> bound;  // null only in an empty record
    int32_t id = -1;                      // the command's identifier, given back with its schedule
    int32_t record = -1;                  // the record's position in its pool

private:
    static void raise(int32_t& count, int32_t index) {
        if (count < index + 1) count = index + 1;
    }
};

}  // namespace orv::rt
