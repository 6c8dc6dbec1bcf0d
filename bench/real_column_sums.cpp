// The sums of the columns of a 16384 x 1024 matrix (64 MiB) in two launches of one schedule:
// partial sums over stripes of 128 rows, one work-item per (stripe, column) in blocks of 256,
// then the totals over the 128 stripes, one work-item per column.
#include "bench/cases.h"
#include "bench/host_launch.h"
#include "bench/kernels/real_math.h"
#include "bench/real_kernel.h"

namespace bench {

namespace {

constexpr uint32_t kRows = 16384;
constexpr uint32_t kCols = 1024;
constexpr uint32_t kStripe = 128;
// Divides exactly, 16384 / 128 = 128, so no rows are left over for a shorter last stripe.
constexpr uint32_t kStripes = kRows / kStripe;
constexpr uint32_t kBlockX = 256;

class ColumnSums final : public RealKernel {
public:
    ColumnSums() : a_(uint64_t{kRows} * kCols), partial_(kStripes * kCols), totals_(kCols) {
        fillSmallIntegers(a_, 5);
    }
    std::string name() const override { return "column sums 16384 x 1024, two launches"; }
    std::vector<PageArray<float>*> arrays() override { return {&a_, &partial_, &totals_}; }
    // The matrix is input and keeps its constructor fill. Spoiling the partial sums as well as the
    // totals makes a skipped first step show up as NaN in the result.
    void reset() override {
        spoil(partial_);
        spoil(totals_);
    }

    void runLoops(Loop loop) override {
        // Iteration s owns row s of the partial sums, so threads write disjoint elements: s = 2
        // sums matrix rows 256 to 383 into elements 2048 to 3071.
        forEachIndex(loop, kStripes, [&](int64_t s) {
            for (uint32_t j = 0; j < kCols; ++j)
                partial_[s * kCols + j] =
                    math::columnStripeSum(a_.data(), kCols, s * kStripe, kStripe, j);
        });
        // Must follow the loop above, since each total reads its column's sums from all the
        // stripes. The partial sums are treated as a matrix of kStripes rows, summed from row 0.
        forEachIndex(loop, kCols, [&](int64_t j) {
            totals_[j] = math::columnStripeSum(partial_.data(), kCols, 0, kStripes, j);
        });
    }

    void prepareOurs(Context& context) override {
        launch_ = std::make_unique<HostLaunch>(context.plugin, context.library("real_kernels"),
                                               "column_stripe_sums");
        launch_->buffer(0, a_.data(), a_.size());
        launch_->buffer(1, partial_.data(), partial_.size());
        launch_->scalar(2, &rows_);
        launch_->scalar(3, &cols_);
        launch_->scalar(4, &stripe_);
        // The grid counts blocks, not work-items: 128 * 1024 / 256 = 512.
        launch_->finalize({kStripes * kCols / kBlockX, 1, 1}, {kBlockX, 1, 1}, 0);
        // Argument indices start again at 0 for the second command, whose input is the first
        // command's output.
        launch_->addCommand("column_totals");
        launch_->buffer(0, partial_.data(), partial_.size());
        launch_->buffer(1, totals_.data(), totals_.size());
        launch_->scalar(2, &stripes_);
        launch_->scalar(3, &cols_);
        launch_->finalize({kCols / kBlockX, 1, 1}, {kBlockX, 1, 1}, 0);
    }
    void runOurs() override { launch_->run(); }

    void preparePocl(OpenClPeer& pocl, const std::vector<cl_mem>& buffers) override {
        stripesKernel_ = pocl.kernel("column_stripe_sums");
        totalsKernel_ = pocl.kernel("column_totals");
        pocl.arg(stripesKernel_, 0, buffers[0]);
        pocl.arg(stripesKernel_, 1, buffers[1]);
        pocl.arg(stripesKernel_, 2, rows_);
        pocl.arg(stripesKernel_, 3, cols_);
        pocl.arg(stripesKernel_, 4, stripe_);
        pocl.arg(totalsKernel_, 0, buffers[1]);
        pocl.arg(totalsKernel_, 1, buffers[2]);
        pocl.arg(totalsKernel_, 2, stripes_);
        pocl.arg(totalsKernel_, 3, cols_);
    }
    void runPocl(OpenClPeer& pocl) override {
        // OpenCL's global size counts work-items, so this is 131072 where finalize above takes 512
        // blocks.
        pocl.enqueue(stripesKernel_, kStripes * kCols, kBlockX);
        // The queue is in order, so the totals start after the partial sums are complete and one
        // finish covers both launches.
        pocl.enqueue(totalsKernel_, kCols, kBlockX);
        pocl.finish();
    }

private:
    PageArray<float> a_, partial_, totals_;
    // As members, the scalars have addresses that last beyond prepareOurs. Declared before
    // launch_, they and the arrays are destroyed after it.
    uint32_t rows_ = kRows, cols_ = kCols, stripe_ = kStripe, stripes_ = kStripes;
    std::unique_ptr<HostLaunch> launch_;
    cl_kernel stripesKernel_ = nullptr, totalsKernel_ = nullptr;
};

}  // namespace

std::unique_ptr<RealKernel> columnSums() { return std::make_unique<ColumnSums>(); }

}  // namespace bench
