// The lane built with UndefinedBehaviorSanitizer stops a process at the load of a platform
// result outside the values its enumeration holds, which is what a result code the simulator
// should never answer would be: here one planted, so that the lane is known to catch it (a
// report that lets the process go on, or a build without the enumeration check, fails this).
#include <cstring>

#include "sim_support.h"

namespace {

// A result as it comes back through memory, as the callers' checks read it.
[[gnu::noinline]] int readResult(int code) {
    volatile CUresult result = CUDA_SUCCESS;
    std::memcpy(const_cast<CUresult*>(&result), &code, sizeof code);
    const CUresult read = result;
    return read == CUDA_SUCCESS ? 0 : 1;
}

TEST(EnumLoad, AResultOutsideItsEnumerationStopsTheProcess) {
    EXPECT_EQ(readResult(1023), 1);  // the largest value the type holds
    EXPECT_DEATH(readResult(12345), "load of value 12345, which is not a valid value for type");
}

}  // namespace
