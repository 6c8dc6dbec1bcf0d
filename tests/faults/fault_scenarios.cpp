/*
 * Builds the table of fault cases and the clean-up that follows each one. A case pairs a setup,
 * which makes the objects a call needs and leaves their identifiers in an Objects, with the call
 * itself, which returns a status or an identifier. The sweep counts platform calls around the call
 * alone, so work that must stay out of the count, such as loading the module or capturing a graph,
 * belongs in the setup. Small setups combine into larger ones, and teardown drains the device
 * before it releases what the Objects still names.
 */
#include "tests/faults/fault_scenarios.h"

#include <utility>

namespace faults {

namespace {

using gpu_test::kernels;
using gpu_test::modulePath;
using gpu_test::Saxpy;
using gpu_test::vectorShape;

// Sizes the host block, the buffer shape and the workload alike; the copies pass no length, so the
// host block and the shape must change together.
constexpr int kElements = 256;

// Whatever is bound to the objects lives as long as the process: scalars are read through
// their addresses at every launch, and fill and copy data must outlive the calls.
std::vector<float>& hostData() {
    // Not const, because the copy scenarios hand its address out as writable memory. Resizing it
    // could move the data away from addresses already handed out.
    static std::vector<float> data(kElements, 1.5f);
    return data;
}

const std::vector<unsigned char>& moduleImage() {
    static const std::vector<unsigned char> image = gpu_test::readFile(modulePath(kKernelName));
    return image;
}

// The static keeps the first answer for the whole process, a failed one included, and nothing here
// releases the library.
int32_t moduleLibrary() {
    static const int32_t library = orvCreateLibraryFromFile(0, modulePath(kKernelName).c_str());
    return library;
}

// Device 1 made current, so that a call on device 0 switches devices.
void secondDevice(Objects&) {
    // A null value with a size asks only how large the property is; the status still has to be a
    // success, so the machine needs a device 1.
    size_t size = 0;
    EXPECT_EQ(orvGetDeviceProperty(1, OP_Type, nullptr, &size), ORV_Success);
}

// The sweep calls the setup pointer without a null check, so a case that needs no objects still
// names a function.
void nothing(Objects&) {}

// Loads the library ahead of the count. Without it, the first call to use moduleLibrary() would
// count the load as its own platform calls, and later calls would make fewer than counted.
void library(Objects&) { EXPECT_GE(moduleLibrary(), 0); }

// Objects owns the workload, which has to outlive the launches that read its scalars.
void workload(Objects& o) { o.saxpy = std::make_unique<Saxpy>(kElements); }

// These creators return the answer unchecked, because in cases such as Event that answer is the
// result under test. Setups use the same creators, so a failed one leaves a negative value where
// the identifier would be.
int32_t newEvent() { return orvCreateEvent(0, 0); }
int32_t newStream() { return orvCreateStream(0); }
int32_t newBuffer() { return orvCreateBuffer(0, hostData().data(), 0, vectorShape(kElements)); }
int32_t newSchedule() { return orvCreateSchedule(0, 0); }

void event(Objects& o) { o.event = newEvent(); }

void signaledEvent(Objects& o) {
    event(o);
    EXPECT_EQ(orvSignalEvent(o.event), ORV_Success);
}

void stream(Objects& o) { o.stream = newStream(); }

void buffer(Objects& o) { o.buffer = newBuffer(); }

void schedule(Objects& o) { o.schedule = newSchedule(); }

void kernelCommand(Objects& o) {
    schedule(o);
    workload(o);
    // The schedule has to exist before a command can be added to it. Teardown has no step of its
    // own for the command.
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
    // This identifier is dropped: o.command keeps naming the first kernel.
    o.saxpy->add(o.schedule, kernelSettings);
}
void directRun(Objects& o) {
    stream(o);
    signalAndWait(o, 0);
}
// Makes no stream, so o.stream stays -1 and run() passes that on as the default stream.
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
    // Adds no signal command, unlike capturingRun. Expected log lines are matched by function
    // name, not by single call, so a case must not make the same function both inside and outside
    // the capture; here cudaEventRecord is left out of the captured list.
    stream(o);
    schedule(o);
    workload(o);
    o.command = o.saxpy->add(o.schedule, ORV_SETTINGS_TIMED);
}
void capturedSchedule(Objects& o) {
    capturingRun(o);
    // The capture is done here, so the replay cases count only the launch of the finished graph.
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
    // The commands were added as timed and the run is timed too, which gives the elapsed time
    // query something to read.
    EXPECT_EQ(orvRunSchedule(o.schedule, o.stream, ORV_SETTINGS_TIMED), ORV_Success);
}

int32_t run(Objects& o, uint32_t settings) {
    return orvRunSchedule(o.schedule, o.stream, settings);
}

// An integer property of the object `id` names.
int32_t intProperty(int32_t (*query)(int32_t, int32_t, void*, size_t*), int32_t id,
                    int32_t property) {
    // The value is thrown away; only the status matters to the callers. The size tells the query
    // that 8 bytes are available.
    int64_t value = 0;
    size_t size = sizeof value;
    return query(id, property, &value, &size);
}

// A release that gives the identifier back only when the platform let the object go.
int32_t releaseKept(int32_t (*release)(int32_t), int32_t& id) {
    const int32_t status = release(id);
    // After a failure the identifier stays, so the next normal call can release the same object.
    // With id 5, a failed call leaves 5, the repeat succeeds and sets -1, and teardown then skips
    // it.
    if (status == ORV_Success) id = -1;
    return status;
}
// A release that gives the identifier back whatever the platform answered.
int32_t releaseGone(int32_t (*release)(int32_t), Objects& o, int32_t& id) {
    // Cleared before the call, so teardown cannot release it a second time whatever the answer.
    // With schedule 7, released becomes 7 and schedule -1, and the sweep then expects the next new
    // object to get 7.
    o.released = std::exchange(id, -1);
    return release(o.released);
}

void release(int32_t (*release)(int32_t), int32_t& id) {
    // A negative value is either an object never made or the status of a failed creation, and
    // neither can be released.
    if (id >= 0) {
        EXPECT_EQ(release(std::exchange(id, -1)), ORV_Success);
    }
}

}  // namespace

const std::vector<Scenario>& scenarios() {
    // Static, so the lambdas can name them without a capture, which they need to convert to plain
    // function pointers; the values also outlive the fill calls.
    static const float zero = 0.0f, one = 1.0f;
    static const std::vector<Scenario> table{
        {"RuntimeVersion", "orvGetRuntimeProperty", nothing,
         [](Objects&) {
             int64_t major = 0;
             size_t size = sizeof major;
             return orvGetRuntimeProperty(OP_MajorVersion, &major, &size);
         }},
        {"PropertyFromPath", "orvGetDevicePropertyFromPath", nothing,
         [](Objects&) { return orvGetDevicePropertyFromPath(nullptr, OP_Name, nullptr, nullptr); }},
        {"SharedMemoryAfterSwitch", "orvGetDeviceProperty", secondDevice,
         [](Objects&) { return intProperty(orvGetDeviceProperty, 0, OP_CoreMemorySize); }},
        {"CoreUtilization", "orvGetDeviceProperty", nothing,
         [](Objects&) { return intProperty(orvGetDeviceProperty, 0, OP_CoreUtilization); }},
        {"MemoryUtilization", "orvGetDeviceProperty", nothing,
         [](Objects&) { return intProperty(orvGetDeviceProperty, 0, OP_MemoryUtilization); }},
        {"BufferWithData", "orvCreateBuffer", nothing,
         [](Objects& o) { return o.buffer = newBuffer(); }},
        {"BufferAddress", "orvGetBufferProperty", buffer,
         [](Objects& o) { return intProperty(orvGetBufferProperty, o.buffer, OP_Value); }},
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
         [](Objects&) { return intProperty(orvGetLibraryProperty, moduleLibrary(), OP_Value); }},
        {"Kernel", "orvGetKernel", library,
         [](Objects&) { return orvGetKernel(moduleLibrary(), kKernelName); }},
        {"KernelThreadLimit", "orvGetKernelProperty", nothing,
         [](Objects&) {
             // Needs no setup, as the suite has already obtained this kernel before its first
             // case.
             return intProperty(orvGetKernelProperty, kernels().saxpy, OP_MaxThreadsPerBlock);
         }},
        {"Event", "orvCreateEvent", nothing, [](Objects& o) { return o.event = newEvent(); }},
        {"SignalEvent", "orvSignalEvent", event,
         [](Objects& o) { return orvSignalEvent(o.event); }},
        {"WaitEvent", "orvWaitEvent", signaledEvent,
         [](Objects& o) { return orvWaitEvent(o.event); }},
        {"ReleaseEvent", "orvReleaseEvent", signaledEvent,
         [](Objects& o) { return releaseKept(orvReleaseEvent, o.event); }, Release::keptOnFailure},
        {"Stream", "orvCreateStream", nothing, [](Objects& o) { return o.stream = newStream(); }},
        {"StreamHandle", "orvGetStreamProperty", stream,
         [](Objects& o) { return intProperty(orvGetStreamProperty, o.stream, OP_Value); }},
        {"ReleaseStream", "orvReleaseStream", stream,
         [](Objects& o) { return releaseKept(orvReleaseStream, o.stream); },
         Release::keptOnFailure},
        {"ScheduleAfterSwitch", "orvCreateSchedule", secondDevice,
         [](Objects& o) { return o.schedule = newSchedule(); }},
        {"ElapsedTime", "orvGetScheduleProperty", timedSchedule,
         [](Objects& o) {
             // Starts negative, so a query that succeeds without writing a value fails the sweep's
             // check that the answer is at least 0.
             double value = -1.0;
             size_t size = sizeof value;
             const int32_t status =
                 orvGetScheduleProperty(o.schedule, OP_ElapsedTime, &value, &size);
             // Stored whatever the status: a failed platform call shows up in this value while the
             // query itself still answers success.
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
             // The value is not kept, so only the status is checked. This function has no row in
             // the failure table, so the case passes only while it makes no platform calls.
             double value = -1.0;
             size_t size = sizeof value;
             return orvGetCommandProperty(o.command, OP_ElapsedTime, &value, &size);
         }},
        {"CommandArgument", "orvSetCommandArgument", kernelCommand,
         [](Objects& o) { return orvSetCommandArgument(o.command, 0, o.saxpy->bx, 0, 0); }},
        {"CommandScalar", "orvSetCommandScalar", kernelCommand,
         [](Objects& o) { return orvSetCommandScalar(o.command, 2, &o.saxpy->a, 0, 0); }},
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
    // An empty schedule run on the default stream without the no-wait setting serves as the wait;
    // the no-wait cases may leave work queued that still uses the objects below.
    int32_t empty = orvCreateSchedule(0, 0);
    EXPECT_EQ(orvRunSchedule(empty, -1, 0), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(empty), ORV_Success);
    // The schedule goes first, since its commands refer to the event and to the workload's data.
    release(orvReleaseSchedule, o.schedule);
    release(orvReleaseStream, o.stream);
    release(orvReleaseEvent, o.event);
    release(orvReleaseBuffer, o.buffer);
    // Last, once no schedule is left that could read its scalars.
    o.saxpy.reset();
}

}  // namespace faults
