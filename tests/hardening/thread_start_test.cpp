// Threads that cannot be started, as when the system has none left: the executable's own
// pthread_create (exported, so the plugins and the simulated GPU bind to it) refuses the nth
// start from arming on (and, persisting, every one after it) with EAGAIN.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <initializer_list>

#include "tests/hardening/plugin_table.h"

namespace {

std::atomic<long> g_countdown{0};
std::atomic<bool> g_persist{false};
std::atomic<long> g_refused{0};

bool refuseStart() {
    long left = g_countdown.load();
    while (left > 0 && !g_countdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left != 1) return false;
    if (g_persist) g_countdown = 1;
    ++g_refused;
    return true;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    if (refuseStart()) return EAGAIN;
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attr, start, arg);
}

namespace hardening {
namespace {

// Repeats `call` with its 1st, 2nd ... thread start refused until it starts all it needs:
// each refused run answers `refusal`, and the run that was refused nothing succeeds. Each of
// `modes` is a sweep: false refuses the nth start alone, true every start from the nth on.
void sweepThreadStarts(std::initializer_list<bool> modes, const std::function<int32_t()>& call,
                       int32_t refusal, const std::function<void(int32_t)>& release) {
    for (bool persist : modes) {
        for (long nth = 1; nth < 1000; ++nth) {
            g_refused = 0;
            g_persist = persist;
            g_countdown = nth;
            const int32_t result = call();
            g_countdown = 0;
            if (g_refused == 0) {
                EXPECT_GT(nth, 1) << "no thread start reached the refusing pthread_create";
                EXPECT_GE(result, 0);
                release(result);
                break;
            }
            EXPECT_EQ(result, refusal) << "start " << nth << (persist ? " and later" : "");
            if (result >= 0) release(result);
        }
    }
}

// The host plugin's first call starts its workers; each refused start fails that call, with
// the workers already started stopped again, and a later call builds the runtime (once: so
// one sweep only).
TEST(ThreadStarts, HostWorkersRefused) {
    const PluginTable host = openPlugin(ORV_HOST_PLUGIN);
    ASSERT_NE(host.handle, nullptr);
    int64_t devices = 0;
    size_t size = sizeof devices;
    sweepThreadStarts(
        {false}, [&] { return host.orvGetRuntimeProperty(OP_Size, &devices, &size); },
        ORV_OutOfResources, [](int32_t) {});
    EXPECT_EQ(devices, 1);
}

// A stream of the simulated GPU is one thread of its own.
TEST(ThreadStarts, GpuStreamRefused) {
    const PluginTable gpu = openPlugin(ORV_GPU_PLUGIN);
    ASSERT_NE(gpu.handle, nullptr);
    ASSERT_EQ(gpu.orvCreateSchedule(0, 0), 1);  // builds the runtime, selects the device
    sweepThreadStarts(
        {false, true}, [&] { return gpu.orvCreateStream(0); }, ORV_InvalidStream,
        [&](int32_t stream) { EXPECT_EQ(gpu.orvReleaseStream(stream), ORV_Success); });
}

}  // namespace
}  // namespace hardening
