#pragma once

#include <cstddef>

namespace bench {

// Processor time the whole process has used so far, every thread's user and system time
// (getrusage), in seconds.
double processorSeconds();

// How many memory mappings the process has: the lines of /proc/self/maps.
std::size_t mappingCount();

}  // namespace bench
