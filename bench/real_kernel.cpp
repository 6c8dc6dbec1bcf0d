/*
 * Fills arrays with repeatable inputs or with NaN.
 */
#include "bench/real_kernel.h"

#include <algorithm>
#include <limits>

namespace bench {

void fillSmallIntegers(PageArray<float>& array, uint32_t seed) {
    uint32_t state = seed * 2654435761u + 12345u;
    for (float& value : array) {
        state = state * 1664525u + 1013904223u;
        // The top four bits give 0 to 15; the signed subtraction shifts that to -8 to 7.
        value = static_cast<float>(static_cast<int>(state >> 28) - 8);
    }
}

void spoil(PageArray<float>& array) {
    std::fill(array.begin(), array.end(), std::numeric_limits<float>::quiet_NaN());
}

}  // namespace bench
