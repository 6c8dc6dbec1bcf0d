/*
 * Builds three schedules that run on one stream: the counted launches, a single wait_flag launch
 * and an empty one. In a sample, hold() and the no-wait runs only queue work, and synchronize()
 * then runs the empty schedule without the no-wait bit to wait for it. Identifiers and statuses
 * alike go through check(), which throws on a negative value; the destructor's releases are not
 * checked.
 */
#include "bench/gpu/plugin_schedule.h"

#include "bench/host_launch.h"

namespace bench::gpu {

namespace {

// A kernel of a module loaded for it; the library's identifier goes to `library`.
int32_t loadKernel(const Plugin& p, const std::string& path, const char* name, int32_t& library) {
    // Stored in the caller's member before the check, since the destructor releases the library
    // separately from its kernel.
    library = p.orvCreateLibraryFromFile(0, path.c_str());
    check(library, ("loading " + path).c_str());
    const int32_t kernel = p.orvGetKernel(library, name);
    check(kernel, name);
    return kernel;
}

// A command of `kernel` in `schedule` on one block of one thread, its parameters bound by
// pointer.
void addCommand(const Plugin& p, int32_t schedule, int32_t kernel,
                std::initializer_list<const void*> scalars) {
    const int32_t command = p.orvCreateCommand(schedule, kernel, 0);
    check(command, "orvCreateCommand");
    int32_t index = 0;
    for (const void* scalar : scalars)
        check(p.orvSetCommandScalar(command, index++, scalar, 0, 0), "orvSetCommandScalar");
    check(p.orvFinalizeCommand(command, {1, 1, 1}, {1, 1, 1}, 0), "orvFinalizeCommand");
}

int32_t createSchedule(const Plugin& p, uint32_t settings) {
    const int32_t schedule = p.orvCreateSchedule(0, settings);
    check(schedule, "orvCreateSchedule");
    return schedule;
}

}  // namespace

PluginSchedule::PluginSchedule(const Plugin& plugin, const Modules& modules, int commands,
                               Mode mode)
    : p_(plugin),
      runSettings_(mode == Mode::Timed      ? 0u
                   : mode == Mode::Captured ? ORV_SETTINGS_CAPTURE | ORV_SETTINGS_NO_WAIT
                                            : ORV_SETTINGS_NO_WAIT) {
    stream_ = p_.orvCreateStream(0);
    check(stream_, "orvCreateStream");
    kernel_ = loadKernel(p_, modules.countRuns, "count_runs", library_);
    gateKernel_ = loadKernel(p_, modules.waitFlag, "wait_flag", gateLibrary_);
    schedule_ = createSchedule(p_, mode == Mode::Timed ? ORV_SETTINGS_TIMED : 0u);
    // What is bound is the address of countAt_, not the counter's address itself, so this object
    // must stay in place while its schedules can run.
    for (int i = 0; i < commands; ++i) addCommand(p_, schedule_, kernel_, {&countAt_});
    gateSchedule_ = createSchedule(p_, 0);
    addCommand(p_, gateSchedule_, gateKernel_, {&gate.openAt, &gate.seenAt});
    waiter_ = createSchedule(p_, 0);
    // The capturing run also launches the graph once, so it has to be counted. With 16 commands
    // expected starts at 16, and a first sample of 256 runs brings it to 4112; without this the
    // sample's comparison would fail.
    if (mode == Mode::Captured) {
        run();
        counter.expected += commands;
    }
}

PluginSchedule::~PluginSchedule() {
    // Released from the dependent object to what it was made from: schedules, then kernels, then
    // libraries.
    for (int32_t schedule : {waiter_, gateSchedule_, schedule_}) p_.orvReleaseSchedule(schedule);
    for (int32_t kernel : {gateKernel_, kernel_}) p_.orvReleaseKernel(kernel);
    for (int32_t library : {gateLibrary_, library_}) p_.orvReleaseLibrary(library);
    p_.orvReleaseStream(stream_);
}

void PluginSchedule::run() {
    check(p_.orvRunSchedule(schedule_, stream_, runSettings_), "orvRunSchedule");
}

void PluginSchedule::hold() {
    check(p_.orvRunSchedule(gateSchedule_, stream_, ORV_SETTINGS_NO_WAIT), "orvRunSchedule");
}

void PluginSchedule::synchronize() {
    check(p_.orvRunSchedule(waiter_, stream_, 0), "orvRunSchedule");
}

double PluginSchedule::elapsedMilliseconds() {
    double milliseconds = 0;
    size_t size = sizeof milliseconds;
    // Only Timed mode creates schedule_ with ORV_SETTINGS_TIMED, so the figure belongs to a timed
    // run that has finished.
    check(p_.orvGetScheduleProperty(schedule_, OP_ElapsedTime, &milliseconds, &size),
          "orvGetScheduleProperty");
    return milliseconds;
}

}  // namespace bench::gpu
