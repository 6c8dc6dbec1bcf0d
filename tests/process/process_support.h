#pragma once

// What the process suites share: waiting for a child with a time limit, counting the process's
// threads and descriptors, and the rounds of work each plugin runs.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "tests/hardening/plugin_table.h"

namespace process {

using hardening::PluginTable;

// How a child ended: its exit status, or the signal that ended it, or that it was still
// running at the limit (and was killed, with its process group when it leads one: it hung).
struct Ending {
    bool hung = false;
    int status = 0;
    bool exitedWith(int code) const {
        return !hung && WIFEXITED(status) && WEXITSTATUS(status) == code;
    }
    std::string describe() const {
        if (hung) return "still running at the time limit";
        if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
};

inline Ending waitFor(pid_t child, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Ending ending;
    for (;;) {
        const pid_t done = waitpid(child, &ending.status, WNOHANG);
        if (done == child) return ending;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (kill(-child, SIGKILL) != 0) kill(child, SIGKILL);
    waitpid(child, &ending.status, 0);
    ending.hung = true;
    return ending;
}

// Entries of a folder of /proc, "." and ".." left out, each passed to `visit` (if given).
template <class Visit>
std::size_t entries(const char* folder, Visit visit) {
    std::size_t n = 0;
    if (DIR* dir = opendir(folder)) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') {
                visit(entry->d_name);
                ++n;
            }
        closedir(dir);
    }
    return n;
}
inline std::size_t threadCount() {
    return entries("/proc/self/task", [](const char*) {});
}

// The open descriptors, opendir's own included: process descriptors (pidfd) apart, as the host
// plugin opens one of its own process the first time idle workers give pages back, whenever that
// is, and keeps it.
struct Descriptors {
    std::size_t processes = 0;
    std::size_t others = 0;
};
inline Descriptors descriptors() {
    Descriptors d;
    const std::size_t all = entries("/proc/self/fd", [&d](const char* name) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target) == "anon_inode:[pidfd]")
            ++d.processes;
    });
    d.others = all - d.processes;
    return d;
}

inline orv_shape floats(uint64_t count) { return orv_shape{ORV_DataType_F32, 1, {count}, {}}; }

// The first call of a round that did not succeed, and what it answered.
struct Refusal {
    const char* call = nullptr;
    int32_t status = 0;
    int32_t expected = 0;  // the failure status of that function
};

// y = 3 x + y through the host plugin's saxpy over `blocks` blocks of 256: buffers made,
// one launch, the result copied back and checked, everything released. False with `refusal`
// filled when a call did not succeed (a wrong result is refusal "result").
bool hostRound(const PluginTable& p, int32_t kernel, uint32_t blocks, Refusal& refusal);

// The GPU plugin's round: a buffer made, filled from the host, copied back, checked, released.
bool gpuRound(const PluginTable& p, uint32_t count, Refusal& refusal);

}  // namespace process
