// The driver's picture of what the plugin holds: every object it handed out in this input and
// not yet released, with what a run needs to know of it, and the identifiers that must be
// refused (released ones, made-up ones).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "orv/orv.h"

namespace orv::fuzz {

enum class Kind { Buffer, Library, Kernel, Event, Stream, Schedule, Command };

// What a command's argument slot holds, as far as a kernel run is concerned.
struct Binding {
    enum Type { None, Buffer, Scalar } type = None;
    uint64_t buffer = 0;  // serial of the bound buffer
    int scalar = -1;      // index of the scalar cell the argument points at
};

constexpr int kTrackedArgs = 8;

struct Object {
    Kind kind = Kind::Buffer;
    uint64_t serial = 0;
    // Buffers: the bytes a kernel may touch through the data pointer (0: not for kernels).
    uint64_t kernelBytes = 0;
    // Libraries: the path index; kernels: their signature (-1: not one to run) and library path.
    int path = -1;
    int signature = -1;
    uint64_t loads = 0;  // kernels and commands: unloads of the path before the lookup
    // Commands.
    bool launch = false;
    int32_t kernelSignature = -1;
    int kernelPath = -1;
    std::array<Binding, kTrackedArgs> args{};
    int32_t argCount = 0;  // as the plugin counts: highest non-constant index + 1
    orv_dim3 grid{};
    orv_dim3 block{};
    uint32_t shared = 0;
    // Schedules: their commands, in creation order.
    std::vector<int32_t> commands;
};

class Model {
public:
    // The live object `id` of `kind`, or null.
    Object* find(int32_t id, Kind kind);
    const Object* findAny(int32_t id) const;
    bool bufferLive(uint64_t serial) const;
    bool libraryPathLive(int path) const;

    // Identifiers the plugin must take as held by someone: live objects of this input, objects
    // kept from earlier inputs, devices.
    bool held(int32_t id) const;
    bool kept(int32_t id) const { return kept_.count(id) != 0; }

    Object& add(int32_t id, Kind kind);
    void forget(int32_t id);  // released: the identifier must be refused from now on
    void keep(int32_t id);    // the plugin never gives it back: held for the process
    void forgetReleased() { released_.clear(); }  // their state is no longer known

    std::vector<int32_t> liveOf(Kind kind) const;
    const std::map<int32_t, Object>& live() const { return live_; }
    const std::vector<int32_t>& released() const { return released_; }
    size_t keptCount() const { return kept_.size(); }

    void setDevices(int32_t count) { devices_ = count; }
    int32_t devices() const { return devices_; }

    void clearInput();  // the input is over: everything it made is released or kept

private:
    std::map<int32_t, Object> live_;
    std::vector<int32_t> released_;
    std::set<int32_t> kept_;
    int32_t devices_ = 0;
    uint64_t serial_ = 0;
};

}  // namespace orv::fuzz
