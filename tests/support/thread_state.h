#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// What the kernel reports about the threads of this process.

// The thread ids of this process, in ascending order.
inline std::vector<pid_t> processThreads() {
    std::vector<pid_t> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        threads.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    std::sort(threads.begin(), threads.end());
    return threads;
}

// Whether thread `thread` of this process is blocked in a futex wait without a deadline: it
// takes no processor time, and nothing but another thread's wake makes it run again (a thread
// that spins, or sleeps with a deadline to wake by, is not asleep so).
inline bool asleepUntilWoken(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    std::string address, operation, value, deadline;
    in >> number >> address >> operation >> value >> deadline;
    return in && number == SYS_futex && deadline == "0x0";
}
