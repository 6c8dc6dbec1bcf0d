#pragma once

#include <string>
#include <vector>

#include "bench/report.h"

namespace bench {

// One chart per case, written as <directory>/<case>.svg (the case's name with every character
// that is not a letter, digit, '-' or '_' made '_'): a horizontal bar per measurement, ours
// first and then the peers in `peers` order, at its median in the case's unit, with the 10th
// to 90th percentile range as a whisker where it is known; a measurement without a median is
// marked "n/a". Plain SVG 1.1, no scripts or fonts to fetch. Returns the files written; throws
// std::runtime_error when one cannot be written.
std::vector<std::string> writeSvgCharts(const std::string& directory,
                                        const std::vector<Peer>& peers,
                                        const std::vector<CaseResult>& cases);

}  // namespace bench
