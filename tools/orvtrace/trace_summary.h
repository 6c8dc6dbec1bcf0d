#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "tools/orvtrace/json_reader.h"

namespace orv::tools {

// One event of a trace file, times in microseconds.
struct TraceEvent {
    char ph = 0;
    std::string name;
    int64_t pid = 0;
    int64_t tid = 0;
    double ts = 0;
    double dur = 0;
    const Json* args = nullptr;  // into the parsed document

    double end() const { return ts + dur; }
    // The integer argument `key`, or `otherwise`.
    int64_t intArg(const char* key, int64_t otherwise = 0) const;
    std::string textArg(const char* key) const;
};

// The events of a parsed trace: an object whose "traceEvents" is an array of events, each with
// a one-letter "ph", and "ts" wherever the phase has a time. Throws std::runtime_error saying
// what is missing.
std::vector<TraceEvent> readEvents(const Json& document);

// The first place where the spans of one thread do not nest: a "B" without its "E" (unless
// `openAllowed`), an "E" without a "B", or two spans that overlap without one holding the other.
// Empty when every thread's spans nest. Lanes that are no thread (numbers from 2^24) are left
// out: what several threads queue on one stream may overlap there.
std::string nestingFault(const std::vector<TraceEvent>& events, bool openAllowed);

// How one host kernel launch spent its time, in microseconds: the parts add up to `total`.
struct LaunchSummary {
    int64_t id = 0;
    std::string kernel;
    int64_t tasks = 0;
    double total = 0;
    double preparation = 0;        // from the call until its tasks are queued
    double waitingForWorkers = 0;  // from queueing until the last task had started on a worker
    double running = 0;            // from then until the last task ended
    double finishing = 0;          // from then until the launch returned
    double longestTask = 0;
    int64_t barrierWaits = 0;
    int64_t fibersMade = 0;
    int64_t workersWoken = 0;  // sleeping workers woken while the launch waited
};

std::vector<LaunchSummary> summarizeLaunches(const std::vector<TraceEvent>& events);

// The table orvtrace prints: one line per launch, then the GPU commands per stream.
void printSummary(std::ostream& out, const std::vector<TraceEvent>& events);

}  // namespace orv::tools
