/* bound_args_probe: for every count d = 0 .. 31, writes orv_host_bound_args_match(params, d)
 * to the int32_t array at argument 0 (32 entries); any further bound arguments are ignored. */
#include "orv/host_kernel.h"

ORV_HOST_C_KERNEL(bound_args_probe, params) {
    int32_t* out = (int32_t*)params[0];
    for (int d = 0; d < ORV_HOST_KERNEL_PARAMETER_COUNT; ++d)
        out[d] = orv_host_bound_args_match(params, d);
}
