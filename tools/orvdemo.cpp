// orvdemo: drives the host plugin as a host runtime would. Runs saxpy, a block reduction and a
// tiled matrix product on real sizes, checks each result against a CPU reference and prints
// what ran, whether it verified and the time the timed schedule reports.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "orv/orv.h"
#include "tools/demo_support.h"
#include "tools/plugin.h"

namespace {

// One kernel launch through the plugin: buffers over the caller's memory, a timed schedule
// of one command, run once. Scalars are bound by pointer and must outlive the run.
class Launch {
public:
    // The kernel `kernelName` of lib<libraryName>.so, by default the library of its own name.
    Launch(const Plugin& plugin, const std::string& kernelDir, const char* kernelName,
           const char* libraryName = nullptr)
        : p_(plugin) {
        std::string path = kernelDir + "/lib" + (libraryName ? libraryName : kernelName) + ".so";
        library_ = p_.orvCreateLibraryFromFile(0, path.c_str());
        check(library_, "loading " + path);
        kernel_ = p_.orvGetKernel(library_, kernelName);
        check(kernel_, "orvGetKernel");
        schedule_ = p_.orvCreateSchedule(0, ORV_SETTINGS_TIMED);
        check(schedule_, "orvCreateSchedule");
        command_ = p_.orvCreateCommand(schedule_, kernel_, 0);
        check(command_, "orvCreateCommand");
    }
    ~Launch() {
        for (int32_t buffer : buffers_) p_.orvReleaseBuffer(buffer);
        p_.orvReleaseSchedule(schedule_);
        p_.orvReleaseKernel(kernel_);
        p_.orvReleaseLibrary(library_);
    }

    void buffer(int32_t index, std::vector<float>& data) {
        orv_shape shape{ORV_DataType_F32, 1, {data.size()}, {}};
        int32_t buffer = p_.orvCreateBuffer(0, data.data(), ORV_BUFFER_CALLER_MEMORY, shape);
        check(buffer, "orvCreateBuffer");
        buffers_.push_back(buffer);
        check(p_.orvSetCommandArgument(command_, index, buffer, 0, 0), "orvSetCommandArgument");
    }
    void scalar(int32_t index, const void* value) {
        check(p_.orvSetCommandScalar(command_, index, value, 0, 0), "orvSetCommandScalar");
    }

    // Runs the launch and gives the elapsed time the schedule reports, in milliseconds.
    double run(orv_dim3 grid, orv_dim3 block, uint32_t sharedMemory) {
        check(p_.orvFinalizeCommand(command_, grid, block, sharedMemory), "orvFinalizeCommand");
        check(p_.orvRunSchedule(schedule_, 0, 0), "orvRunSchedule");
        double ms = 0;
        size_t size = sizeof ms;
        check(p_.orvGetScheduleProperty(schedule_, OP_ElapsedTime, &ms, &size),
              "orvGetScheduleProperty");
        return ms;
    }

private:
    const Plugin& p_;
    int32_t library_, kernel_, schedule_, command_;
    std::vector<int32_t> buffers_;
};

void report(const char* name, const std::string& size, bool verified, double ms) {
    std::printf("  %-17s %-28s %-12s %6.0f ms\n", name, size.c_str(),
                verified ? "verified" : "MISMATCH", ms);
}

bool runSaxpy(const Plugin& plugin, const std::string& kernels) {
    const uint32_t n = 1u << 24, blockX = 256;
    const float a = 2.5f;
    std::vector<float> x = randomFloats(n, 1), y = randomFloats(n, 2), y0 = y;
    Launch launch(plugin, kernels, "saxpy");
    launch.buffer(0, x);
    launch.buffer(1, y);
    launch.scalar(2, &a);
    launch.scalar(3, &n);
    double ms = launch.run({(n + blockX - 1) / blockX, 1, 1}, {blockX, 1, 1}, 0);
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) ok = close(y[i], a * x[i] + y0[i], 1e-6);
    report("saxpy", std::to_string(n) + " floats", ok, ms);
    return ok;
}

// reduce_sum waits at barriers in every block, reduce_sum_slices once per slice: each block's
// entry is checked for the first, the total of the entries for both.
bool runReduce(const Plugin& plugin, const std::string& kernels, const char* kernel) {
    const uint32_t n = 1u << 24, blockX = 256, blocks = (n + blockX - 1) / blockX;
    std::vector<float> in = randomFloats(n, 3), out(blocks, 0.0f);
    const bool perBlock = std::string(kernel) == "reduce_sum";
    Launch launch(plugin, kernels, kernel, "reduce_sum");
    launch.buffer(0, in);
    launch.buffer(1, out);
    launch.scalar(2, &n);
    double ms = launch.run({blocks, 1, 1}, {blockX, 1, 1}, blockX * sizeof(float));
    bool ok = true;
    double total = 0, wantTotal = 0;
    for (uint32_t b = 0; b < blocks && ok; ++b) {
        double want = 0;
        for (uint32_t x = 0; x < blockX; ++x) want += in[b * blockX + x];
        ok = !perBlock || close(out[b], want, 1e-4);
        total += out[b];
        wantTotal += want;
    }
    ok = ok && close(total, wantTotal, 1e-4);
    report(kernel, std::to_string(n) + " floats", ok, ms);
    return ok;
}

bool runMatmul(const Plugin& plugin, const std::string& kernels) {
    const uint32_t rows = 768, cols = 768, inner = 768, tile = 16;
    std::vector<float> a = randomFloats(size_t{rows} * inner, 4),
                       b = randomFloats(size_t{inner} * cols, 5);
    std::vector<float> c(size_t{rows} * cols, 0.0f);
    Launch launch(plugin, kernels, "matmul");
    launch.buffer(0, a);
    launch.buffer(1, b);
    launch.buffer(2, c);
    launch.scalar(3, &rows);
    launch.scalar(4, &cols);
    launch.scalar(5, &inner);
    double ms = launch.run({(cols + tile - 1) / tile, (rows + tile - 1) / tile, 1},
                           {tile * tile, 1, 1}, 2 * tile * tile * sizeof(float));
    bool ok = true;
    for (uint32_t r = 0; r < rows && ok; ++r)
        for (uint32_t col = 0; col < cols && ok; ++col) {
            double want = 0;
            for (uint32_t k = 0; k < inner; ++k)
                want += double(a[r * inner + k]) * b[k * cols + col];
            ok = close(c[r * cols + col], want, 1e-3);
        }
    report("matmul",
           std::to_string(rows) + "x" + std::to_string(inner) + " * " + std::to_string(inner) +
               "x" + std::to_string(cols),
           ok, ms);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <libhost_backend.so> <kernel folder>\n", argv[0]);
        return 2;
    }
    try {
        Plugin plugin(argv[1]);
        std::printf("orvdemo on %s\n", argv[1]);
        bool ok = runSaxpy(plugin, argv[2]);
        ok = runReduce(plugin, argv[2], "reduce_sum") && ok;
        ok = runReduce(plugin, argv[2], "reduce_sum_slices") && ok;
        ok = runMatmul(plugin, argv[2]) && ok;
        std::printf(ok ? "all results verified\n" : "some results did NOT verify\n");
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvdemo: %s\n", e.what());
        return 1;
    }
}
