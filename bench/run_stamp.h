#pragma once

#include <string>

namespace bench {

// What a run's figures belong to: the source commit the benchmark was built from (with
// "-dirty" for uncommitted changes, "unknown" outside a git checkout), the date and the
// machine's processor count. Every chart and JSON file carries it.
struct RunStamp {
    std::string commit;
    std::string date;  // UTC, "2026-12-18 23:40 UTC"
    unsigned processors = 0;

    static RunStamp now();
    // "commit 1a2b3c4d5e, 2026-12-18 23:40 UTC, 15 processors"
    std::string text() const;
};

}  // namespace bench
