#pragma once

namespace orv::sim {

enum class Library { driver, runtime, both };

// Results of the shared core: name, number, the interface that has the code, message. The
// driver's and the runtime's numbers coincide for every code the simulator answers, so one
// list serves both libraries; each library checks the correspondence at compile time.
#define ORV_SIM_STATUS_LIST(X)                                                                \
    X(Success, 0, both, "no error")                                                           \
    X(InvalidValue, 1, both, "an argument is out of range or missing")                        \
    X(OutOfMemory, 2, both, "out of memory")                                                  \
    X(NotInitialized, 3, both, "the platform is not initialized")                             \
    X(InvalidMemcpyDirection, 21, runtime, "the copy direction is not a copy kind")           \
    X(NoDevice, 100, both, "no CUDA-capable device was found")                                \
    X(InvalidDevice, 101, both, "the device ordinal names no device")                         \
    X(InvalidImage, 200, driver, "the module image is not a loadable module")                 \
    X(InvalidContext, 201, driver, "the calling thread has no current context")               \
    X(NoBinaryForGpu, 209, driver, "the module has no code for this device")                  \
    X(FileNotFound, 301, driver, "the module file cannot be read")                            \
    X(InvalidHandle, 400, both, "the handle names no live object of its kind")                \
    X(IllegalState, 401, both, "the object is not in a state that allows this")               \
    X(NotFound, 500, driver, "the module has no kernel of that name")                         \
    X(NotReady, 600, both, "the work has not completed yet")                                  \
    X(LaunchOutOfResources, 701, driver, "the kernel cannot run that many threads")           \
    X(NotSupported, 801, both, "the operation is not supported")                              \
    X(CaptureUnsupported, 900, both, "not allowed while a stream captures")                   \
    X(CaptureInvalidated, 901, both, "the capture was invalidated by an earlier error")       \
    X(CaptureIsolation, 905, both, "the dependency would cross the capture's boundary")       \
    X(CaptureImplicit, 906, both, "the null stream would depend on a capturing stream")       \
    X(CapturedEvent, 907, both, "the event was last recorded in a capture")                   \
    X(CaptureWrongThread, 908, both, "the capture must be ended by the thread that began it") \
    X(Unknown, 999, both, "unknown error")

#define ORV_SIM_STATUS_ENUMERATOR(name, value, library, text) name = value,
enum class Status : int { ORV_SIM_STATUS_LIST(ORV_SIM_STATUS_ENUMERATOR) };
#undef ORV_SIM_STATUS_ENUMERATOR

// The result codes a planned failure may carry. Each result type of the platform (CUresult,
// cudaError_t, nvmlReturn_t) is an enumeration without a fixed underlying type whose
// enumerators lie from 0 to 999 (the real runtime's reach 10000), so all three hold exactly the
// values 0 to 1023, the smallest bit-field that holds their enumerators: a call answering any
// other value is undefined in its caller. Codes no enumerator names (a newer platform's) stay
// possible.
inline constexpr int max_result_code = 1023;

// The message for a result code of one interface, nullptr for a code that interface lacks.
const char* status_text(int code, Library library);

}  // namespace orv::sim
