// y = A x and y = A^T x for a 4096 x 4096 matrix (64 MiB), one work-item per element of y in
// blocks of 32: the first walks A by rows, the second by columns.
#include "bench/cases.h"
#include "bench/host_launch.h"
#include "bench/kernels/real_math.h"
#include "bench/real_kernel.h"

namespace bench {

namespace {

constexpr uint32_t kN = 4096;
constexpr uint32_t kBlockX = 32;

enum class Walk { Rows, Columns };

class MatrixVector final : public RealKernel {
public:
    explicit MatrixVector(Walk walk) : walk_(walk), a_(uint64_t{kN} * kN), x_(kN), y_(kN) {
        // With values in [-8, 7], a sum of 4096 products stays within 262144 in magnitude, below
        // 2^24, so it is exact in a float whichever way the matrix is walked.
        fillSmallIntegers(a_, 3);
        fillSmallIntegers(x_, 4);
    }
    std::string name() const override {
        return walk_ == Walk::Rows ? "matrix-vector product 4096 x 4096, by rows"
                                   : "matrix-vector product 4096 x 4096, by columns";
    }
    std::vector<PageArray<float>*> arrays() override { return {&a_, &x_, &y_}; }
    void reset() override { spoil(y_); }

    void runLoops(Loop loop) override {
        // The walk is chosen once, before the loop, as a function pointer.
        const auto dot = walk_ == Walk::Rows ? math::rowDot : math::columnDot;
        // Both walks are split by element of y, so each iteration writes its own element even when
        // it reads a whole column.
        forEachIndex(loop, kN, [&](int64_t i) { y_[i] = dot(a_.data(), x_.data(), kN, i); });
    }

    void prepareOurs(Context& context) override {
        launch_ = std::make_unique<HostLaunch>(context.plugin, context.library("real_kernels"),
                                               kernelName());
        launch_->buffer(0, a_.data(), a_.size());
        launch_->buffer(1, x_.data(), x_.size());
        launch_->buffer(2, y_.data(), y_.size());
        launch_->scalar(3, &n_);
        // 4096 / 32 = 128 blocks of 32 work-items.
        launch_->finalize({kN / kBlockX, 1, 1}, {kBlockX, 1, 1}, 0);
    }
    void runOurs() override { launch_->run(); }

    void preparePocl(OpenClPeer& pocl, const std::vector<cl_mem>& buffers) override {
        kernel_ = pocl.kernel(kernelName());
        // The vector follows the order of arrays(): matrix, input vector, result.
        for (cl_uint i = 0; i < 3; ++i) pocl.arg(kernel_, i, buffers[i]);
        pocl.arg(kernel_, 3, n_);
    }
    void runPocl(OpenClPeer& pocl) override { pocl.run(kernel_, kN, kBlockX); }

private:
    // One name serves both peers, so the plugin's library and the OpenCL program must each have a
    // kernel called this, with the same argument order.
    const char* kernelName() const {
        return walk_ == Walk::Rows ? "matrix_vector_rows" : "matrix_vector_columns";
    }

    Walk walk_;
    PageArray<float> a_, x_, y_;
    // Passed by address to the launch, hence a member and not the constant itself.
    uint32_t n_ = kN;
    std::unique_ptr<HostLaunch> launch_;
    cl_kernel kernel_ = nullptr;
};

}  // namespace

// Takes no argument, like the other factories, so that the case can list them all as function
// pointers of one type.
std::unique_ptr<RealKernel> matrixVectorRows() {
    return std::make_unique<MatrixVector>(Walk::Rows);
}
std::unique_ptr<RealKernel> matrixVectorColumns() {
    return std::make_unique<MatrixVector>(Walk::Columns);
}

}  // namespace bench
