/*
 * The CUDA runtime interface as the GPU backend uses it: the functions, types and constants it
 * calls, with their CUDA 12 signatures. Against a real toolkit the toolkit's own header is
 * used instead; this one is the declaration set the simulated platform implements.
 */
#ifndef ORV_PLATFORM_CUDA_RUNTIME_API_H
#define ORV_PLATFORM_CUDA_RUNTIME_API_H

#include <stddef.h>

#ifdef __cplusplus
/* C has no default arguments, so the macro writes one for C++ callers and nothing for C ones,
   which must pass each argument. It is undefined at the end of the header so that it does not
   reach the including file. */
#define ORV_CUDART_DEFAULT(value) = value
extern "C" {
#else
#define ORV_CUDART_DEFAULT(value)
#endif

/* The runtime version these declarations follow (12.8), encoded 1000 * major + 10 * minor. */
#define CUDART_VERSION 12080

/* The handles point to structures that are only declared, so callers can pass them on but not look
   inside. The stream and event tags are the ones cuda.h uses, so such a handle passes between the
   two interfaces without a cast. */
typedef struct CUstream_st* cudaStream_t;
typedef struct CUevent_st* cudaEvent_t;
typedef struct CUgraph_st* cudaGraph_t;
typedef struct CUgraphExec_st* cudaGraphExec_t;

/* A value that also appears in cuda.h's CUresult has the same meaning there: 400 is an invalid
   handle and 600 is not ready in both. Keep the two lists in step when adding a code. */
enum cudaError {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorIllegalState = 401,
    cudaErrorNotReady = 600,
    cudaErrorNotSupported = 801,
    cudaErrorStreamCaptureUnsupported = 900,
    cudaErrorStreamCaptureInvalidated = 901,
    cudaErrorStreamCaptureIsolation = 905,
    cudaErrorStreamCaptureImplicit = 906,
    cudaErrorCapturedEvent = 907,
    cudaErrorStreamCaptureWrongThread = 908,
    cudaErrorUnknown = 999
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4
};

/* The numbers equal those of CaptureMode in the simulator's capture.h (global 0, per_thread 1,
   relaxed 2), so a change here needs the same change there. */
enum cudaStreamCaptureMode {
    cudaStreamCaptureModeGlobal = 0,
    cudaStreamCaptureModeThreadLocal = 1,
    cudaStreamCaptureModeRelaxed = 2
};

/* Bits to be combined with |, equal to the CU_EVENT_* flags of cuda.h: blocking and without timing
   is 0x01 | 0x02 = 0x03. */
#define cudaEventDefault 0x00
#define cudaEventBlockingSync 0x01
#define cudaEventDisableTiming 0x02

/* Raw bytes, not a terminated string. Plain char may be signed, so convert each byte to unsigned
   char before printing it in hexadecimal. */
typedef struct CUuuid_st {
    char bytes[16];
} cudaUUID_t;

/* The device record in the CUDA 12 layout and at its full size: the runtime writes the whole
   record, so a shorter one would let it write past the caller's. The fields after
   sharedMemPerBlockOptin, which the simulated platform leaves zero, are one reserved area. */
struct cudaDeviceProp {
    char name[256];
    cudaUUID_t uuid;
    char luid[8];
    unsigned int luidDeviceNodeMask;
    /* With 8-byte size_t, the mask before this field ends at offset 284 and four bytes of padding
       put this one at 288. The runtime writes by offset, so the order and type of the fields must
       stay as they are. */
    size_t totalGlobalMem;
    size_t sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    size_t memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    /* In kilohertz, as is memoryClockRate: the simulator's default of 1500000 is 1.5 GHz. */
    int clockRate;
    size_t totalConstMem;
    int major;
    int minor;
    size_t textureAlignment;
    size_t texturePitchAlignment;
    int deviceOverlap;
    int multiProcessorCount;
    int kernelExecTimeoutEnabled;
    int integrated;
    int canMapHostMemory;
    int computeMode;
    int maxTexture1D;
    int maxTexture1DMipmap;
    int maxTexture1DLinear;
    int maxTexture2D[2];
    int maxTexture2DMipmap[2];
    int maxTexture2DLinear[3];
    int maxTexture2DGather[2];
    int maxTexture3D[3];
    int maxTexture3DAlt[3];
    int maxTextureCubemap;
    int maxTexture1DLayered[2];
    int maxTexture2DLayered[3];
    int maxTextureCubemapLayered[2];
    int maxSurface1D;
    int maxSurface2D[2];
    int maxSurface3D[3];
    int maxSurface1DLayered[2];
    int maxSurface2DLayered[3];
    int maxSurfaceCubemap;
    int maxSurfaceCubemapLayered[2];
    size_t surfaceAlignment;
    int concurrentKernels;
    int ECCEnabled;
    int pciBusID;
    int pciDeviceID;
    int pciDomainID;
    int tccDriver;
    int asyncEngineCount;
    int unifiedAddressing;
    int memoryClockRate;
    int memoryBusWidth;
    int l2CacheSize;
    int persistingL2CacheMaxSize;
    int maxThreadsPerMultiProcessor;
    int streamPrioritiesSupported;
    int globalL1CacheSupported;
    int localL1CacheSupported;
    size_t sharedMemPerMultiprocessor;
    int regsPerMultiprocessor;
    int managedMemory;
    int isMultiGpuBoard;
    int multiGpuBoardGroupID;
    int hostNativeAtomicSupported;
    int singleToDoublePrecisionPerfRatio;
    int pageableMemoryAccess;
    int concurrentManagedAccess;
    int computePreemptionSupported;
    int canUseHostPointerForRegisteredMem;
    int cooperativeLaunch;
    int cooperativeMultiDeviceLaunch;
    size_t sharedMemPerBlockOptin;
    /* The field before ends at offset 704, and 82 * 4 = 328 bytes more make 1032. A field given a
       name out of this area must take its bytes from the array. */
    int reserved[82];
};
typedef struct cudaDeviceProp cudaDeviceProp;

#ifdef __cplusplus
/* Only the total size is checked: two int fields that changed places would still pass, so their
   order has to be kept by hand. */
static_assert(sizeof(struct cudaDeviceProp) == 1032, "the CUDA 12 record is 1032 bytes");
#else
_Static_assert(sizeof(struct cudaDeviceProp) == 1032, "the CUDA 12 record is 1032 bytes");
#endif

cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDeviceProperties_v2(struct cudaDeviceProp* prop, int device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaRuntimeGetVersion(int* runtimeVersion);

cudaError_t cudaMalloc(void** devPtr, size_t size);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind);
cudaError_t cudaMemset(void* devPtr, int value, size_t count);

cudaError_t cudaStreamCreate(cudaStream_t* pStream);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaDeviceSynchronize(void);
/* An event handle carries the ordering between streams: one stream records it, and another waits
   for it here without blocking the calling thread. */
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event,
                                unsigned int flags ORV_CUDART_DEFAULT(0));

cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
/* Leaving out the stream in C++ records on the null stream, which can invalidate captures running
   on its device. */
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream ORV_CUDART_DEFAULT(0));
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);

/* Between these two calls, kernel launches on the stream are collected instead of run. The
   resulting graph must be instantiated before it can be launched, and the graph and its executable
   form are destroyed by separate calls. */
cudaError_t cudaStreamBeginCapture(cudaStream_t stream, enum cudaStreamCaptureMode mode);
cudaError_t cudaStreamEndCapture(cudaStream_t stream, cudaGraph_t* pGraph);
cudaError_t cudaGraphInstantiate(cudaGraphExec_t* pGraphExec, cudaGraph_t graph,
                                 unsigned long long flags ORV_CUDART_DEFAULT(0));
cudaError_t cudaGraphLaunch(cudaGraphExec_t graphExec, cudaStream_t stream);
cudaError_t cudaGraphExecDestroy(cudaGraphExec_t graphExec);
cudaError_t cudaGraphDestroy(cudaGraph_t graph);

const char* cudaGetErrorString(cudaError_t error);

/* The unversioned name resolves to the current entry point, as the platform's header does. */
#define cudaGetDeviceProperties cudaGetDeviceProperties_v2

#ifdef __cplusplus
}
#endif

#undef ORV_CUDART_DEFAULT

#endif
