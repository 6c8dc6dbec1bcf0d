#pragma once

#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/run_stamp.h"

namespace bench {

// One overview chart of a run, written to `path`: a row per case, and in it a bar per peer
// from 1 to the ratio of ours to that peer on a logarithmic axis, so that every case reads the
// same way: left of 1 ours is faster (for a throughput, higher is better, the ratio is turned
// over: peer / ours). A peer's target, where the case has one, is a tick on its bar; a case
// without a peer's figure shows ours alone, in its unit. The title carries `stamp`. Plain SVG
// 1.1, no scripts or fonts to fetch; throws std::runtime_error when the file cannot be
// written.
void writeOverviewChart(const std::string& path, const std::string& title, const RunStamp& stamp,
                        const std::vector<Peer>& peers, const std::vector<CaseResult>& cases);

}  // namespace bench
