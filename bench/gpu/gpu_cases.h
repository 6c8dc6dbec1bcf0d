#pragma once

#include "bench/gpu/driver.h"
#include "bench/report.h"
#include "tools/plugin.h"

namespace bench::gpu {

// What every case works with.
struct Context {
    const Plugin& plugin;  // the GPU plugin
    Modules modules;
    Report& report;
};

// Schedules of 1, 16 and 256 empty-kernel commands against the same launches made straight
// on the platform, each competitor in a process of its own; every launch is counted and
// checked. Each case prints what it measured and adds its rows to the report.
void runDirectCase(Context& context);    // no-wait runs, command by command
void runCapturedCase(Context& context);  // no-wait replays of the captured graph
void runTimedCase(Context& context);     // timed runs, which wait for their end

}  // namespace bench::gpu
