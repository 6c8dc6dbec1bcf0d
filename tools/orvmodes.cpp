// orvmodes: runs saxpy and a block reduction through both plugins, the host plugin and the GPU
// plugin, in every run mode each one has: direct and timed on both; on the GPU also captured
// as a graph (the capturing run and a replay) and with the no-wait bit followed by a later
// wait on an event. Every result is checked against a CPU reference, the two plugins' results
// against each other, and the elapsed times the timed schedules report are printed.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/demo_support.h"
#include "tools/plugin.h"

namespace {

constexpr uint32_t kElements = 1u << 20;
constexpr uint32_t kBlockX = 256;
constexpr uint32_t kBlocks = (kElements + kBlockX - 1) / kBlockX;
constexpr float kA = 2.5f;

struct Backend {
    const char* label;
    const Plugin& plugin;
    std::string saxpyModule;
    const char* saxpyName;  // on both plugins 0 x, 1 y, 2 a, 3 n
    std::string reduceModule;
    const char* reduceName;
    bool gpu;  // has captured runs, the no-wait bit and events
};

struct Mode {
    const char* name;
    uint32_t scheduleSettings;
    uint32_t runSettings;
    int runs;          // a captured schedule's second run replays its graph
    bool ownStream;    // runs on a stream of its own (the default stream cannot be captured)
    bool waitOnEvent;  // no-wait runs, then an event signalled after them is waited for
};

constexpr Mode kHostModes[] = {{"direct", 0, 0, 1, false, false},
                               {"timed", ORV_SETTINGS_TIMED, 0, 1, false, false}};
constexpr Mode kGpuModes[] = {
    {"direct", 0, 0, 1, false, false},
    {"captured", 0, ORV_SETTINGS_CAPTURE, 2, true, false},
    {"timed", ORV_SETTINGS_TIMED, 0, 1, false, false},
    {"captured+timed", ORV_SETTINGS_TIMED, ORV_SETTINGS_CAPTURE, 2, true, false},
    {"no-wait", 0, ORV_SETTINGS_NO_WAIT, 1, true, true}};

// One kernel command in a schedule of its own, over buffers that the plugin owns (filled from
// and read back into host vectors). Everything made is released at the end.
class Job {
public:
    Job(const Backend& backend, const std::string& module, const char* kernel, const Mode& mode)
        : p_(backend.plugin), mode_(mode) {
        library_ = p_.orvCreateLibraryFromFile(0, module.c_str());
        check(library_, "loading " + module);
        int32_t k = p_.orvGetKernel(library_, kernel);
        check(k, std::string("orvGetKernel ") + kernel);
        kernel_ = k;
        schedule_ = p_.orvCreateSchedule(0, mode.scheduleSettings);
        check(schedule_, "orvCreateSchedule");
        command_ = p_.orvCreateCommand(schedule_, kernel_, 0);
        check(command_, "orvCreateCommand");
        if (mode.ownStream) {
            stream_ = p_.orvCreateStream(0);
            check(stream_, "orvCreateStream");
        }
        if (mode.waitOnEvent) {
            event_ = p_.orvCreateEvent(0, 0);
            check(event_, "orvCreateEvent");
            signal_ = p_.orvCreateSchedule(0, 0);
            check(signal_, "orvCreateSchedule");
            check(p_.orvCreateSignalCommand(signal_, event_, 0, 0), "orvCreateSignalCommand");
        }
    }
    ~Job() {
        for (int32_t buffer : buffers_) p_.orvReleaseBuffer(buffer);
        p_.orvReleaseSchedule(schedule_);
        if (signal_ >= 0) p_.orvReleaseSchedule(signal_);
        if (event_ >= 0) p_.orvReleaseEvent(event_);
        if (stream_ >= 0) p_.orvReleaseStream(stream_);
        if (p_.orvReleaseKernel) p_.orvReleaseKernel(kernel_);
        if (p_.orvReleaseLibrary) p_.orvReleaseLibrary(library_);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    int32_t buffer(int32_t index, std::vector<float>& data) {
        orv_shape shape{ORV_DataType_F32, 1, {data.size()}, {}};
        int32_t buffer = p_.orvCreateBuffer(0, data.data(), 0, shape);
        check(buffer, "orvCreateBuffer");
        buffers_.push_back(buffer);
        check(p_.orvSetCommandArgument(command_, index, buffer, 0, 0), "orvSetCommandArgument");
        return buffer;
    }
    void scalar(int32_t index, const void* value) {
        check(p_.orvSetCommandScalar(command_, index, value, 0, 0), "orvSetCommandScalar");
    }
    void finalize(uint32_t sharedMemory) {
        check(p_.orvFinalizeCommand(command_, {kBlocks, 1, 1}, {kBlockX, 1, 1}, sharedMemory),
              "orvFinalizeCommand");
    }
    void write(int32_t buffer, std::vector<float>& data) {
        check(p_.orvCopyBuffer(buffer, data.data(), ORV_COPY_TO_BUFFER), "orvCopyBuffer");
    }
    void read(int32_t buffer, std::vector<float>& data) {
        check(p_.orvCopyBuffer(buffer, data.data(), 0), "orvCopyBuffer");
    }

    // One run in this job's mode; a no-wait run returns at once and the event signalled after
    // it on the same stream is what the host waits for.
    void run() {
        check(p_.orvRunSchedule(schedule_, stream_, mode_.runSettings), "orvRunSchedule");
        if (mode_.waitOnEvent) {
            check(p_.orvRunSchedule(signal_, stream_, ORV_SETTINGS_NO_WAIT), "orvRunSchedule");
            check(p_.orvWaitEvent(event_), "orvWaitEvent");
        }
    }

    // The elapsed time the schedule reports, or a negative value when the mode is not timed.
    double elapsed() {
        if (!(mode_.scheduleSettings & ORV_SETTINGS_TIMED)) return -1;
        double ms = 0;
        size_t size = sizeof ms;
        check(p_.orvGetScheduleProperty(schedule_, OP_ElapsedTime, &ms, &size),
              "orvGetScheduleProperty");
        return ms;
    }

private:
    const Plugin& p_;
    Mode mode_;
    int32_t library_ = -1, kernel_ = -1, schedule_ = -1, command_ = -1;
    int32_t stream_ = -1, event_ = -1, signal_ = -1;
    std::vector<int32_t> buffers_;
};

void report(const Backend& backend, const char* kernel, const Mode& mode, bool ok, double ms) {
    std::printf("  %-5s %-11s %-15s %-9s", backend.label, kernel, mode.name,
                ok ? "verified" : "MISMATCH");
    if (ms >= 0) std::printf(" %9.3f ms", ms);
    std::printf("\n");
}

struct Inputs {
    std::vector<float> x = randomFloats(kElements, 1), y = randomFloats(kElements, 2),
                       in = randomFloats(kElements, 3);
};

// y = a x + y; each run starts again from the original y.
std::vector<float> runSaxpy(const Backend& backend, const Mode& mode, const Inputs& inputs,
                            bool& ok) {
    std::vector<float> x = inputs.x, y = inputs.y, result(kElements);
    Job job(backend, backend.saxpyModule, backend.saxpyName, mode);
    job.buffer(0, x);
    int32_t yBuffer = job.buffer(1, y);
    job.scalar(2, &kA);
    job.scalar(3, &kElements);
    job.finalize(0);
    bool verified = true;
    for (int run = 0; run < mode.runs; ++run) {
        job.write(yBuffer, y);
        job.run();
        job.read(yBuffer, result);
        for (uint32_t i = 0; i < kElements && verified; ++i)
            verified = close(result[i], kA * x[i] + y[i], 1e-6);
    }
    report(backend, "saxpy", mode, verified, job.elapsed());
    ok = ok && verified;
    return result;
}

// out[block] = the sum of the block's elements, in the block's shared memory.
std::vector<float> runReduce(const Backend& backend, const Mode& mode, const Inputs& inputs,
                             bool& ok) {
    std::vector<float> in = inputs.in, zeros(kBlocks, 0.0f), result(kBlocks);
    Job job(backend, backend.reduceModule, backend.reduceName, mode);
    job.buffer(0, in);
    int32_t out = job.buffer(1, zeros);
    job.scalar(2, &kElements);
    job.finalize(kBlockX * sizeof(float));
    bool verified = true;
    for (int run = 0; run < mode.runs; ++run) {
        job.write(out, zeros);
        job.run();
        job.read(out, result);
        for (uint32_t b = 0; b < kBlocks && verified; ++b) {
            double want = 0;
            for (uint32_t i = 0; i < kBlockX; ++i) want += in[b * kBlockX + i];
            verified = close(result[b], want, 1e-4);
        }
    }
    report(backend, "block sums", mode, verified, job.elapsed());
    ok = ok && verified;
    return result;
}

bool same(const std::vector<float>& a, const std::vector<float>& b, double tolerance) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!close(a[i], b[i], tolerance)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s <libhost_backend.so> <host kernel folder> <libgpu_backend.so> "
                     "<GPU module folder>\n",
                     argv[0]);
        return 2;
    }
    try {
        Plugin host(argv[1]), gpu(argv[3]);
        const std::string hostKernels = argv[2], gpuModules = argv[4];
        const Backend backends[] = {{"host", host, hostKernels + "/libsaxpy.so", "saxpy",
                                     hostKernels + "/libreduce_sum.so", "reduce_sum", false},
                                    {"gpu", gpu, gpuModules + "/saxpy.so", "saxpy",
                                     gpuModules + "/block_reduce.so", "block_reduce", true}};
        std::printf("orvmodes: saxpy over %u floats and block sums of %u, blocks of %u\n",
                    kElements, kElements, kBlockX);
        const Inputs inputs;
        bool ok = true;
        std::vector<float> firstSaxpy, firstReduce;
        for (const Backend& backend : backends) {
            const auto modes =
                backend.gpu ? std::vector<Mode>(std::begin(kGpuModes), std::end(kGpuModes))
                            : std::vector<Mode>(std::begin(kHostModes), std::end(kHostModes));
            for (const Mode& mode : modes) {
                std::vector<float> saxpy = runSaxpy(backend, mode, inputs, ok);
                std::vector<float> sums = runReduce(backend, mode, inputs, ok);
                if (firstSaxpy.empty()) {
                    firstSaxpy = std::move(saxpy);
                    firstReduce = std::move(sums);
                } else if (!same(saxpy, firstSaxpy, 1e-6) || !same(sums, firstReduce, 1e-5)) {
                    std::printf("  %s %s differs from the host plugin's results\n", backend.label,
                                mode.name);
                    ok = false;
                }
            }
        }
        std::printf(ok ? "both plugins computed the same verified results in every mode\n"
                       : "some results did NOT verify\n");
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvmodes: %s\n", e.what());
        return 1;
    }
}
