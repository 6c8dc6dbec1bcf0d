// The 5-point stencil iterated on a 1024 x 1024 grid: 20 steps of two launches each, the first
// from grid a into grid b, the second back, one work-item per point in blocks of 256. Our host
// builds one schedule of the 40 commands; PoCL's enqueues the 40 launches, then waits.
#include <algorithm>

#include "bench/cases.h"
#include "bench/host_launch.h"
#include "bench/kernels/real_math.h"
#include "bench/real_kernel.h"

namespace bench {

namespace {

constexpr uint32_t kN = 1024;
constexpr uint32_t kSteps = 20;
constexpr uint32_t kBlockX = 256;

class IteratedStencil final : public RealKernel {
public:
    IteratedStencil() : start_(kN * kN), a_(kN * kN), b_(kN * kN) {
        for (uint32_t i = 0; i < kN * kN; ++i)
            start_[i] = static_cast<float>((i * 2654435761u) >> 24);
    }
    std::string name() const override {
        return "2-D 5-point stencil 1024 x 1024, 20 steps of two launches";
    }
    double wantedSpeedUp() const override { return 5; }
    // The result is grid a, after an even number of launches.
    std::vector<PageArray<float>*> arrays() override { return {&b_, &a_}; }
    void reset() override {
        std::copy(start_.begin(), start_.end(), a_.begin());
        spoil(b_);
    }

    void runLoops(Loop loop) override {
        for (uint32_t step = 0; step < 2 * kSteps; ++step) {
            const float* in = step % 2 ? b_.data() : a_.data();
            float* out = step % 2 ? a_.data() : b_.data();
            forEachIndex(loop, kN, [&](int64_t i) {
                for (uint32_t j = 0; j < kN; ++j)
                    out[i * kN + j] = math::stencilPoint(in, kN, i, j);
            });
        }
    }

    void prepareOurs(Context& context) override {
        launch_ = std::make_unique<HostLaunch>(context.plugin, context.library("real_kernels"),
                                               "stencil_step");
        for (uint32_t step = 0; step < 2 * kSteps; ++step) {
            if (step > 0) launch_->addCommand("stencil_step");
            launch_->buffer(0, step % 2 ? b_.data() : a_.data(), kN * kN);
            launch_->buffer(1, step % 2 ? a_.data() : b_.data(), kN * kN);
            launch_->scalar(2, &n_);
            launch_->finalize({kN * kN / kBlockX, 1, 1}, {kBlockX, 1, 1}, 0);
        }
    }
    void runOurs() override { launch_->run(); }

    void preparePocl(OpenClPeer& pocl, const std::vector<cl_mem>& buffers) override {
        forward_ = pocl.kernel("stencil_step");  // a into b
        back_ = pocl.kernel("stencil_step");     // b into a
        pocl.arg(forward_, 0, buffers[1]);
        pocl.arg(forward_, 1, buffers[0]);
        pocl.arg(back_, 0, buffers[0]);
        pocl.arg(back_, 1, buffers[1]);
        for (cl_kernel k : {forward_, back_}) pocl.arg(k, 2, n_);
    }
    void runPocl(OpenClPeer& pocl) override {
        for (uint32_t step = 0; step < kSteps; ++step) {
            pocl.enqueue(forward_, kN * kN, kBlockX);
            pocl.enqueue(back_, kN * kN, kBlockX);
        }
        pocl.finish();
    }

private:
    PageArray<float> start_, a_, b_;
    uint32_t n_ = kN;
    std::unique_ptr<HostLaunch> launch_;
    cl_kernel forward_ = nullptr, back_ = nullptr;
};

}  // namespace

std::unique_ptr<RealKernel> iteratedStencil() { return std::make_unique<IteratedStencil>(); }

}  // namespace bench
