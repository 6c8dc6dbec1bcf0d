// C = A B for 256 x 256 matrices, one work-item per element of C in blocks of 256 (a row).
#include "bench/cases.h"
#include "bench/host_launch.h"
#include "bench/kernels/real_math.h"
#include "bench/real_kernel.h"

namespace bench {

namespace {

constexpr uint32_t kN = 256;
constexpr uint32_t kBlockX = 256;

class MatrixProduct final : public RealKernel {
public:
    MatrixProduct() : a_(kN * kN), b_(kN * kN), c_(kN * kN) {
        // Each product lies in [-56, 64], so 256 of them add up to at most 16384 in magnitude, far
        // below 2^24: every partial sum is an exact float.
        fillSmallIntegers(a_, 1);
        fillSmallIntegers(b_, 2);
    }
    std::string name() const override { return "matrix product 256 x 256 x 256"; }
    std::vector<PageArray<float>*> arrays() override { return {&a_, &b_, &c_}; }
    void reset() override { spoil(c_); }

    void runLoops(Loop loop) override {
        // Iteration i writes row i of the result and nothing else, so OpenMP threads never meet on
        // an element.
        forEachIndex(loop, kN, [this](int64_t i) {
            for (uint32_t j = 0; j < kN; ++j)
                c_[i * kN + j] = math::productElement(a_.data(), b_.data(), kN, i, j);
        });
    }

    void prepareOurs(Context& context) override {
        launch_ = std::make_unique<HostLaunch>(context.plugin, context.library("real_kernels"),
                                               "matrix_product");
        launch_->buffer(0, a_.data(), a_.size());
        launch_->buffer(1, b_.data(), b_.size());
        launch_->buffer(2, c_.data(), c_.size());
        launch_->scalar(3, &n_);
        // 256 * 256 / 256 = 256 blocks, each covering one row because the block width equals kN.
        launch_->finalize({kN * kN / kBlockX, 1, 1}, {kBlockX, 1, 1}, 0);
    }
    void runOurs() override { launch_->run(); }

    void preparePocl(OpenClPeer& pocl, const std::vector<cl_mem>& buffers) override {
        kernel_ = pocl.kernel("matrix_product");
        // Buffers come in the order of arrays(), which must therefore match the kernel's first
        // three parameters.
        for (cl_uint i = 0; i < 3; ++i) pocl.arg(kernel_, i, buffers[i]);
        pocl.arg(kernel_, 3, n_);
    }
    // The same launch counted in work-items: 65536 in groups of 256.
    void runPocl(OpenClPeer& pocl) override { pocl.run(kernel_, kN * kN, kBlockX); }

private:
    PageArray<float> a_, b_, c_;
    // A member, so that its address outlasts prepareOurs.
    uint32_t n_ = kN;
    std::unique_ptr<HostLaunch> launch_;
    cl_kernel kernel_ = nullptr;
};

}  // namespace

std::unique_ptr<RealKernel> matrixProduct() { return std::make_unique<MatrixProduct>(); }

}  // namespace bench
