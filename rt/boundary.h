#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <system_error>

#include "orv/orv.h"
#include "rt/call_gate.h"

namespace orv::rt {

// The exported boundary of a plugin: runs `body` inside `gate` and turns whatever escapes it
// into a status. `failure` is the status named after the object the function addresses: the
// answer once the runtime has ended (given at once, with nothing logged), and to anything that
// escapes but out of memory (ORV_OutOfHostMemory) and a failure of the system underneath
// (threads, locks: ORV_OutOfResources). `report` is handed a text for the error line.
template <class Body, class Report>
int32_t guardBoundary(CallGate& gate, int32_t failure, Body&& body, Report&& report) noexcept {
    if (!gate.enter()) return failure;
    struct Leave {
        CallGate& gate;
        ~Leave() { gate.leave(); }
    } leave{gate};
    try {
        return body();
    } catch (const std::bad_alloc&) {
        report("out of host memory");
        return ORV_OutOfHostMemory;
    } catch (const std::system_error& e) {
        report(e.what());
        return ORV_OutOfResources;
    } catch (const std::exception& e) {
        report(e.what());
        return failure;
    } catch (...) {
        report("unknown failure");
        return failure;
    }
}

}  // namespace orv::rt
