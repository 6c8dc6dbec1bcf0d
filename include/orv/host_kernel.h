/*
 * Writing kernels for the host backend. The records, the parameter positions and the barrier
 * wait compile as C11 and as C++; the convenience layer (ORV_HOST_KERNEL_ARGS, work-item
 * indices, the block loop) is C++17.
 *
 * A host kernel is an exported C function of a shared object that takes 32 untyped pointers
 * and returns nothing. A launch of gridX x gridY x gridZ blocks is cut into contiguous slices
 * of linear block numbers, one slice per worker task; each task calls the kernel once per
 * work-item x = 0 .. blockX - 1, on fibers of the task's worker thread (calls that do not
 * wait run back to back on one, so a kernel keeps no state in fiber-local storage). One call
 * covers the whole slice [blockBegin, blockEnd): the kernel walks the blocks itself (blockY
 * and blockZ are only reported, they create no work-items). A slice may be empty (begin at or
 * above end); its work-items are still called.
 *
 * For a command with m bound arguments the call receives, by position:
 *   0 .. m-1  the bound arguments in index order: a buffer's data address, or the caller's
 *             pointer to a scalar (so a scalar is read through it, at every launch: the
 *             caller's variable must live, unchanged or changed on purpose, until the last
 *             run of the command)
 *   m         const orv_host_launch_geometry*
 *   m + 1     const orv_host_work_item* of this work-item
 *   m + 2     the task's scratch area, or null when the launch asked for no shared memory:
 *             shared memory rounded up to 64 bytes, then 64 bytes per work-item; 64-byte
 *             aligned, not cleared, and reused by every block of the slice in turn
 *   m + 3     the task's barrier handle, for the barrier wait
 *   later     null
 * Positions past 31 are not passed: with m = 29 there is no barrier handle, with m = 30 no
 * scratch pointer either, with m = 31 no work-item record either. The position helpers answer
 * null for a position past 31.
 *
 * The barrier wait returns when every work-item of the task has called it; the work-items
 * switch only there and when a call ends. Since a task runs all blocks of its slice, each
 * work-item must wait equally often, block after block: when some have ended while others
 * wait, the backend logs it, lets the waits through and fails the run with ORV_InvalidCommand.
 * A kernel must not let an exception escape: it would end the process.
 *
 * Build the library with orv_add_host_kernel (cmake/host_kernel.cmake) or with pkg-config's
 * orv-host-kernel: both link the shared Boost.Fiber that the backend uses, through which the
 * barrier wait goes, and the small static library that gives C kernels orv_host_barrier_wait.
 * docs/host_kernels.md shows kernels in both languages.
 */
#ifndef ORV_HOST_KERNEL_H
#define ORV_HOST_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The launch, shared by every call of the launch: the command's grid and block size. */
typedef struct orv_host_launch_geometry {
    uint32_t gridX;
    uint32_t gridY;
    uint32_t gridZ;
    uint32_t blockX;
    uint32_t blockY;
    uint32_t blockZ;
} orv_host_launch_geometry;

/* One work-item of one task. */
typedef struct orv_host_work_item {
    int32_t blockBegin; /* first linear block number of the task's slice */
    int32_t blockEnd;   /* one past the last */
    int32_t threadX;    /* this work-item, 0 .. blockX - 1 */
    int32_t threadY;    /* 0 */
    int32_t threadZ;    /* 0 */
} orv_host_work_item;

#define ORV_HOST_KERNEL_PARAMETER_COUNT 32

#define ORV_HOST_KERNEL_PARAMETERS                                                              \
    void *p0, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6, void *p7, void *p8,   \
        void *p9, void *p10, void *p11, void *p12, void *p13, void *p14, void *p15, void *p16,  \
        void *p17, void *p18, void *p19, void *p20, void *p21, void *p22, void *p23, void *p24, \
        void *p25, void *p26, void *p27, void *p28, void *p29, void *p30, void *p31
#define ORV_HOST_KERNEL_ARGUMENTS                                                                  \
    p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15, p16, p17, p18, p19, p20, \
        p21, p22, p23, p24, p25, p26, p27, p28, p29, p30, p31

/* Parameter `position` of the 32, or null past 31. */
static inline void* orv_host_parameter(void* const* params, int position) {
    return position >= 0 && position < ORV_HOST_KERNEL_PARAMETER_COUNT ? params[position] : NULL;
}

/* The trailing parameters of a call with `boundArgs` bound arguments. */
static inline const orv_host_launch_geometry* orv_host_geometry(void* const* params,
                                                                int boundArgs) {
    return (const orv_host_launch_geometry*)orv_host_parameter(params, boundArgs);
}
static inline const orv_host_work_item* orv_host_work_item_of(void* const* params, int boundArgs) {
    return (const orv_host_work_item*)orv_host_parameter(params, boundArgs + 1);
}
static inline void* orv_host_scratch(void* const* params, int boundArgs) {
    return orv_host_parameter(params, boundArgs + 2);
}
static inline void* orv_host_barrier(void* const* params, int boundArgs) {
    return orv_host_parameter(params, boundArgs + 3);
}

/*
 * 1 when the trailing parameters stand where `boundArgs` bound arguments put them: the
 * geometry, the work-item record and the barrier handle are there and every later position is
 * null. For a command that bound at most 27 arguments it holds for that count and for no other
 * count up to 28, since the geometry, the barrier handle or a null then stands in another place.
 */
static inline int orv_host_bound_args_match(void* const* params, int boundArgs) {
    if (boundArgs < 0 || boundArgs >= ORV_HOST_KERNEL_PARAMETER_COUNT) return 0;
    if (params[boundArgs] == NULL) return 0;
    if (boundArgs + 1 < ORV_HOST_KERNEL_PARAMETER_COUNT && params[boundArgs + 1] == NULL) return 0;
    if (boundArgs + 3 < ORV_HOST_KERNEL_PARAMETER_COUNT && params[boundArgs + 3] == NULL) return 0;
    for (int k = boundArgs + 4; k < ORV_HOST_KERNEL_PARAMETER_COUNT; ++k)
        if (params[k] != NULL) return 0;
    return 1;
}

/* Waits until every work-item of the task has arrived. Defined in the orv_host_kernel static
 * library (it waits on the task's Boost.Fiber barrier, which C cannot name). */
void orv_host_barrier_wait(void* handle);

/* Defines the kernel `name`, usable from C and C++: an exported function taking 32 void*,
 * whose body follows the macro and sees them as `void* const* params`. */
#define ORV_HOST_C_KERNEL(name, params)                                                         \
    static void name##_body(void* const* params);                                               \
    ORV_HOST_KERNEL_LINKAGE __attribute__((visibility("default"))) void name(                   \
        ORV_HOST_KERNEL_PARAMETERS) {                                                           \
        void* const orv_params_[ORV_HOST_KERNEL_PARAMETER_COUNT] = {ORV_HOST_KERNEL_ARGUMENTS}; \
        name##_body(orv_params_);                                                               \
    }                                                                                           \
    static void name##_body(void* const* params)

#ifdef __cplusplus
}
#define ORV_HOST_KERNEL_LINKAGE extern "C"
#else
#define ORV_HOST_KERNEL_LINKAGE
#endif

#ifdef __cplusplus

#include <boost/fiber/barrier.hpp>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace orv::host {

using LaunchGeometry = ::orv_host_launch_geometry;
using WorkItemInfo = ::orv_host_work_item;

static_assert(sizeof(LaunchGeometry) == 24 && std::is_standard_layout_v<LaunchGeometry>);
static_assert(sizeof(WorkItemInfo) == 20 && std::is_standard_layout_v<WorkItemInfo>);

inline constexpr int kKernelParameters = ORV_HOST_KERNEL_PARAMETER_COUNT;

using HostKernel = void (*)(ORV_HOST_KERNEL_PARAMETERS);

inline const LaunchGeometry* launchGeometry(void* const* params, int boundArgs) {
    return orv_host_geometry(params, boundArgs);
}
inline const WorkItemInfo* workItemInfo(void* const* params, int boundArgs) {
    return orv_host_work_item_of(params, boundArgs);
}
inline void* scratchPointer(void* const* params, int boundArgs) {
    return orv_host_scratch(params, boundArgs);
}
inline void* barrierHandle(void* const* params, int boundArgs) {
    return orv_host_barrier(params, boundArgs);
}

// Waits until every work-item of the task has arrived. The handle is the task's
// boost::fibers::barrier; this waits on it through the shared Boost.Fiber library.
inline void barrierWait(void* handle) { static_cast<boost::fibers::barrier*>(handle)->wait(); }

// The 32 parameters of one call, as ORV_HOST_KERNEL hands them to the kernel's body.
struct KernelParams {
    void* values[kKernelParameters];

    template <class T>
    T* arg(int index) const {
        return static_cast<T*>(orv_host_parameter(values, index));
    }
    const LaunchGeometry* geometry(int boundArgs) const {
        return launchGeometry(values, boundArgs);
    }
    const WorkItemInfo* workItem(int boundArgs) const { return workItemInfo(values, boundArgs); }
    void* scratch(int boundArgs) const { return scratchPointer(values, boundArgs); }
    void* barrier(int boundArgs) const { return barrierHandle(values, boundArgs); }
};

// The shape a kernel gives its block: blockX work-items flattened along x, x fastest, as
// (x, y, z) = (i % x, i / x % y, i / (x * y)). One-dimensional by default.
struct LocalShape {
    uint32_t x = 1;
    uint32_t y = 1;
    uint32_t z = 1;
    uint32_t count() const { return x * y * z; }
};

// One work-item in one block, in the terms of a data-parallel kernel language: dimension 0, 1
// or 2. Group (block) coordinates come from the linear block number over gridX x gridY x gridZ;
// global = group * local size + local.
class WorkItem {
public:
    WorkItem(const LaunchGeometry& g, LocalShape shape, uint32_t local, int64_t block)
        : grid_{g.gridX, g.gridY, g.gridZ},
          size_{shape.x, shape.y, shape.z},
          local_{local % shape.x, local / shape.x % shape.y, local / (shape.x * shape.y)},
          group_{static_cast<uint32_t>(block % g.gridX),
                 static_cast<uint32_t>(block / g.gridX % g.gridY),
                 static_cast<uint32_t>(block / (int64_t{g.gridX} * g.gridY))},
          block_(block) {}

    uint32_t localId(int d) const { return local_[d]; }
    uint32_t groupId(int d) const { return group_[d]; }
    uint64_t globalId(int d) const { return uint64_t{group_[d]} * size_[d] + local_[d]; }
    uint32_t localSize(int d) const { return size_[d]; }
    uint32_t groupCount(int d) const { return grid_[d]; }
    uint64_t globalSize(int d) const { return uint64_t{grid_[d]} * size_[d]; }
    // The flattened index of this work-item in its block, and the block's linear number.
    uint32_t localLinearId() const {
        return local_[0] + size_[0] * (local_[1] + size_[1] * local_[2]);
    }
    int64_t block() const { return block_; }

private:
    uint32_t grid_[3];
    uint32_t size_[3];
    uint32_t local_[3];
    uint32_t group_[3];
    int64_t block_;
};

// The blocks of the task's slice, each as this work-item in that block: for (WorkItem it :
// k.blocks(shape)). An empty slice (begin at or above end) gives no block.
class Blocks {
public:
    class iterator {
    public:
        iterator(const Blocks* blocks, int64_t block) : blocks_(blocks), block_(block) {}
        WorkItem operator*() const {
            return WorkItem(blocks_->geometry_, blocks_->shape_, blocks_->local_, block_);
        }
        iterator& operator++() {
            ++block_;
            return *this;
        }
        bool operator!=(const iterator& other) const { return block_ != other.block_; }

    private:
        const Blocks* blocks_;
        int64_t block_;
    };

    Blocks(const LaunchGeometry& g, const WorkItemInfo& w, LocalShape shape)
        : geometry_(g),
          shape_(shape),
          local_(static_cast<uint32_t>(w.threadX)),
          begin_(w.blockBegin),
          end_(w.blockEnd > w.blockBegin ? w.blockEnd : w.blockBegin) {}
    iterator begin() const { return iterator(this, begin_); }
    iterator end() const { return iterator(this, end_); }

private:
    LaunchGeometry geometry_;
    LocalShape shape_;
    uint32_t local_;
    int64_t begin_;
    int64_t end_;
};

namespace detail {
[[noreturn]] inline void kernelMisuse(const char* kernel, const char* what) {
    std::fprintf(stderr, "host kernel %s: %s\n", kernel, what);
    std::abort();
}
}  // namespace detail

// One call of a kernel that declared its bound-argument count: the arguments by index, the
// trailing records without a count at each use, the block loop and the barrier.
template <int BoundArgs>
class Kernel {
    static_assert(BoundArgs >= 0 && BoundArgs <= 28,
                  "a kernel with more than 28 bound arguments gets no barrier handle");

public:
    explicit Kernel(void* const* params) : params_(params) {}

    template <class T>
    T* arg(int index) const {
        return static_cast<T*>(index >= 0 && index < BoundArgs ? params_[index] : nullptr);
    }
    // A scalar argument, read through the caller's pointer.
    template <class T>
    T scalar(int index) const {
        return *arg<const T>(index);
    }
    const LaunchGeometry& geometry() const { return *launchGeometry(params_, BoundArgs); }
    const WorkItemInfo& workItem() const { return *workItemInfo(params_, BoundArgs); }
    template <class T = void>
    T* scratch() const {
        return static_cast<T*>(scratchPointer(params_, BoundArgs));
    }
    void barrier() const { barrierWait(barrierHandle(params_, BoundArgs)); }

    // The slice's blocks, with this work-item's indices in each; the local shape's count must
    // be blockX (checked in debug builds).
    Blocks blocks(LocalShape shape) const {
#ifndef NDEBUG
        if (shape.count() != geometry().blockX)
            detail::kernelMisuse(name_, "the local shape does not hold blockX work-items");
#endif
        return Blocks(geometry(), workItem(), shape);
    }
    Blocks blocks() const { return Blocks(geometry(), workItem(), {geometry().blockX, 1, 1}); }

    // Used by ORV_HOST_KERNEL_ARGS in debug builds.
    void check(const char* name) {
        name_ = name;
        if (!orv_host_bound_args_match(params_, BoundArgs))
            detail::kernelMisuse(name,
                                 "the command bound another number of arguments than "
                                 "the kernel declares");
    }

private:
    void* const* params_;
    const char* name_ = "";
};

}  // namespace orv::host

// Defines the kernel `name`: an exported C function taking 32 void*, whose body follows the
// macro and sees the parameters as `const orv::host::KernelParams& params`.
#define ORV_HOST_KERNEL(name, params)                                                         \
    static void name##_body(const ::orv::host::KernelParams& params);                         \
    extern "C" __attribute__((visibility("default"))) void name(ORV_HOST_KERNEL_PARAMETERS) { \
        const ::orv::host::KernelParams orv_params_{{ORV_HOST_KERNEL_ARGUMENTS}};             \
        name##_body(orv_params_);                                                             \
    }                                                                                         \
    static void name##_body(const ::orv::host::KernelParams& params)

#ifdef NDEBUG
#define ORV_HOST_KERNEL_CHECK(kernel, name) ((void)0)
#else
#define ORV_HOST_KERNEL_CHECK(kernel, name) kernel.check(#name)
#endif

// Defines the kernel `name` with `boundArgs` bound arguments, declared once: the body sees
// `orv::host::Kernel<boundArgs>& kernel`. In builds without NDEBUG a call whose trailing
// parameters do not stand where that count puts them (the command bound another number of
// arguments) ends the process with a message naming the kernel.
#define ORV_HOST_KERNEL_ARGS(name, boundArgs, kernel)                                          \
    static void name##_body(::orv::host::Kernel<boundArgs>& kernel);                           \
    extern "C" __attribute__((visibility("default"))) void name(ORV_HOST_KERNEL_PARAMETERS) {  \
        void* const orv_params_[::orv::host::kKernelParameters] = {ORV_HOST_KERNEL_ARGUMENTS}; \
        ::orv::host::Kernel<boundArgs> orv_kernel_(orv_params_);                               \
        ORV_HOST_KERNEL_CHECK(orv_kernel_, name);                                              \
        name##_body(orv_kernel_);                                                              \
    }                                                                                          \
    static void name##_body(::orv::host::Kernel<boundArgs>& kernel)

#endif /* __cplusplus */

#endif /* ORV_HOST_KERNEL_H */
