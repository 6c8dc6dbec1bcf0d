#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <system_error>

#include "orv/orv.h"

namespace orv::rt {

// The exported boundary of a plugin: runs `body` and turns whatever escapes it into a status.
// Out of memory becomes ORV_OutOfHostMemory, a failure of the system underneath (threads,
// locks) ORV_OutOfResources, anything else `failure`, the status named after the object the
// function addresses. `report` is handed a text for the error line.
template <class Body, class Report>
int32_t guardBoundary(int32_t failure, Body&& body, Report&& report) noexcept {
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
