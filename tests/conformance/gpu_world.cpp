// The GPU plugin's world on the simulated GPU: device 0, two buffers, the saxpy module and its
// kernel, an event, a stream, and a schedule whose command computes y = a x + y.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/conformance/plugin_world.h"

namespace conformance {

namespace {

// The constructor divides this by a block of 64 to get the grid, 64 / 64 = 1 block, so a value
// below 64 would give a grid of 0.
constexpr int kElements = 64;

orv_shape floatShape(uint64_t count) {
    orv_shape shape{};
    shape.dataType = ORV_DataType_F32;
    shape.rank = 1;
    shape.extents[0] = count;
    return shape;
}

// A failed query is recorded by EXPECT but does not stop the caller, which then gets whatever
// value holds, 0 if nothing was written.
int64_t handleOf(int32_t (*query)(int32_t, int32_t, void*, size_t*), int32_t id) {
    int64_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(query(id, OP_Value, &value, &size), ORV_Success);
    return value;
}

class GpuWorld final : public World {
public:
    // The order matters: the kernel comes from the library, and addSaxpy reads kernel_, x_ and y_
    // from the members, so they must be set before the first command is built.
    GpuWorld() {
        std::ifstream in(modulePath_, std::ios::binary);
        image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        x_ = orvCreateBuffer(0, nullptr, 0, floatShape(kElements));
        y_ = orvCreateBuffer(0, nullptr, 0, floatShape(kElements));
        library_ = orvCreateLibraryFromFile(0, modulePath_.c_str());
        kernel_ = orvGetKernel(library_, "saxpy");
        event_ = orvCreateEvent(0, 0);
        stream_ = orvCreateStream(0);
        schedule_ = orvCreateSchedule(0, 0);
        command_ = addSaxpy(schedule_, {kElements / 64, 1, 1}, {64, 1, 1});
        // Taken once here and compared in roundTrip, so that an identifier which still resolves
        // but leads to another object is noticed.
        libraryHandle_ = handleOf(orvGetLibraryProperty, library_);
        kernelHandle_ = handleOf(orvGetKernelProperty, kernel_);
        streamHandle_ = handleOf(orvGetStreamProperty, stream_);

        live_ = {{Kind::Device, 0},           {Kind::Buffer, x_},       {Kind::Library, library_},
                 {Kind::Kernel, kernel_},     {Kind::Event, event_},    {Kind::Stream, stream_},
                 {Kind::Schedule, schedule_}, {Kind::Command, command_}};
        // Libraries and kernels are never released.
        makeStale([&] {
            // makeStale calls this twice. The schedule is made ahead of the list because its
            // command needs it, and the command is not released by itself but goes with the
            // schedule.
            const int32_t schedule = orvCreateSchedule(0, 0);
            return Ids{{Kind::Buffer, orvCreateBuffer(0, nullptr, 0, floatShape(1))},
                       {Kind::Event, orvCreateEvent(0, 0)},
                       {Kind::Stream, orvCreateStream(0)},
                       {Kind::Schedule, schedule},
                       {Kind::Command, addSaxpy(schedule, {1, 1, 1}, {1, 1, 1})}};
        });
    }

    const char* exportsMap() const override { return ORV_EXPORTS_MAP; }

    // An event of kind 3 is refused after the device's range check, without being made.
    bool issued(int32_t id) override { return orvCreateEvent(id, 3) != ORV_InvalidDevice; }

    // One block of one, on the live buffers. Running it may change y_, which roundTrip allows for
    // by filling both buffers before it checks them.
    Scratch makeScratch() override {
        Scratch scratch{orvCreateSchedule(0, 0)};
        scratch.command = addSaxpy(scratch.schedule, {1, 1, 1}, {1, 1, 1});
        return scratch;
    }
    int32_t runScratch(const Scratch& scratch) override {
        return orvRunSchedule(scratch.schedule, stream_, 0);
    }
    // Library, Kernel and Command end in the default branch. An identifier already released is
    // still passed on, since makeStale relies on its second release reaching the plugin.
    int32_t release(Kind kind, int32_t id) override {
        switch (kind) {
            case Kind::Buffer:
                return orvReleaseBuffer(id);
            case Kind::Event:
                return orvReleaseEvent(id);
            case Kind::Stream:
                return orvReleaseStream(id);
            case Kind::Schedule:
                return orvReleaseSchedule(id);
            default:
                return ORV_InvalidObject;
        }
    }

    Arg baselineArg(const Param& param, Storage& storage) override {
        // commonArg gives nothing for a pointer parameter it does not know, so just those reach
        // the names below, and one that matches none of them stays null.
        if (auto arg = commonArg(param, storage, floatShape(kElements))) return *arg;
        Arg arg;
        if (param.name == "path") arg.pointer = modulePath_.c_str();
        if (param.name == "name") arg.pointer = "saxpy";
        if (param.name == "image") arg.pointer = image_.data();
        return arg;
    }

    std::optional<Expect> baselineAnswer(const Function& function) const override {
        return fixedAnswer(function);
    }
    // Reads none of its arguments.
    std::optional<Expect> fixedAnswer(const Function& function) const override {
        if (function.name == "orvGetDevicePropertyFromPath") return Expect::answer(ORV_Success);
        return std::nullopt;
    }
    // Returning nullopt leaves the parameter's usual invalid status in force. A released buffer
    // identifier passed as orvCreateEvent's device gives the valid answer, while an unissued one
    // falls through to ORV_InvalidDevice.
    std::optional<Expect> identifierAnswer(const Function& function, const Param& param,
                                           const IdClass& id, const Expect& valid) const override {
        // An event's device passes the range check only.
        if (function.name == "orvCreateEvent" && param.kind == Kind::Device && !isRangeClass(id))
            return valid;
        // A stream outside the identifiers handed out is the default stream, and an event
        // identifier outside them gives a signal command an event of its own.
        if ((function.name == "orvRunSchedule" && param.kind == Kind::Stream) ||
            (function.name == "orvCreateSignalCommand" && param.kind == Kind::Event)) {
            // A released stream was once handed out, so it fails this test and keeps the usual
            // answer, ORV_InvalidStream for orvRunSchedule.
            if (isRangeClass(id)) return valid;
        }
        return std::nullopt;
    }
    std::optional<Expect> sizeAnswer(const Function& function, const Param& param,
                                     const std::string& value) const override {
        if (function.name == "orvCreateBuffer" && param.name == "shape" && value == "largest")
            return Expect::answer(ORV_InvalidBuffer);  // the allocation fails
        return std::nullopt;
    }
    // The launch refuses every geometry the device cannot run.
    std::optional<int32_t> runAfterFinalize(const Param& param,
                                            const std::string& value) const override {
        // A 0 is accepted for sharedMemory but not for an extent: gridSize with "0" gives
        // ORV_InvalidCommand.
        const bool runs = value == "1" || (param.name == "sharedMemory" && value == "0");
        return runs ? ORV_Success : ORV_InvalidCommand;
    }

    void roundTrip() override {
        std::array<float, kElements> x, y;
        for (int i = 0; i < kElements; ++i) {
            x[i] = 0.5f * float(i);
            y[i] = float(i % 5) - 2.0f;
        }
        // Both buffers are refilled on each trip because the kernel adds into y, and an earlier
        // run would otherwise carry over into the result.
        EXPECT_EQ(orvCopyBuffer(x_, x.data(), ORV_COPY_TO_BUFFER), ORV_Success);
        EXPECT_EQ(orvCopyBuffer(y_, y.data(), ORV_COPY_TO_BUFFER), ORV_Success);
        EXPECT_EQ(orvRunSchedule(schedule_, stream_, 0), ORV_Success);
        std::array<float, kElements> out{};
        EXPECT_EQ(orvCopyBuffer(y_, out.data(), 0), ORV_Success);
        // The same sum on the host: for i = 7, x is 3.5 and y is 0, giving 7. The values are small
        // multiples of one half, which float holds exactly, so the results can be compared for
        // equality.
        for (int i = 0; i < kElements; ++i) y[i] += a_ * x[i];
        EXPECT_EQ(out, y) << "a buffer, the kernel or its command changed";
        EXPECT_EQ(orvSignalEvent(event_), ORV_Success);
        EXPECT_EQ(orvWaitEvent(event_), ORV_Success);
        EXPECT_EQ(handleOf(orvGetLibraryProperty, library_), libraryHandle_);
        EXPECT_EQ(handleOf(orvGetKernelProperty, kernel_), kernelHandle_);
        EXPECT_EQ(handleOf(orvGetStreamProperty, stream_), streamHandle_);
        size_t size = 0;
        EXPECT_EQ(orvGetDeviceProperty(0, OP_Name, nullptr, &size), ORV_Success);
        EXPECT_EQ(orvGetCommandProperty(command_, OP_Keys, nullptr, &size), ORV_Success);
    }

private:
    // Arguments 0 and 1 are the buffers, 2 and 3 the scalars, passed by address; all are set
    // before the finalize call. A failed step is recorded and the command identifier is returned
    // all the same.
    int32_t addSaxpy(int32_t schedule, orv_dim3 grid, orv_dim3 block) const {
        const int32_t command = orvCreateCommand(schedule, kernel_, 0);
        EXPECT_EQ(orvSetCommandArgument(command, 0, x_, 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandArgument(command, 1, y_, 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandScalar(command, 2, &a_, 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandScalar(command, 3, &n_, 0, 0), ORV_Success);
        EXPECT_EQ(orvFinalizeCommand(command, grid, block, 0), ORV_Success);
        return command;
    }

    const std::string modulePath_ = std::string(ORV_SIM_KERNEL_DIR) + "/saxpy.so";
    std::vector<unsigned char> image_;
    // The initializers run before the constructor's body, so addSaxpy can already pass the
    // addresses of n_ and a_ there.
    const int n_ = kElements;
    const float a_ = 2.0f;
    int32_t x_, y_, library_, kernel_, event_, stream_, schedule_, command_;
    int64_t libraryHandle_ = 0, kernelHandle_ = 0, streamHandle_ = 0;
};

}  // namespace

World& world() {
    static GpuWorld gpu;
    return gpu;
}

}  // namespace conformance
