// The plugin exports exactly the interface functions and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "orv/orv.h"

namespace {

std::set<std::string> exportedNames(const char* library) {
    std::string command = std::string("nm -D --defined-only --format=posix ") + library;
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char name[512];
    char type;
    while (std::fscanf(pipe, "%511s %c%*[^\n]", name, &type) == 2)
        if (type == 'T' || type == 'D' || type == 'B' || type == 'W' || type == 'V' ||
            type == 'R' || type == 'i' || type == 'u')
            names.insert(name);
    pclose(pipe);
    return names;
}

TEST(HostExports, ExactlyTheInterface) {
    std::set<std::string> expected;
    for (int32_t f = 0; f < ORV_FUNCTION_CNT; ++f) {
        switch (f) {  // the GPU backend's functions
            case OF_orvCreateEvent:
            case OF_orvGetEventProperty:
            case OF_orvSignalEvent:
            case OF_orvWaitEvent:
            case OF_orvReleaseEvent:
            case OF_orvGetStreamProperty:
            case OF_orvCreateSignalCommand:
            case OF_orvCreateWaitCommand:
            case OF_orvGetCommandProperty:
                continue;
            default:
                expected.insert(orvGetFuncName(f));
        }
    }
    expected.insert("orvReleaseKernel");  // exported without a function identifier
    EXPECT_EQ(expected.size(), 24u);
    EXPECT_EQ(exportedNames(ORV_HOST_PLUGIN), expected);
}

}  // namespace
