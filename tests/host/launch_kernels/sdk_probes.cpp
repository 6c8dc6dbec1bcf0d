// Kernels over the kernel SDK's convenience layer.
//
// work_item_indices: arguments 0 uint32_t* out, 1 const uint32_t* shape (3 words). For every
// block of its slice each work-item writes, at (block * blockX + local linear id) * 12, its
// local, group and global id in dimensions 0 to 2, then its local size, group count and
// global size in dimension 0 to 2 packed as (localSize(d) << 16 | groupCount(d)).
//
// three_args: declares 3 bound arguments; writes 1 to the uint32_t at argument 0.
#include <cstdint>

#include "orv/host_kernel.h"

ORV_HOST_KERNEL_ARGS(work_item_indices, 2, k) {
    uint32_t* out = k.arg<uint32_t>(0);
    const uint32_t* shape = k.arg<const uint32_t>(1);
    for (const orv::host::WorkItem it : k.blocks({shape[0], shape[1], shape[2]})) {
        uint32_t* record =
            out +
            (static_cast<uint64_t>(it.block()) * k.geometry().blockX + it.localLinearId()) * 12;
        for (int d = 0; d < 3; ++d) {
            record[d] = it.localId(d);
            record[3 + d] = it.groupId(d);
            record[6 + d] = static_cast<uint32_t>(it.globalId(d));
            record[9 + d] = it.localSize(d) << 16 | it.groupCount(d);
            if (it.globalSize(d) != uint64_t{it.localSize(d)} * it.groupCount(d)) record[9 + d] = 0;
        }
    }
}

ORV_HOST_KERNEL_ARGS(three_args, 3, k) { *k.arg<uint32_t>(0) = 1; }
