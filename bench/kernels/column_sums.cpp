// The sums of the columns of a rows x cols matrix in two launches. column_stripe_sums: one
// work-item per (stripe, column), summing the column over the stripe's `stripe` rows into
// partial[stripe index][column]; column_totals: one work-item per column, summing its partials
// over the rows / stripe stripes.
//
// column_stripe_sums arguments: 0 const float* A, 1 float* partial, 2 uint32_t rows,
// 3 uint32_t cols, 4 uint32_t stripe (scalars).
// column_totals arguments: 0 const float* partial, 1 float* totals, 2 uint32_t stripes,
// 3 uint32_t cols (scalars).
#include "bench/kernels/real_math.h"
#include "bench/kernels/slice_elements.h"

ORV_HOST_KERNEL(column_stripe_sums, p) {
    const float* a = p.arg<const float>(0);
    float* partial = p.arg<float>(1);
    const uint32_t rows = *p.arg<const uint32_t>(2);
    const uint32_t cols = *p.arg<const uint32_t>(3);
    const uint32_t stripe = *p.arg<const uint32_t>(4);
    bench::forEachElement(p, 5, uint64_t{rows / stripe} * cols, [&](uint64_t e) {
        partial[e] = bench::math::columnStripeSum(a, cols, e / cols * stripe, stripe, e % cols);
    });
}

ORV_HOST_KERNEL(column_totals, p) {
    const float* partial = p.arg<const float>(0);
    float* totals = p.arg<float>(1);
    const uint32_t stripes = *p.arg<const uint32_t>(2);
    const uint32_t cols = *p.arg<const uint32_t>(3);
    bench::forEachElement(p, 4, cols, [&](uint64_t j) {
        totals[j] = bench::math::columnStripeSum(partial, cols, 0, stripes, j);
    });
}
