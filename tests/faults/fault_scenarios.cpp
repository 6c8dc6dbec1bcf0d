#include "tests/faults/fault_scenarios.h"

#include <utility>

namespace faults {

namespace {

using gpu_test::kernels;
using gpu_test::modulePath;
using gpu_test::Saxpy;
using gpu_test::vectorShape;

constexpr int kElements = 256;

// Whatever is bound to the objects lives as long as the process: scalars are read through
// their addresses at every launch, and fill and copy data must outlive the calls.
std::vector<float>& hostData() {
    static std::vector<float> data(kElements, 1.5f);
    return data;
}

const std::vector<unsigned char>& moduleImage() {
    static const std::vector<unsigned char> image = gpu_test::readFile(modulePath(kKernelName));
    return image;
}

int32_t moduleLibrary() {
    static const int32_t library = orvCreateLibraryFromFile(0, modulePath(kKernelName).c_str());
    return library;
}

// Device 1 made current, so that a call on device 0 switches devices.
void secondDevice(Objects&) {
    size_t size = 0;
    EXPECT_EQ(orvGetDeviceProperty(1, OP_Type, nullptr, &size), ORV_Success);
}

void nothing(Objects&) {}

void library(Objects&) { EXPECT_GE(moduleLibrary(), 0); }

void workload(Objects& o) { o.saxpy = std::make_unique<Saxpy>(kElements); }

void event(Objects& o) { o.event = orvCreateEvent(0, 0); }

void signaledEvent(Objects& o) {
    event(o);
    EXPECT_EQ(orvSignalEvent(o.event), ORV_Success);
}

void stream(Objects& o) { o.stream = orvCreateStream(0); }

void buffer(Objects& o) {
    o.buffer = orvCreateBuffer(0, hostData().data(), 0, vectorShape(kElements));
}

void schedule(Objects& o) { o.schedule = orvCreateSchedule(0, 0); }

void kernelCommand(Objects& o) {
    schedule(o);
    workload(o);
    o.command = o.saxpy->add(o.schedule);
}

// A kernel, a signal and a wait for one host event, and a second kernel: a failure of the
// second launch comes after queued work.
void signalAndWait(Objects& o, uint32_t kernelSettings) {
    event(o);
    schedule(o);
    workload(o);
    o.command = o.saxpy->add(o.schedule, kernelSettings);
    EXPECT_GE(orvCreateSignalCommand(o.schedule, o.event, 1, 0), 0);
    EXPECT_GE(orvCreateWaitCommand(o.schedule, o.event, 1, 0), 0);
    o.saxpy->add(o.schedule, kernelSettings);
}
void directRun(Objects& o) {
    stream(o);
    signalAndWait(o, 0);
}
void defaultStreamRun(Objects& o) { signalAndWait(o, 0); }
void timedRun(Objects& o) {
    stream(o);
    signalAndWait(o, ORV_SETTINGS_TIMED);
}

// A wait for an event recorded outside a capture cannot be captured: a captured schedule
// signals an event of its own.
void capturingRun(Objects& o) {
    stream(o);
    schedule(o);
    workload(o);
    o.command = o.saxpy->add(o.schedule);
    EXPECT_GE(orvCreateSignalCommand(o.schedule, -1, 1, 0), 0);
}
// A timed kernel, captured untimed.
void timedCapturingRun(Objects& o) {
    stream(o);
    schedule(o);
    workload(o);
    o.command = o.saxpy->add(o.schedule, ORV_SETTINGS_TIMED);
}
void capturedSchedule(Objects& o) {
    capturingRun(o);
    EXPECT_EQ(orvRunSchedule(o.schedule, o.stream, ORV_SETTINGS_CAPTURE), ORV_Success);
}
// A graph, two timing events and an event of a signal command's own.
void timedCapturedSchedule(Objects& o) {
    capturingRun(o);
    EXPECT_EQ(orvRunSchedule(o.schedule, o.stream, ORV_SETTINGS_CAPTURE | ORV_SETTINGS_TIMED),
              ORV_Success);
}
void timedSchedule(Objects& o) {
    timedRun(o);
    EXPECT_EQ(orvRunSchedule(o.schedule, o.stream, ORV_SETTINGS_TIMED), ORV_Success);
}

int32_t run(Objects& o, uint32_t settings) {
    return orvRunSchedule(o.schedule, o.stream, settings);
}

template <class Query>
int32_t intProperty(Query&& query) {
    int64_t value = 0;
    size_t size = sizeof value;
    return query(&value, &size);
}

// A release that gives the identifier back only when the platform let the object go.
int32_t releaseKept(int32_t (*release)(int32_t), int32_t& id) {
    const int32_t status = release(id);
    if (status == ORV_Success) id = -1;
    return status;
}
// A release that gives the identifier back whatever the platform answered.
int32_t releaseGone(int32_t (*release)(int32_t), Objects& o, int32_t& id) {
    o.released = std::exchange(id, -1);
    return release(o.released);
}

void release(int32_t (*release)(int32_t), int32_t& id) {
    if (id >= 0) {
        EXPECT_EQ(release(std::exchange(id, -1)), ORV_Success);
    }
}

}  // namespace

const std::vector<Scenario>& scenarios() {
    static const float zero = 0.0f, one = 1.0f;
    static const std::vector<Scenario> table{
        {"RuntimeVersion", "orvGetRuntimeProperty", nothing,
         [](Objects&) {
             return intProperty(
                 [](void* v, size_t* s) { return orvGetRuntimeProperty(OP_MajorVersion, v, s); });
         }},
        {"PropertyFromPath", "orvGetDevicePropertyFromPath", nothing,
         [](Objects&) { return orvGetDevicePropertyFromPath(nullptr, OP_Name, nullptr, nullptr); }},
        {"SharedMemoryAfterSwitch", "orvGetDeviceProperty", secondDevice,
         [](Objects&) {
             return intProperty([](void* v, size_t* s) {
                 return orvGetDeviceProperty(0, OP_CoreMemorySize, v, s);
             });
         }},
        {"CoreUtilization", "orvGetDeviceProperty", nothing,
         [](Objects&) {
             return intProperty([](void* v, size_t* s) {
                 return orvGetDeviceProperty(0, OP_CoreUtilization, v, s);
             });
         }},
        {"MemoryUtilization", "orvGetDeviceProperty", nothing,
         [](Objects&) {
             return intProperty([](void* v, size_t* s) {
                 return orvGetDeviceProperty(0, OP_MemoryUtilization, v, s);
             });
         }},
        {"BufferWithData", "orvCreateBuffer", nothing,
         [](Objects& o) {
             buffer(o);
             return o.buffer;
         }},
        {"BufferAddress", "orvGetBufferProperty", buffer,
         [](Objects& o) {
             return intProperty([&](void* v, size_t* s) {
                 return orvGetBufferProperty(o.buffer, OP_Value, v, s);
             });
         }},
        {"CopyToHost", "orvCopyBuffer", buffer,
         [](Objects& o) { return orvCopyBuffer(o.buffer, hostData().data(), 0); }},
        {"CopyToBuffer", "orvCopyBuffer", buffer,
         [](Objects& o) { return orvCopyBuffer(o.buffer, hostData().data(), 1); }},
        {"FillWithZero", "orvFillBuffer", buffer,
         [](Objects& o) { return orvFillBuffer(o.buffer, &zero, sizeof zero); }},
        {"FillStaged", "orvFillBuffer", buffer,
         [](Objects& o) { return orvFillBuffer(o.buffer, &one, sizeof one); }},
        {"ReleaseBuffer", "orvReleaseBuffer", buffer,
         [](Objects& o) { return releaseKept(orvReleaseBuffer, o.buffer); },
         Release::keptOnFailure},
        {"LibraryFromImage", "orvCreateLibrary", nothing,
         [](Objects&) { return orvCreateLibrary(0, moduleImage().data()); }},
        {"LibraryFromFileAfterSwitch", "orvCreateLibraryFromFile", secondDevice,
         [](Objects&) { return orvCreateLibraryFromFile(0, modulePath(kKernelName).c_str()); }},
        {"LibraryHandle", "orvGetLibraryProperty", library,
         [](Objects&) {
             return intProperty([](void* v, size_t* s) {
                 return orvGetLibraryProperty(moduleLibrary(), OP_Value, v, s);
             });
         }},
        {"Kernel", "orvGetKernel", library,
         [](Objects&) { return orvGetKernel(moduleLibrary(), kKernelName); }},
        {"KernelThreadLimit", "orvGetKernelProperty", nothing,
         [](Objects&) {
             return intProperty([](void* v, size_t* s) {
                 return orvGetKernelProperty(kernels().saxpy, OP_MaxThreadsPerBlock, v, s);
             });
         }},
        {"Event", "orvCreateEvent", nothing,
         [](Objects& o) {
             event(o);
             return o.event;
         }},
        {"SignalEvent", "orvSignalEvent", event,
         [](Objects& o) { return orvSignalEvent(o.event); }},
        {"WaitEvent", "orvWaitEvent", signaledEvent,
         [](Objects& o) { return orvWaitEvent(o.event); }},
        {"ReleaseEvent", "orvReleaseEvent", signaledEvent,
         [](Objects& o) { return releaseKept(orvReleaseEvent, o.event); }, Release::keptOnFailure},
        {"Stream", "orvCreateStream", nothing,
         [](Objects& o) {
             stream(o);
             return o.stream;
         }},
        {"StreamHandle", "orvGetStreamProperty", stream,
         [](Objects& o) {
             return intProperty([&](void* v, size_t* s) {
                 return orvGetStreamProperty(o.stream, OP_Value, v, s);
             });
         }},
        {"ReleaseStream", "orvReleaseStream", stream,
         [](Objects& o) { return releaseGone(orvReleaseStream, o, o.stream); },
         Release::goneOnFailure},
        {"ScheduleAfterSwitch", "orvCreateSchedule", secondDevice,
         [](Objects& o) {
             schedule(o);
             return o.schedule;
         }},
        {"ElapsedTime", "orvGetScheduleProperty", timedSchedule,
         [](Objects& o) {
             double value = -1.0;
             size_t size = sizeof value;
             const int32_t status =
                 orvGetScheduleProperty(o.schedule, OP_ElapsedTime, &value, &size);
             o.answer = value;
             return status;
         }},
        {"ReleaseTimedCapturedSchedule", "orvReleaseSchedule", timedCapturedSchedule,
         [](Objects& o) { return releaseGone(orvReleaseSchedule, o, o.schedule); },
         Release::goneOnFailure},
        {"KernelCommand", "orvCreateCommand", schedule,
         [](Objects& o) { return orvCreateCommand(o.schedule, kernels().saxpy, 0); }},
        {"SignalCommandWithItsOwnEvent", "orvCreateSignalCommand", schedule,
         [](Objects& o) { return orvCreateSignalCommand(o.schedule, -1, 0, 0); }},
        {"WaitCommand", "orvCreateWaitCommand",
         [](Objects& o) {
             schedule(o);
             event(o);
         },
         [](Objects& o) { return orvCreateWaitCommand(o.schedule, o.event, 0, 0); }},
        {"CommandTime", "orvGetCommandProperty", kernelCommand,
         [](Objects& o) {
             double value = -1.0;
             size_t size = sizeof value;
             return orvGetCommandProperty(o.command, OP_ElapsedTime, &value, &size);
         }},
        {"CommandArgument", "orvSetCommandArgument", kernelCommand,
         [](Objects& o) { return orvSetCommandArgument(o.command, 2, o.saxpy->bx, 0, 0); }},
        {"CommandScalar", "orvSetCommandScalar", kernelCommand,
         [](Objects& o) { return orvSetCommandScalar(o.command, 1, &o.saxpy->a, 0, 0); }},
        {"FinalizeCommand", "orvFinalizeCommand", kernelCommand,
         [](Objects& o) {
             return orvFinalizeCommand(o.command, o.saxpy->grid(), o.saxpy->blockSize(), 0);
         }},
        {"RunDirect", "orvRunSchedule", directRun, [](Objects& o) { return run(o, 0); }},
        {"RunDirectOnTheDefaultStream", "orvRunSchedule", defaultStreamRun,
         [](Objects& o) { return run(o, 0); }},
        {"RunTimed", "orvRunSchedule", timedRun,
         [](Objects& o) { return run(o, ORV_SETTINGS_TIMED); }},
        {"RunNoWait", "orvRunSchedule", directRun,
         [](Objects& o) { return run(o, ORV_SETTINGS_NO_WAIT); }},
        {"RunCapturing",
         "orvRunSchedule",
         capturingRun,
         [](Objects& o) { return run(o, ORV_SETTINGS_CAPTURE); },
         Release::none,
         {"cuLaunchKernel", "cudaEventRecord"}},
        {"RunTimedCapturing",
         "orvRunSchedule",
         timedCapturingRun,
         [](Objects& o) { return run(o, ORV_SETTINGS_CAPTURE | ORV_SETTINGS_TIMED); },
         Release::none,
         {"cuLaunchKernel"}},
        {"RunCapturedReplay", "orvRunSchedule", capturedSchedule,
         [](Objects& o) { return run(o, 0); }},
        {"RunTimedCapturedReplay", "orvRunSchedule", capturedSchedule,
         [](Objects& o) { return run(o, ORV_SETTINGS_TIMED); }},
        {"RunCapturedNoWait", "orvRunSchedule", capturedSchedule,
         [](Objects& o) { return run(o, ORV_SETTINGS_NO_WAIT); }},
    };
    return table;
}

void teardown(Objects& o) {
    int32_t empty = orvCreateSchedule(0, 0);
    EXPECT_EQ(orvRunSchedule(empty, -1, 0), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(empty), ORV_Success);
    release(orvReleaseSchedule, o.schedule);
    release(orvReleaseStream, o.stream);
    release(orvReleaseEvent, o.event);
    release(orvReleaseBuffer, o.buffer);
    o.saxpy.reset();
}

}  // namespace faults
