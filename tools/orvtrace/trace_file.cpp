#include "tools/orvtrace/trace_file.h"

#include <string>

namespace orv::tools {

namespace {

// Closes the list after `events`, text that ends where a line ends, into `document`; false
// when that makes no trace either.
bool closedAfter(std::string_view events, Json& document) {
    while (!events.empty() && (events.back() == ',' || events.back() == '\n'))
        events.remove_suffix(1);
    try {
        document = parseJson(std::string(events) + "\n]}");
        return true;
    } catch (const JsonError&) {
        return false;
    }
}

}  // namespace

TraceFile readTraceFile(std::string_view text) {
    TraceFile file;
    try {
        file.document = parseJson(text);
        return file;
    } catch (const JsonError&) {
        // Its last line whole, or cut in the middle: the events before that line.
        const std::size_t lastLine = text.rfind('\n');
        file.cut = closedAfter(text, file.document) ||
                   (lastLine != std::string_view::npos &&
                    closedAfter(text.substr(0, lastLine), file.document));
        if (!file.cut) throw;
    }
    return file;
}

}  // namespace orv::tools
