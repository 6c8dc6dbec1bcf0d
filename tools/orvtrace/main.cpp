// orvtrace TRACE.json...: where the time of each kernel launch went, from the timeline trace that a
// plugin writes when ORVANE_TRACE_FILE is set; the answer to read before opening the viewer.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "tools/orvtrace/trace_file.h"
#include "tools/orvtrace/trace_summary.h"

namespace {

constexpr const char* kUsage =
    "usage: orvtrace TRACE.json...\n"
    "Prints, per kernel launch, where its time went in each timeline trace a plugin wrote "
    "(ORVANE_TRACE_FILE).\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    // Options are looked at before any file is read: an option is never taken for a file name.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::cerr << "orvtrace: unknown option " << arg << "\n" << kUsage;
            return 2;
        }
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        if (!file) {
            std::cerr << "orvtrace: cannot read " << argv[i] << "\n";
            status = 1;
            continue;
        }
        try {
            const orv::tools::TraceFile trace = orv::tools::readTraceFile(text.str());
            if (trace.cut)
                std::cerr << "orvtrace: " << argv[i]
                          << ": the trace ends early (its process did not complete it); read up "
                             "to its last whole event\n";
            if (argc > 2) std::cout << argv[i] << "\n";
            orv::tools::printSummary(std::cout, orv::tools::readEvents(trace.document));
        } catch (const std::exception& e) {
            std::cerr << "orvtrace: " << argv[i] << ": " << e.what() << "\n";
            status = 1;
        }
    }
    return status;
}
