// The plugin exports exactly the interface functions and nothing else.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "orv/orv.h"
#include "tests/support/elf_symbols.h"

namespace {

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
