// The host plugin's world: its one device (an empty slot), a buffer, a kernel library and a
// kernel, and a schedule whose command adds one to the buffer's first element. Streams are
// nominal (every stream is 0), so the world has no stream object.
#include <gtest/gtest.h>

#include <array>

#include "tests/conformance/plugin_world.h"

namespace conformance {

namespace {

constexpr int kElements = 16;

orv_shape intShape(uint64_t count) {
    orv_shape shape{};
    shape.dataType = ORV_DataType_I32;
    shape.rank = 1;
    shape.extents[0] = count;
    return shape;
}

class HostWorld final : public World {
public:
    // addIncrement reads buffer_ and kernel_ from the members, so both must be set before the live
    // set is filled, which is where the world's own command is made.
    HostWorld() {
        buffer_ = orvCreateBuffer(0, nullptr, 0, intShape(kElements));
        library_ = orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD);
        kernel_ = orvGetKernel(library_, "increment");
        schedule_ = orvCreateSchedule(0, 0);
        // With no Stream entry, live(Kind::Stream) falls back to 0, which is the nominal stream.
        live_ = {{Kind::Device, 0},           {Kind::Buffer, buffer_},
                 {Kind::Library, library_},   {Kind::Kernel, kernel_},
                 {Kind::Schedule, schedule_}, {Kind::Command, addIncrement(schedule_)}};
        // The size word carries the room in and must cover the 64-bit address. The status is not
        // looked at here; roundTrip repeats the query, checks it and compares the address.
        size_t size = sizeof bufferData_;
        orvGetBufferProperty(buffer_, OP_Value, &bufferData_, &size);
        makeStale([&] {
            const int32_t schedule = orvCreateSchedule(0, 0);
            return Ids{{Kind::Buffer, orvCreateBuffer(0, nullptr, 0, intShape(1))},
                       {Kind::Library, orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD)},
                       {Kind::Kernel, orvGetKernel(library_, "noop")},
                       {Kind::Schedule, schedule},
                       {Kind::Command, addIncrement(schedule)}};
        });
    }

    const char* exportsMap() const override { return ORV_EXPORTS_MAP; }
    // The changed wording stays in this label, because classify matches parameter names against
    // kindName.
    std::string kindLabel(Kind kind) const override {
        return kind == Kind::Device ? "device's empty slot" : kindName(kind);
    }

    // A stream is 0 for every device that passes the device rule, and nothing is made.
    bool issued(int32_t id) override { return orvCreateStream(id) != ORV_InvalidDevice; }

    // The command works on the live buffer, so running it adds one to the first element; roundTrip
    // writes the whole buffer again before checking it.
    Scratch makeScratch() override {
        Scratch scratch{orvCreateSchedule(0, 0)};
        scratch.command = addIncrement(scratch.schedule);
        return scratch;
    }
    int32_t runScratch(const Scratch& scratch) override {
        return orvRunSchedule(scratch.schedule, 0, 0);
    }
    // Stream and Event have no objects here and end in the default branch, as does Command, which
    // goes with its schedule.
    int32_t release(Kind kind, int32_t id) override {
        switch (kind) {
            case Kind::Buffer:
                return orvReleaseBuffer(id);
            case Kind::Library:
                return orvReleaseLibrary(id);
            case Kind::Kernel:
                return orvReleaseKernel(id);
            case Kind::Schedule:
                return orvReleaseSchedule(id);
            default:
                return ORV_InvalidObject;
        }
    }

    Arg baselineArg(const Param& param, Storage& storage) override {
        if (auto arg = commonArg(param, storage, intShape(kElements))) return *arg;
        Arg arg;
        if (param.name == "path") arg.pointer = ORV_FIXTURE_GOOD;
        if (param.name == "name") arg.pointer = "noop";
        if (param.name == "image") arg.pointer = storage.host;  // never read
        return arg;
    }

    // These three answers hold for valid arguments and may differ for refused ones, so they are
    // kept apart from fixedAnswer, whose functions answer the same whatever they are passed.
    std::optional<Expect> baselineAnswer(const Function& function) const override {
        if (function.name == "orvCreateLibrary") return Expect::answer(ORV_InvalidLibrary);
        if (function.name == "orvCreateStream") return Expect::answer(0);  // the one stream
        if (function.name == "orvGetKernelProperty") return Expect::answer(ORV_InvalidProperty);
        return fixedAnswer(function);
    }
    std::optional<Expect> fixedAnswer(const Function& function) const override {
        if (function.name == "orvGetLibraryProperty") return Expect::answer(ORV_InvalidProperty);
        if (function.name == "orvReleaseStream") return Expect::answer(ORV_Success);
        return std::nullopt;
    }
    std::optional<Expect> identifierAnswer(const Function& function, const Param& param,
                                           const IdClass& id, const Expect& valid) const override {
        // The device rule checks the range only: every identifier handed out passes.
        if (param.kind == Kind::Device && !isRangeClass(id)) return valid;
        // The identifier orvGetKernel takes is its library, so this replaces the
        // ORV_InvalidLibrary that nullopt would leave in force.
        if (function.name == "orvGetKernel") return Expect::answer(ORV_InvalidProgram);
        if (param.kind == Kind::Stream) return valid;  // passed on unchecked
        return std::nullopt;
    }
    // Just the largest buffer shape is settled here; nullopt leaves the other sizes to the general
    // rule.
    std::optional<Expect> sizeAnswer(const Function& function, const Param& param,
                                     const std::string& value) const override {
        if (function.name == "orvCreateBuffer" && param.name == "shape" && value == "largest")
            return Expect::answer(ORV_MemObjectAllocationFailure);
        return std::nullopt;
    }
    // Runs with many work-items per block or a huge block scratch area are not attempted:
    // they are valid and would only be slow.
    std::optional<int32_t> runAfterFinalize(const Param& param,
                                            const std::string& value) const override {
        // This test comes first, so gridSize with "0" is expected to succeed. Any other gridSize
        // is refused when run, and other parameters beyond "1" give nullopt, so no run is tried.
        if (value == "0" || value == "1") return ORV_Success;
        if (param.name == "gridSize") return ORV_InvalidGlobalWorkSize;
        return std::nullopt;
    }

    void roundTrip() override {
        std::array<int32_t, kElements> data;
        // The first element starts at 41 and must come back as 42, while the rest, 42 to 56, must
        // stay as written. Refilling the buffer each time keeps earlier increments out of the
        // result.
        for (int i = 0; i < kElements; ++i) data[i] = 41 + i;
        EXPECT_EQ(orvCopyBuffer(buffer_, data.data(), ORV_COPY_TO_BUFFER), ORV_Success);
        EXPECT_EQ(orvRunSchedule(schedule_, 0, 0), ORV_Success);
        std::array<int32_t, kElements> out{};
        EXPECT_EQ(orvCopyBuffer(buffer_, out.data(), 0), ORV_Success);
        data[0] += 1;
        EXPECT_EQ(out, data) << "the buffer or its command changed";
        // The address must match the one the constructor read, which shows that the identifier
        // still leads to the same memory.
        int64_t address = 0;
        size_t size = sizeof address;
        EXPECT_EQ(orvGetBufferProperty(buffer_, OP_Value, &address, &size), ORV_Success);
        EXPECT_EQ(address, bufferData_);
        // The kernel is released again at once, because runCase checks after this call that no
        // identifier was used up and that the next one is unchanged.
        const int32_t kernel = orvGetKernel(library_, "noop");
        EXPECT_GE(kernel, 0) << "the library no longer answers";
        EXPECT_EQ(orvReleaseKernel(kernel), ORV_Success);
        // Without this reset size would still hold 8 from the address query, and the check below
        // would pass even if this call wrote nothing.
        size = 0;
        EXPECT_EQ(orvGetScheduleProperty(schedule_, OP_Keys, nullptr, &size), ORV_Success);
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(orvGetDeviceProperty(0, OP_Name, nullptr, &size), ORV_Success);
    }

private:
    // The kernel's one argument is the buffer, set before the finalize call. A grid and block of
    // one make it run once, so each run adds exactly one.
    int32_t addIncrement(int32_t schedule) const {
        const int32_t command = orvCreateCommand(schedule, kernel_, 0);
        EXPECT_EQ(orvSetCommandArgument(command, 0, buffer_, 0, 0), ORV_Success);
        EXPECT_EQ(orvFinalizeCommand(command, {1, 1, 1}, {1, 1, 1}, 0), ORV_Success);
        return command;
    }

    int32_t buffer_, library_, kernel_, schedule_;
    int64_t bufferData_ = 0;
};

}  // namespace

// Built on the first call. The class has no destructor that releases its objects, so they last
// until the process ends.
World& world() {
    static HostWorld host;
    return host;
}

}  // namespace conformance
