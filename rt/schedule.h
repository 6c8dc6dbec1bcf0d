#pragma once

#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <vector>

#include "orv/orv.h"
#include "rt/buffer.h"
#include "rt/holds.h"

namespace orv::rt {

// An ordered list of commands of one device, run together on a stream. The schedule lists its
// commands without owning them; the backends decide what releasing a schedule frees. Calls hold
// the record through the schedule's identifier (see Holds), and the last holder out of a
// released schedule frees what the release gives back.
template <class Command, class Device, class Stream>
class Schedule : public Holds {
public:
    // An argument naming a released buffer: the command's identifier and the argument index.
    struct ReleasedArgument {
        int32_t command;
        int32_t index;
    };

    static constexpr std::size_t kInitialCommands = 8;

    // The command list takes its storage from `memory`, so a backend can keep it with the
    // schedule's own record.
    Schedule(Device device, uint32_t settings,
             std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : device(device), settings(settings), commands(memory) {
        commands.reserve(kInitialCommands);
    }
    // An empty record holding no storage, for record pools to reset their slots with.
    Schedule() : device{}, settings(0) {}
    virtual ~Schedule() = default;

    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;
    // Movable, so that a record pool can reset a slot by assigning a fresh record.
    Schedule(Schedule&&) = default;
    Schedule& operator=(Schedule&&) = default;

    virtual int32_t run(Stream stream, unsigned runSettings) = 0;

    // The first argument that a run would hand a kernel and that names a buffer released since
    // it was bound; none when they are all live. They are looked at only when a buffer was
    // released since the last look that found them live, so a run costs one comparison while no
    // buffer is released.
    std::optional<ReleasedArgument> releasedArgument() {
        const uint64_t releases = Buffer::releaseCount();
        std::atomic_ref<uint64_t> checked(checkedReleases);
        if (checked.load(std::memory_order_relaxed) == releases) return std::nullopt;
        if (std::optional<ReleasedArgument> released = findReleased()) return released;
        checked.store(releases, std::memory_order_relaxed);
        return std::nullopt;
    }

    // Forgets the device and the commands; the list keeps its capacity.
    virtual int32_t release() {
        device = Device{};
        commands.clear();
        return ORV_Success;
    }

protected:
    // What releasedArgument looks at: the arguments of the commands as they are bound now.
    virtual std::optional<ReleasedArgument> findReleased() const {
        for (const Command* command : commands)
            if (const int32_t index = command->releasedArgument(); index >= 0)
                return ReleasedArgument{command->id, index};
        return std::nullopt;
    }

public:
    Device device;
    uint32_t settings;
    std::pmr::vector<Command*> commands;
    int32_t id = -1;      // the schedule's identifier, given back by whoever frees the record
    int32_t record = -1;  // the record's position in its pool
    // The count of buffer releases when the commands' buffers were last found live. Two runs of
    // one schedule must not overlap, but one that does is not a data race on this word.
    uint64_t checkedReleases = 0;
};

}  // namespace orv::rt
