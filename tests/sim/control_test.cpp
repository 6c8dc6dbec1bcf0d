// The control interface: every platform function can be made to fail, calls are counted, and
// a reset forgets both.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "nvml.h"
#include "sim_support.h"

namespace {

// No code of the platform's lists, and one every result type can hold: only a plan answers it.
constexpr int injected = 1000;

// The fixture holds one live object of each kind that the calls need, so a call that fails in a
// test does so because of a plan and not because of a bad handle. The plain members serve many
// cases and are released in TearDown. The spare_ ones exist to be destroyed by the cases that test
// destruction.
class Control : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        image_ = read_file(sample_module("saxpy"));
        ASSERT_EQ(cuModuleLoad(&module_, sample_module("saxpy").c_str()), CUDA_SUCCESS);
        ASSERT_EQ(cuModuleGetFunction(&kernel_, module_, "saxpy"), CUDA_SUCCESS);
        ASSERT_EQ(cudaStreamCreate(&stream_), cudaSuccess);
        ASSERT_EQ(cudaStreamCreate(&spare_stream_), cudaSuccess);
        // spare_driver_event_ is made through the runtime but destroyed through the driver's
        // cuEventDestroy, which works because both interfaces share one event handle type.
        for (cudaEvent_t* e : {&event_, &spare_event_, &spare_driver_event_})
            ASSERT_EQ(cudaEventCreate(e), cudaSuccess);
        // An elapsed time can only be read from an event that has been recorded and has completed,
        // so event_ is brought to that state here.
        ASSERT_EQ(cudaEventRecord(event_, stream_), cudaSuccess);
        ASSERT_EQ(cudaEventSynchronize(event_), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&memory_, 256), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&spare_memory_, 256), cudaSuccess);
        // Beginning and ending a capture with nothing between them gives an empty graph, which is
        // enough to instantiate and launch. The stream leaves capture mode before the next round
        // begins.
        for (cudaGraph_t* graph : {&graph_, &spare_graph_}) {
            ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
            ASSERT_EQ(cudaStreamEndCapture(stream_, graph), cudaSuccess);
        }
        // Both executables come from graph_, so the case that destroys spare_graph_ takes away
        // nothing they were made from.
        for (cudaGraphExec_t* exec : {&exec_, &spare_exec_})
            ASSERT_EQ(cudaGraphInstantiate(exec, graph_, 0), cudaSuccess);
        ASSERT_EQ(nvmlInit(), NVML_SUCCESS);
        ASSERT_EQ(nvmlDeviceGetHandleByIndex(0, &monitor_), NVML_SUCCESS);
        // This must stay last: the calls above are counted too, and the tests expect to start from
        // zero. The counting test, for one, expects 0 calls of cudaMalloc although SetUp has just
        // made two.
        orv_sim_reset();
    }
    void TearDown() override {
        // Work queued on the stream may still use the memory and the graph, so it is waited for
        // before anything is released. GoogleTest runs TearDown even when an ASSERT in SetUp
        // stopped it early, in which case some handles are still null.
        cudaDeviceSynchronize();
        cudaStreamDestroy(stream_);
        cudaEventDestroy(event_);
        cudaFree(memory_);
        cudaGraphExecDestroy(exec_);
        cudaGraphDestroy(graph_);
        SimTest::TearDown();
    }

    // One call of every platform function that succeeds with the fixture's objects; the
    // destroying ones use spare objects, which the second, succeeding call consumes.
    std::vector<std::pair<std::string, std::function<int()>>> calls() {
        // These are static because the lambdas run after calls() has returned, and a static needs
        // no capture. In the launch case one is the factor and zero the element count.
        static int zero = 0;
        static float one = 1.0f;
        // Each result is cast to int so that driver, runtime and NVML calls fit one signature;
        // success is 0 in all three. The names are the exported symbols, which is why some carry a
        // suffix such as _v2 that the headers add by macro to the plain name used in the call.
        return {
            {"cuInit", [] { return int(cuInit(0)); }},
            {"cuDeviceGet",
             [] {
                 CUdevice d;
                 return int(cuDeviceGet(&d, 0));
             }},
            {"cuDeviceGetAttribute",
             [] {
                 int v;
                 return int(cuDeviceGetAttribute(
                     &v, CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN, 0));
             }},
            {"cuCtxCreate_v2",
             [] {
                 CUcontext c;
                 return int(cuCtxCreate(&c, 0, 0));
             }},
            {"cuCtxPopCurrent_v2",
             [] {
                 CUcontext c;
                 // A pop needs a context on the stack, so each call pushes its own first. The -1
                 // is neither 0 nor the injected code, so a failed preparation shows up as a
                 // failed expectation.
                 if (cuCtxCreate(&c, 0, 0) != CUDA_SUCCESS) return -1;
                 return int(cuCtxPopCurrent(&c));
             }},
            {"cuModuleLoad",
             [] {
                 CUmodule m;
                 return int(cuModuleLoad(&m, sample_module("saxpy").c_str()));
             }},
            {"cuModuleLoadData",
             [this] {
                 CUmodule m;
                 return int(cuModuleLoadData(&m, image_.data()));
             }},
            {"cuModuleGetFunction",
             [this] {
                 CUfunction f;
                 return int(cuModuleGetFunction(&f, module_, "saxpy"));
             }},
            {"cuFuncGetAttribute",
             [this] {
                 int v;
                 return int(cuFuncGetAttribute(&v, CU_FUNC_ATTRIBUTE_NUM_REGS, kernel_));
             }},
            {"cuLaunchKernel",
             [this] { return int(launch(kernel_, 1, 1, stream_, memory_, memory_, one, zero)); }},
            {"cuEventCreate",
             [] {
                 CUevent e;
                 int r = cuEventCreate(&e, 0);
                 // After a failed creation e was never written, so it may be destroyed only on
                 // success. The same holds for the other cases that create a temporary object.
                 if (r == CUDA_SUCCESS) cuEventDestroy(e);
                 return r;
             }},
            {"cuEventRecord", [this] { return int(cuEventRecord(event_, stream_)); }},
            {"cuEventSynchronize", [this] { return int(cuEventSynchronize(event_)); }},
            {"cuEventDestroy_v2", [this] { return int(cuEventDestroy(spare_driver_event_)); }},
            {"cuGetErrorString",
             [] {
                 const char* s;
                 return int(cuGetErrorString(CUDA_ERROR_INVALID_VALUE, &s));
             }},
            {"cudaGetDeviceCount",
             [] {
                 int n;
                 return int(cudaGetDeviceCount(&n));
             }},
            {"cudaGetDeviceProperties_v2",
             [] {
                 cudaDeviceProp p;
                 return int(cudaGetDeviceProperties(&p, 0));
             }},
            {"cudaSetDevice", [] { return int(cudaSetDevice(0)); }},
            {"cudaRuntimeGetVersion",
             [] {
                 int v;
                 return int(cudaRuntimeGetVersion(&v));
             }},
            {"cudaMalloc",
             [] {
                 void* p = nullptr;
                 // The result is kept before the free, so the free cannot hide it. After a planned
                 // failure p is still null, and cudaFree accepts null.
                 int r = cudaMalloc(&p, 16);
                 cudaFree(p);
                 return r;
             }},
            {"cudaFree", [this] { return int(cudaFree(spare_memory_)); }},
            {"cudaMemcpy",
             [this] {
                 return int(cudaMemcpy(memory_, &zero, sizeof zero, cudaMemcpyHostToDevice));
             }},
            {"cudaMemset", [this] { return int(cudaMemset(memory_, 0, 256)); }},
            {"cudaStreamCreate",
             [] {
                 cudaStream_t s;
                 int r = cudaStreamCreate(&s);
                 if (r == cudaSuccess) cudaStreamDestroy(s);
                 return r;
             }},
            {"cudaStreamDestroy", [this] { return int(cudaStreamDestroy(spare_stream_)); }},
            {"cudaStreamSynchronize", [this] { return int(cudaStreamSynchronize(stream_)); }},
            {"cudaDeviceSynchronize", [] { return int(cudaDeviceSynchronize()); }},
            {"cudaStreamWaitEvent",
             [this] { return int(cudaStreamWaitEvent(stream_, event_, 0)); }},
            {"cudaEventCreate",
             [] {
                 cudaEvent_t e;
                 int r = cudaEventCreate(&e);
                 if (r == cudaSuccess) cudaEventDestroy(e);
                 return r;
             }},
            {"cudaEventCreateWithFlags",
             [] {
                 cudaEvent_t e;
                 int r = cudaEventCreateWithFlags(&e, cudaEventDisableTiming);
                 if (r == cudaSuccess) cudaEventDestroy(e);
                 return r;
             }},
            {"cudaEventRecord", [this] { return int(cudaEventRecord(event_, stream_)); }},
            {"cudaEventSynchronize", [this] { return int(cudaEventSynchronize(event_)); }},
            {"cudaEventElapsedTime",
             [this] {
                 float ms;
                 // The earlier cudaEventRecord case records event_ again, so it may be pending
                 // here; without the wait the elapsed time could answer "not ready".
                 cudaEventSynchronize(event_);
                 return int(cudaEventElapsedTime(&ms, event_, event_));
             }},
            {"cudaEventDestroy", [this] { return int(cudaEventDestroy(spare_event_)); }},
            {"cudaStreamBeginCapture",
             [this] {
                 int r = cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal);
                 cudaGraph_t g;
                 // A begun capture has to be ended, or the stream would stay in capture mode for
                 // the cases that follow. When the begin fails by plan there is nothing to end.
                 if (r == cudaSuccess && cudaStreamEndCapture(stream_, &g) == cudaSuccess)
                     cudaGraphDestroy(g);
                 return r;
             }},
            {"cudaStreamEndCapture",
             [this] {
                 // The result is ignored on purpose of the sequence: the planned failure of the
                 // first end leaves the stream capturing, so on the second call this begin finds a
                 // capture already open, and the end below closes that one.
                 cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal);
                 cudaGraph_t g;
                 int r = cudaStreamEndCapture(stream_, &g);
                 if (r == cudaSuccess) cudaGraphDestroy(g);
                 return r;
             }},
            {"cudaGraphInstantiate",
             [this] {
                 cudaGraphExec_t e;
                 int r = cudaGraphInstantiate(&e, graph_, 0);
                 if (r == cudaSuccess) cudaGraphExecDestroy(e);
                 return r;
             }},
            {"cudaGraphLaunch", [this] { return int(cudaGraphLaunch(exec_, stream_)); }},
            {"cudaGraphExecDestroy", [this] { return int(cudaGraphExecDestroy(spare_exec_)); }},
            {"cudaGraphDestroy", [this] { return int(cudaGraphDestroy(spare_graph_)); }},
            {"nvmlInit_v2", [] { return int(nvmlInit()); }},
            {"nvmlDeviceGetHandleByIndex_v2",
             [] {
                 nvmlDevice_t d;
                 return int(nvmlDeviceGetHandleByIndex(0, &d));
             }},
            {"nvmlDeviceGetUtilizationRates",
             [this] {
                 nvmlUtilization_t u;
                 return int(nvmlDeviceGetUtilizationRates(monitor_, &u));
             }},
            {"nvmlDeviceGetMemoryInfo",
             [this] {
                 nvmlMemory_t m;
                 return int(nvmlDeviceGetMemoryInfo(monitor_, &m));
             }},
        };
    }

    std::vector<char> image_;
    CUmodule module_ = nullptr;
    CUfunction kernel_ = nullptr;
    // The spare handles are no longer valid once the destroying cases have run, so TearDown must
    // not release them again.
    cudaStream_t stream_ = nullptr, spare_stream_ = nullptr;
    cudaEvent_t event_ = nullptr, spare_event_ = nullptr, spare_driver_event_ = nullptr;
    void* memory_ = nullptr;
    void* spare_memory_ = nullptr;
    cudaGraph_t graph_ = nullptr, spare_graph_ = nullptr;
    cudaGraphExec_t exec_ = nullptr, spare_exec_ = nullptr;
    nvmlDevice_t monitor_ = nullptr;
};

// Each case plans one failure and calls twice: the first call must answer the injected code, the
// second must succeed with the same objects. For a destroying call, the second success shows that
// the failed one left the object alive.
TEST_F(Control, EveryPlatformFunctionFailsItsNextCallOnRequest) {
    std::set<std::string> covered;
    for (auto& [name, call] : calls()) {
        SCOPED_TRACE(name);
        covered.insert(name);
        // The count is read rather than taken as 0, because cases also call each other's
        // functions. The cudaMalloc case, for example, calls cudaFree twice before the cudaFree
        // case starts, which then goes from 2 to 4.
        long long before = orv_sim_calls(name.c_str());
        ASSERT_EQ(orv_sim_fail(name.c_str(), 1, 1, injected), 0);
        EXPECT_EQ(call(), injected);
        EXPECT_EQ(call(), 0) << "the plan failed one call only, and the failed call did nothing";
        EXPECT_EQ(orv_sim_calls(name.c_str()), before + 2);
    }
    // Each entry of functions.def expands to its name as a string, so the list follows that file,
    // and a function added there without a case above fails the loop below.
    const char* const listed[] = {
#define ORV_SIM_FUNCTION(library, name) #name,
#include "functions.def"
#undef ORV_SIM_FUNCTION
    };
    for (const char* name : listed) {
        // This function returns text and not a result code, so no failure can be planned for it;
        // the counting test checks that such a plan is refused.
        if (std::string(name) != "cudaGetErrorString") {
            EXPECT_TRUE(covered.count(name)) << name << " has no case here";
        }
    }
}

TEST_F(Control, PlansChooseWhichCallsFail) {
    auto malloc_result = [] {
        void* p = nullptr;
        cudaError_t r = cudaMalloc(&p, 16);
        cudaFree(p);
        return r;
    };
    // The arguments are the first call to fail, how many fail, and the code. With 2 and 2, calls 2
    // and 3 of the five fail, and calls 1, 4 and 5 succeed.
    ASSERT_EQ(orv_sim_fail("cudaMalloc", 2, 2, cudaErrorMemoryAllocation), 0);
    std::vector<cudaError_t> results;
    for (int i = 0; i < 5; ++i) results.push_back(malloc_result());
    EXPECT_EQ(results,
              (std::vector<cudaError_t>{cudaSuccess, cudaErrorMemoryAllocation,
                                        cudaErrorMemoryAllocation, cudaSuccess, cudaSuccess}));
    // A count of 0 sets no end: calls go on failing until the plan is replaced or reset.
    ASSERT_EQ(orv_sim_fail("cudaSetDevice", 1, 0, cudaErrorInvalidDevice), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cudaSetDevice(0), cudaErrorInvalidDevice);
    // A new plan replaces the old one.
    ASSERT_EQ(orv_sim_fail("cudaSetDevice", 2, 1, cudaErrorUnknown), 0);
    // Positions count from the making of the plan, not from the total: three calls came before it,
    // yet this one is its first and the next its second.
    EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaSetDevice(0), cudaErrorUnknown);
    orv_sim_reset();
    // Five calls were made since SetUp, so 0 shows that the count was cleared.
    EXPECT_EQ(orv_sim_calls("cudaSetDevice"), 0);
    EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
}

TEST_F(Control, AFailedCallChangesNothing) {
    nvmlMemory_t before{}, after{};
    ASSERT_EQ(nvmlDeviceGetMemoryInfo(monitor_, &before), NVML_SUCCESS);
    // The pointer starts with a known address that is not null, so a failed allocation that wrote
    // anything to it, even null, would be noticed.
    void* pointer = &before;
    ASSERT_EQ(orv_sim_fail("cudaMalloc", 1, 1, cudaErrorMemoryAllocation), 0);
    EXPECT_EQ(cudaMalloc(&pointer, 1 << 20), cudaErrorMemoryAllocation);
    EXPECT_EQ(pointer, &before);
    ASSERT_EQ(nvmlDeviceGetMemoryInfo(monitor_, &after), NVML_SUCCESS);
    EXPECT_EQ(after.used, before.used);
    // A saxpy over these values would store 1 * 1 + 0 = 1 in y, so a y still at 0 shows that the
    // kernel did not run.
    int count = 1;
    float a = 1.0f;
    float x = 1.0f, y = 0.0f;
    float* px = &x;
    float* py = &y;
    ASSERT_EQ(orv_sim_fail("cuLaunchKernel", 1, 1, CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES), 0);
    EXPECT_EQ(launch(kernel_, 1, 1, stream_, px, py, a, count), CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES);
    // A launch is asynchronous; without this wait y could be read before a wrongly started kernel
    // had written it.
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    EXPECT_EQ(y, 0.0f);
}

TEST_F(Control, CountsEveryCallAndKnowsOnlyPlatformFunctions) {
    for (int i = 0; i < 3; ++i) cudaGetErrorString(cudaSuccess);
    int version = 0;
    cudaRuntimeGetVersion(&version);
    // A call with a bad argument counts as well, which makes the expected total 2.
    cudaRuntimeGetVersion(nullptr);
    EXPECT_EQ(orv_sim_calls("cudaGetErrorString"), 3);
    EXPECT_EQ(orv_sim_calls("cudaRuntimeGetVersion"), 2);
    // A known function that was not called answers 0, while an unknown or null name answers -1, so
    // the two can be told apart.
    EXPECT_EQ(orv_sim_calls("cudaMalloc"), 0);
    EXPECT_EQ(orv_sim_calls("orvCreateBuffer"), -1);
    EXPECT_EQ(orv_sim_calls(nullptr), -1);
    EXPECT_EQ(orv_sim_fail("orvCreateBuffer", 1, 1, 1), -1);
    EXPECT_EQ(orv_sim_fail("cudaGetErrorString", 1, 1, 1), -1);
    // Positions start at 1, so a plan whose first failing call is 0 is refused.
    EXPECT_EQ(orv_sim_fail("cudaMalloc", 0, 1, 1), -1);
}

// A result type holds the values 0 to 1023: a plan with any other code is refused, and the call
// goes on as without it; the ends of the range are planned as given.
TEST_F(Control, APlanCarriesOnlyCodesTheResultTypesHold) {
    // Here planned is what orv_sim_fail should return: 0 when it takes the plan, -1 when it
    // refuses. The codes 1023 and 1024 lie on either side of the limit.
    const struct {
        int code;
        int planned;
    } cases[] = {{12345, -1}, {1024, -1}, {-1, -1}, {0x7fffffff, -1}, {1023, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // One function is taken from each of the driver, the runtime and NVML, since each has a
        // result type of its own.
        for (const char* name : {"cuInit", "cudaSetDevice", "nvmlInit_v2"}) {
            ASSERT_EQ(orv_sim_fail(name, 1, 1, c.code), c.planned) << name;
        }
        // A refused 1024 leaves the calls succeeding with 0, while an accepted 1023 comes back as
        // 1023. For code 0 both outcomes look alike, so only the return value checked above tells
        // them apart.
        const int expected = c.planned == 0 ? c.code : 0;
        // Each function is called once, which uses up its plan of one failure, so nothing carries
        // over into the next case.
        EXPECT_EQ(int(cuInit(0)), expected);
        EXPECT_EQ(int(cudaSetDevice(0)), expected);
        EXPECT_EQ(int(nvmlInit()), expected);
    }
}

}  // namespace
