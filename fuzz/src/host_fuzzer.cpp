// Call sequences over libhost_backend, with the example host kernels.
#include "plugin.h"

namespace orv::fuzz {

// The description is built on the first call, and later calls return the same object.
const Plugin& plugin() {
    // Declared before the description because its initializer joins this directory to each library
    // name.
    static const std::string dir = ORV_FUZZ_HOST_KERNELS;
    // The two triad entries name the same library file, so two kernels can come from one path. No
    // checkIdle is given here, so that member keeps its default, and designators must stay in the
    // order in which Plugin declares its members.
    static const Plugin host{
        .name = "libhost_backend",
        .kernels =
            {
                {dir + "/libsaxpy.so",
                 "saxpy",
                 {Param::Floats, Param::Floats, Param::Scalar, Param::Scalar},
                 3},
                {dir + "/libtriad.so",
                 "triad",
                 {Param::Floats, Param::Floats, Param::Floats, Param::Scalar, Param::Scalar},
                 4},
                {dir + "/libtriad.so",
                 "triad_contiguous",
                 {Param::Floats, Param::Floats, Param::Floats, Param::Scalar, Param::Scalar},
                 4},
                // Their buffers' sizes depend on more than one count: bound, never run.
                {dir + "/libreduce_sum.so", "reduce_sum", {}, -1, -1, false},
                {dir + "/libmatmul.so", "matmul", {}, -1, -1, false},
            },
        .releasesLibraries = true,
        .streamsAreObjects = false,
        .refusesLargeLaunches = false,
        .callerMemoryOnDevice = false,
        .maxBlocks = 64,
        .maxBlockX = 8,
    };
    return host;
}

}  // namespace orv::fuzz

// libFuzzer calls this once, before the first input, so the driver is started by then.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orv::fuzz::startDriver(1);
    return 0;
}
