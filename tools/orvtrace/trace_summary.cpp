/*
 * Reduces a parsed trace to two tables: where each host kernel launch spent its time, and what was
 * queued and measured per GPU stream. readEvents checks the document and flattens it into a list,
 * which summarizeLaunches and printSummary then read without changing it; nestingFault checks the
 * same list separately. The events point into the Json document for their arguments, so the
 * document must outlive them.
 */
#include "tools/orvtrace/trace_summary.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <stdexcept>

namespace orv::tools {

namespace {

// Lanes from here on stand for no thread.
constexpr int64_t kLaneBase = int64_t{1} << 24;
// Printed times have three decimals: spans that touch may differ by rounding.
constexpr double kSlack = 0.002;

}  // namespace

// Missing args, a missing key and a value of another type all give `otherwise`. A fraction is cut
// toward zero, so 2.9 reads as 2.
int64_t TraceEvent::intArg(const char* key, int64_t otherwise) const {
    const Json* v = args ? args->find(key) : nullptr;
    return v && v->isNumber() ? static_cast<int64_t>(v->number()) : otherwise;
}

std::string TraceEvent::textArg(const char* key) const {
    const Json* v = args ? args->find(key) : nullptr;
    return v && v->isString() ? v->string() : std::string();
}

std::vector<TraceEvent> readEvents(const Json& document) {
    // find() gives null on a value that is no object, so a document that is a bare array ends in
    // the same error as one without the key.
    const Json* list = document.find("traceEvents");
    if (list == nullptr || !list->isArray()) throw std::runtime_error("no traceEvents array");
    std::vector<TraceEvent> events;
    events.reserve(list->array().size());
    std::size_t index = 0;
    for (const Json& item : list->array()) {
        const std::string where = "event " + std::to_string(index++);
        const Json* ph = item.find("ph");
        // Exactly one character is required because the phase is kept as a single char. An item
        // that is no object fails here too, as find() gives null for it.
        if (ph == nullptr || !ph->isString() || ph->string().size() != 1)
            throw std::runtime_error(where + ": no one-letter ph");
        TraceEvent e;
        e.ph = ph->string()[0];
        const auto number = [&](const char* key, bool required) {
            const Json* v = item.find(key);
            if (v == nullptr || !v->isNumber()) {
                if (required) throw std::runtime_error(where + ": no number " + key);
                return 0.0;
            }
            return v->number();
        };
        if (const Json* name = item.find("name"); name && name->isString()) e.name = name->string();
        e.pid = static_cast<int64_t>(number("pid", true));
        e.tid = static_cast<int64_t>(number("tid", true));
        // Metadata events ('M') may leave out the time and then get 0. Likewise only 'X' must have
        // a duration; for the others without one, end() equals ts.
        e.ts = number("ts", e.ph != 'M');
        e.dur = number("dur", e.ph == 'X');
        if (e.dur < 0) throw std::runtime_error(where + ": negative dur");
        e.args = item.find("args");
        events.push_back(std::move(e));
    }
    return events;
}

// Works in three steps: pair each thread's B and E events in list order, close what is left open,
// then sort the spans of each thread and sweep them with a stack. Pairing faults are therefore
// reported before any overlap.
std::string nestingFault(const std::vector<TraceEvent>& events, bool openAllowed) {
    struct Span {
        double begin, end;
        std::string name;
    };
    std::map<std::pair<int64_t, int64_t>, std::vector<Span>> spans;
    std::map<std::pair<int64_t, int64_t>, std::vector<const TraceEvent*>> open;
    for (const TraceEvent& e : events) {
        if (e.tid >= kLaneBase) continue;
        const auto thread = std::make_pair(e.pid, e.tid);
        if (e.ph == 'X') {
            spans[thread].push_back({e.ts, e.end(), e.name});
        } else if (e.ph == 'B') {
            open[thread].push_back(&e);
        } else if (e.ph == 'E') {
            auto& stack = open[thread];
            if (stack.empty()) return "thread " + std::to_string(e.tid) + ": E without B";
            if (e.ts + kSlack < stack.back()->ts)
                return "thread " + std::to_string(e.tid) + ": E before its B";
            // An E closes the latest open B of its thread, and the span takes its name from that
            // B; the name on the E is not compared.
            spans[thread].push_back({stack.back()->ts, e.ts, stack.back()->name});
            stack.pop_back();
        }
    }
    for (auto& [thread, stack] : open) {
        if (stack.empty()) continue;
        // A span still open at the end lasts to the end of the trace.
        if (!openAllowed)
            return "thread " + std::to_string(thread.second) + ": " + stack.back()->name +
                   " never ended";
        // All open spans get the same far end, so an outer one still holds an inner one in the
        // sweep below.
        for (const TraceEvent* b : stack) spans[thread].push_back({b->ts, 1e300, b->name});
    }
    for (auto& [thread, list] : spans) {
        // Of two spans with the same start the longer comes first, so the holder is on the stack
        // before what it holds.
        std::sort(list.begin(), list.end(), [](const Span& a, const Span& b) {
            return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
        });
        std::vector<const Span*> holding;
        for (const Span& s : list) {
            while (!holding.empty() && holding.back()->end <= s.begin + kSlack) holding.pop_back();
            // What is left on the stack is still running when `s` starts, so `s` must end within
            // the innermost one. With 0 to 10 on the stack, 5 to 12 is a fault, while 10 to 12
            // pops it first and passes.
            if (!holding.empty() && s.end > holding.back()->end + kSlack)
                return "thread " + std::to_string(thread.second) + ": " + s.name + " overlaps " +
                       holding.back()->name;
            holding.push_back(&s);
        }
    }
    return {};
}

std::vector<LaunchSummary> summarizeLaunches(const std::vector<TraceEvent>& events) {
    struct Parts {
        const TraceEvent* launch = nullptr;
        const TraceEvent* wait = nullptr;
        std::vector<const TraceEvent*> tasks;
    };
    std::map<int64_t, Parts> launches;  // by pid and launch number together
    std::vector<const TraceEvent*> wakes;
    // The shift binds tighter than the xor: pid 3, launch 5 gives 3 * 2^32 + 5. Launch numbers
    // below 2^32 thus stay apart between processes.
    const auto key = [](const TraceEvent& e) { return e.pid << 32 ^ e.intArg("launch"); };
    for (const TraceEvent& e : events) {
        if (e.ph != 'X') continue;
        if (e.name == "launch") launches[key(e)].launch = &e;
        if (e.name == "wait for tasks") launches[key(e)].wait = &e;
        if (e.name == "task") launches[key(e)].tasks.push_back(&e);
        if (e.name == "asleep" && e.intArg("woken for work") != 0) wakes.push_back(&e);
    }
    std::vector<LaunchSummary> out;
    for (const auto& [k, p] : launches) {
        if (p.launch == nullptr) continue;  // its call had not returned when the trace ended
        LaunchSummary s;
        s.id = p.launch->intArg("launch");
        s.kernel = p.launch->textArg("kernel");
        s.tasks = static_cast<int64_t>(p.tasks.size());
        s.total = p.launch->dur;
        // Without a wait span the launch's own end stands in, and its whole duration counts as
        // preparation.
        const double queued = p.wait ? p.wait->ts : p.launch->end();
        // Both start at `queued`, so a task that began or ended earlier cannot make a part
        // negative. A launch from 100 to 200 with its wait at 110 and tasks 112 to 150 and 120 to
        // 190 gives preparation 10, workers 10, running 70, finishing 10.
        double lastStart = queued;
        double lastEnd = queued;
        for (const TraceEvent* t : p.tasks) {
            lastStart = std::max(lastStart, t->ts);
            lastEnd = std::max(lastEnd, t->end());
            s.longestTask = std::max(s.longestTask, t->dur);
            s.barrierWaits += t->intArg("barrier waits");
            s.fibersMade += t->intArg("fibers made");
        }
        const double end = std::max(p.launch->end(), lastEnd);
        s.preparation = queued - p.launch->ts;
        s.waitingForWorkers = lastStart - queued;
        s.running = lastEnd - lastStart;
        s.finishing = end - lastEnd;
        // A sleep ends at the moment of waking, so its end decides: with tasks queued at 110 and
        // the last started at 120, a sleep ending at 115 counts and one ending at 109 does not.
        for (const TraceEvent* w : wakes)
            if (w->pid == p.launch->pid && w->end() >= queued && w->end() <= lastStart + kSlack)
                ++s.workersWoken;
        out.push_back(std::move(s));
    }
    // The map is ordered by pid first; this puts the rows in order of launch number across
    // processes.
    std::sort(out.begin(), out.end(),
              [](const LaunchSummary& a, const LaunchSummary& b) { return a.id < b.id; });
    return out;
}

void printSummary(std::ostream& out, const std::vector<TraceEvent>& events) {
    char line[256];
    const std::vector<LaunchSummary> launches = summarizeLaunches(events);
    if (!launches.empty()) {
        out << "host kernel launches (microseconds)\n";
        std::snprintf(line, sizeof line, "%6s %-24s %5s %10s %11s %10s %10s %9s %6s %13s %8s\n",
                      "launch", "kernel", "tasks", "total", "preparation", "workers", "running",
                      "finishing", "woken", "barrier waits", "fibers");
        out << line;
        for (const LaunchSummary& s : launches) {
            std::snprintf(
                line, sizeof line,
                "%6lld %-24.24s %5lld %10.1f %11.1f %10.1f %10.1f %9.1f %6lld %13lld %8lld\n",
                static_cast<long long>(s.id), s.kernel.c_str(), static_cast<long long>(s.tasks),
                s.total, s.preparation, s.waitingForWorkers, s.running, s.finishing,
                static_cast<long long>(s.workersWoken), static_cast<long long>(s.barrierWaits),
                static_cast<long long>(s.fibersMade));
            out << line;
        }
    }
    // Lanes that stand for streams: the commands queued on each, and the device time measured.
    std::map<int64_t, std::string> laneNames;
    // Names are gathered in a pass of their own, so a lane's name may come after its events in the
    // list.
    for (const TraceEvent& e : events)
        if (e.ph == 'M' && e.name == "thread_name" && e.tid >= kLaneBase)
            laneNames[e.tid] = e.textArg("name");
    struct Stream {
        int64_t commands = 0;
        double queueing = 0;
        int64_t timed = 0;
        double device = 0;
    };
    std::map<std::string, Stream> streams;
    for (const TraceEvent& e : events) {
        if (e.ph != 'X' || e.tid < kLaneBase) continue;
        // Rows are keyed by lane name: lanes with the same name share one, and lanes without a
        // name fall together under a blank one. The row is made before the event's name is looked
        // at, so a lane holding only "capture" events still prints, with zeros.
        Stream& s = streams[laneNames[e.tid]];
        if (e.name == "device time") {
            ++s.timed;
            s.device += e.dur;
        } else if (e.name != "capture") {
            ++s.commands;
            s.queueing += e.dur;
        }
    }
    if (!streams.empty()) {
        out << "GPU streams (microseconds)\n";
        std::snprintf(line, sizeof line, "%-28s %9s %12s %6s %12s\n", "lane", "commands",
                      "queueing", "timed", "device time");
        out << line;
        for (const auto& [name, s] : streams) {
            // Longer names are cut to the column, and snprintf bounds the whole row to `line`.
            std::snprintf(line, sizeof line, "%-28.28s %9lld %12.1f %6lld %12.1f\n", name.c_str(),
                          static_cast<long long>(s.commands), s.queueing,
                          static_cast<long long>(s.timed), s.device);
            out << line;
        }
    }
    if (launches.empty() && streams.empty()) out << "no kernel launches in this trace\n";
}

}  // namespace orv::tools
