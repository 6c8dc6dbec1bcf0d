#pragma once

#include <chrono>

namespace bench {

// How many processors were busy, on average, over `window` (from /proc/stat: all time not idle
// or waiting for I/O). Measured while the benchmark itself is idle, it tells whether other
// processes competed with the peers for processors; negative when /proc/stat is unreadable.
double busyProcessors(std::chrono::milliseconds window);

}  // namespace bench
