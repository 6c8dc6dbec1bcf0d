/*
 * Writing kernels for the host backend (C++).
 *
 * A host kernel is an exported C function of a shared object that takes 32 untyped pointers
 * and returns nothing. A launch of gridX x gridY x gridZ blocks is cut into contiguous slices
 * of linear block numbers, one slice per worker task; each task calls the kernel once per
 * work-item x = 0 .. blockX - 1, every call a fiber of the task's worker thread. One call
 * covers the whole slice [blockBegin, blockEnd): the kernel walks the blocks itself (blockY
 * and blockZ are only reported, they create no work-items). A slice may be empty (begin at or
 * above end); its work-items are still called.
 *
 * For a command with m bound arguments the call receives, by position:
 *   0 .. m-1  the bound arguments in index order: a buffer's data address, or the caller's
 *             pointer to a scalar (so a scalar is read through it)
 *   m         const LaunchGeometry*
 *   m + 1     const WorkItemInfo* of this work-item
 *   m + 2     the task's scratch area, or null when the launch asked for no shared memory:
 *             shared memory rounded up to 64 bytes, then 64 bytes per work-item; 64-byte
 *             aligned, not cleared, and reused by every block of the slice in turn
 *   m + 3     the task's barrier handle, for barrierWait
 *   later     null
 * Positions past 31 are not passed: with m = 29 there is no barrier handle, with m = 30 no
 * scratch pointer either, with m = 31 no work-item record either. The helpers below answer
 * null for a position past 31.
 *
 * barrierWait(handle) returns when every work-item of the task has called it; the work-items
 * switch only there and when a call ends. Since a task runs all blocks of its slice, each
 * work-item must wait equally often, block after block. A kernel must not let an exception
 * escape: it would end the process.
 *
 * Barriers per slice, not per block. A barrier wait costs about as much as a fiber switch per
 * work-item (some 150 ns), so a kernel that waits once per block and tree level spends most of
 * its time waiting. Since one call walks the whole slice, a kernel can often wait per slice
 * instead: each work-item first does its share of the whole slice with no barrier (a
 * contiguous share, so that each cache line is fetched by one work-item), then the work-items
 * combine their results with one round of waits. reduce_sum_slices in
 * examples/kernels/host/reduce_sum.cpp sums a slice that way and writes the slice's sum to the
 * entry of its first block (the slice's other entries 0); reduce_sum, beside it, waits in
 * every block, as a GPU kernel would.
 *
 * Build the library with
 * orv_add_host_kernel (cmake/host_kernel.cmake): it links the shared Boost.Fiber that the
 * backend uses, through which barrierWait waits.
 *
 * Example: data[i] *= factor for i < n (arguments: float* data, float factor, uint32_t n).
 *
 *   ORV_HOST_KERNEL(scale, p) {
 *       constexpr int m = 3;
 *       float* data = p.arg<float>(0);
 *       const float factor = *p.arg<const float>(1);
 *       const uint32_t n = *p.arg<const uint32_t>(2);
 *       const orv::host::LaunchGeometry& g = *p.geometry(m);
 *       const orv::host::WorkItemInfo& w = *p.workItem(m);
 *       for (int32_t block = w.blockBegin; block < w.blockEnd; ++block) {
 *           const uint64_t i = uint64_t(block) * g.blockX + w.threadX;
 *           if (i < n) data[i] *= factor;
 *       }
 *   }
 */
#ifndef ORV_HOST_KERNEL_H
#define ORV_HOST_KERNEL_H

#include <boost/fiber/barrier.hpp>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace orv::host {

struct LaunchGeometry {
    uint32_t gridX;
    uint32_t gridY;
    uint32_t gridZ;
    uint32_t blockX;
    uint32_t blockY;
    uint32_t blockZ;
};

struct WorkItemInfo {
    int32_t blockBegin;  // first linear block number of the task's slice
    int32_t blockEnd;    // one past the last
    int32_t threadX;     // this work-item, 0 .. blockX - 1
    int32_t threadY;     // 0
    int32_t threadZ;     // 0
};

static_assert(sizeof(LaunchGeometry) == 24 && std::is_standard_layout_v<LaunchGeometry>);
static_assert(sizeof(WorkItemInfo) == 20 && std::is_standard_layout_v<WorkItemInfo>);

inline constexpr int kKernelParameters = 32;

#define ORV_HOST_KERNEL_PARAMETERS                                                              \
    void *p0, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6, void *p7, void *p8,   \
        void *p9, void *p10, void *p11, void *p12, void *p13, void *p14, void *p15, void *p16,  \
        void *p17, void *p18, void *p19, void *p20, void *p21, void *p22, void *p23, void *p24, \
        void *p25, void *p26, void *p27, void *p28, void *p29, void *p30, void *p31
#define ORV_HOST_KERNEL_ARGUMENTS                                                                  \
    p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15, p16, p17, p18, p19, p20, \
        p21, p22, p23, p24, p25, p26, p27, p28, p29, p30, p31

using HostKernel = void (*)(ORV_HOST_KERNEL_PARAMETERS);

namespace detail {
inline void* parameterAt(void* const* params, int position) {
    return position >= 0 && position < kKernelParameters ? params[position] : nullptr;
}
}  // namespace detail

// The trailing parameters of a call with `boundArgs` bound arguments, read from the 32
// parameters; null where the position is past 31.
inline const LaunchGeometry* launchGeometry(void* const* params, int boundArgs) {
    return static_cast<const LaunchGeometry*>(detail::parameterAt(params, boundArgs));
}
inline const WorkItemInfo* workItemInfo(void* const* params, int boundArgs) {
    return static_cast<const WorkItemInfo*>(detail::parameterAt(params, boundArgs + 1));
}
inline void* scratchPointer(void* const* params, int boundArgs) {
    return detail::parameterAt(params, boundArgs + 2);
}
inline void* barrierHandle(void* const* params, int boundArgs) {
    return detail::parameterAt(params, boundArgs + 3);
}

// Waits until every work-item of the task has arrived. The handle is the task's
// boost::fibers::barrier; this waits on it through the shared Boost.Fiber library.
inline void barrierWait(void* handle) { static_cast<boost::fibers::barrier*>(handle)->wait(); }

// The 32 parameters of one call, as ORV_HOST_KERNEL hands them to the kernel's body.
struct KernelParams {
    void* values[kKernelParameters];

    template <class T>
    T* arg(int index) const {
        return static_cast<T*>(detail::parameterAt(values, index));
    }
    const LaunchGeometry* geometry(int boundArgs) const {
        return launchGeometry(values, boundArgs);
    }
    const WorkItemInfo* workItem(int boundArgs) const { return workItemInfo(values, boundArgs); }
    void* scratch(int boundArgs) const { return scratchPointer(values, boundArgs); }
    void* barrier(int boundArgs) const { return barrierHandle(values, boundArgs); }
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

#endif  // ORV_HOST_KERNEL_H
