#pragma once

#include <string_view>

#include "tools/orvtrace/json_reader.h"

namespace orv::tools {

// The document a trace file holds. The writer puts each event on a line of its own and closes
// the list at completion; a process that was killed or ended with _exit() leaves the file
// without its end, perhaps in the middle of an event. Such a file is read up to its last whole
// event, and `cut` says so.
struct TraceFile {
    Json document;
    bool cut = false;
};

// Throws JsonError when the text is not a trace, whole or cut.
TraceFile readTraceFile(std::string_view text);

}  // namespace orv::tools
