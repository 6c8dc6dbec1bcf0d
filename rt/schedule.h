#pragma once

#include <cstdint>
#include <memory_resource>
#include <vector>

#include "orv/orv.h"

namespace orv::rt {

// An ordered list of commands of one device, run together on a stream. The schedule lists its
// commands without owning them; the backends decide what releasing a schedule frees.
template <class Command, class Device, class Stream>
class Schedule {
public:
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

    // Forgets the device and the commands; the list keeps its capacity.
    virtual int32_t release() {
        device = Device{};
        commands.clear();
        return ORV_Success;
    }

    Device device;
    uint32_t settings;
    std::pmr::vector<Command*> commands;
};

}  // namespace orv::rt
