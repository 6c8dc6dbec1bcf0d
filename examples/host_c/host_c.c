/*
 * host_c: a host written in plain C11 against the interface header alone. It loads a plugin by
 * path, resolves its functions by name, and computes y = a * x + y with the kernel "saxpy" of
 * a kernel library (the host plugin) or module (the simulated GPU), then checks the result.
 *
 *   host_c <plugin.so> <kernel library or module>
 *
 * Every status is checked; the first failure is reported with the call and the status's name,
 * and everything made so far is released before the program exits with 1.
 */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orv/orv.h"

#define ELEMENTS 100000u
#define BLOCK 128u

/* One pointer per exported function, resolved by name; null where the plugin lacks it. */
typedef struct Plugin {
    void* handle;
#define PLUGIN_FIELD(name, params) name##_fn name;
    ORV_EXPORTED_FUNCTIONS(PLUGIN_FIELD)
#undef PLUGIN_FIELD
} Plugin;

/* The identifiers made so far; -1 where nothing was made. */
typedef struct Objects {
    int32_t x, y, library, kernel, schedule;
} Objects;

static int failed(const char* call, int32_t status) {
    if (status >= 0) return 0;
    fprintf(stderr, "host_c: %s failed: %s (%d)\n", call, orvGetStatusName(status), (int)status);
    return 1;
}

/* Loads the plugin and resolves every function of the export table by name; the ones this
 * program cannot do without must be there. */
static int loadPlugin(Plugin* plugin, const char* path) {
    memset(plugin, 0, sizeof *plugin);
    plugin->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (plugin->handle == NULL) {
        fprintf(stderr, "host_c: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    /* POSIX's way of turning dlsym's object pointer into a function pointer. */
#define PLUGIN_RESOLVE(name, params) *(void**)(&plugin->name) = dlsym(plugin->handle, #name);
    ORV_EXPORTED_FUNCTIONS(PLUGIN_RESOLVE)
#undef PLUGIN_RESOLVE
    const struct {
        const char* name;
        int present;
    } required[] = {
        {"orvGetRuntimeProperty", plugin->orvGetRuntimeProperty != NULL},
        {"orvCreateBuffer", plugin->orvCreateBuffer != NULL},
        {"orvCopyBuffer", plugin->orvCopyBuffer != NULL},
        {"orvReleaseBuffer", plugin->orvReleaseBuffer != NULL},
        {"orvCreateLibraryFromFile", plugin->orvCreateLibraryFromFile != NULL},
        {"orvGetKernel", plugin->orvGetKernel != NULL},
        {"orvCreateSchedule", plugin->orvCreateSchedule != NULL},
        {"orvGetScheduleProperty", plugin->orvGetScheduleProperty != NULL},
        {"orvRunSchedule", plugin->orvRunSchedule != NULL},
        {"orvReleaseSchedule", plugin->orvReleaseSchedule != NULL},
        {"orvCreateCommand", plugin->orvCreateCommand != NULL},
        {"orvSetCommandArgument", plugin->orvSetCommandArgument != NULL},
        {"orvSetCommandScalar", plugin->orvSetCommandScalar != NULL},
        {"orvFinalizeCommand", plugin->orvFinalizeCommand != NULL},
    };
    for (size_t i = 0; i < sizeof required / sizeof required[0]; ++i) {
        if (!required[i].present) {
            fprintf(stderr, "host_c: %s does not export %s\n", path, required[i].name);
            return 1;
        }
    }
    return 0;
}

/* The runtime's type, "cpu" or "gpu", by the property-output rule: a size query, then the
 * value into a buffer of that size. */
static int runtimeType(const Plugin* plugin, char* type, size_t capacity) {
    size_t size = 0;
    if (failed("orvGetRuntimeProperty(OP_Type) size query",
               plugin->orvGetRuntimeProperty(OP_Type, NULL, &size)))
        return 1;
    if (size > capacity) {
        fprintf(stderr, "host_c: the runtime's type takes %zu bytes, more than expected\n", size);
        return 1;
    }
    size = capacity;
    return failed("orvGetRuntimeProperty(OP_Type)",
                  plugin->orvGetRuntimeProperty(OP_Type, type, &size));
}

static int32_t floatBuffer(const Plugin* plugin, float* data) {
    const orv_shape shape = {ORV_DataType_F32, 1, {ELEMENTS}, {0}};
    return plugin->orvCreateBuffer(0, data, 0, shape);
}

/* Builds one saxpy command in a timed schedule, runs it and reads y back. Both plugins' saxpy
 * take the same arguments: 0 x, 1 y, 2 a, 3 n. */
static int runSaxpy(const Plugin* plugin, const char* kernelPath, Objects* made, float* x, float* y,
                    double* elapsedMs) {
    static const float a = 2.5f;
    static const uint32_t n = ELEMENTS;
    int32_t status = made->x = floatBuffer(plugin, x);
    if (failed("orvCreateBuffer(x)", status)) return 1;
    status = made->y = floatBuffer(plugin, y);
    if (failed("orvCreateBuffer(y)", status)) return 1;
    status = made->library = plugin->orvCreateLibraryFromFile(0, kernelPath);
    if (failed("orvCreateLibraryFromFile", status)) return 1;
    status = made->kernel = plugin->orvGetKernel(made->library, "saxpy");
    if (failed("orvGetKernel(saxpy)", status)) return 1;
    status = made->schedule = plugin->orvCreateSchedule(0, ORV_SETTINGS_TIMED);
    if (failed("orvCreateSchedule", status)) return 1;
    /* A command belongs to its schedule and goes with it. */
    const int32_t command = plugin->orvCreateCommand(made->schedule, made->kernel, 0);
    if (failed("orvCreateCommand", command)) return 1;
    if (failed("orvSetCommandArgument(x)",
               plugin->orvSetCommandArgument(command, 0, made->x, 0, 0)) ||
        failed("orvSetCommandArgument(y)",
               plugin->orvSetCommandArgument(command, 1, made->y, 0, 0)) ||
        failed("orvSetCommandScalar(a)", plugin->orvSetCommandScalar(command, 2, &a, 0, 0)) ||
        failed("orvSetCommandScalar(n)", plugin->orvSetCommandScalar(command, 3, &n, 0, 0)))
        return 1;
    const orv_dim3 grid = {(ELEMENTS + BLOCK - 1) / BLOCK, 1, 1};
    const orv_dim3 block = {BLOCK, 1, 1};
    if (failed("orvFinalizeCommand", plugin->orvFinalizeCommand(command, grid, block, 0))) return 1;
    /* Stream -1: the plugin's default stream. */
    if (failed("orvRunSchedule", plugin->orvRunSchedule(made->schedule, -1, 0))) return 1;
    if (failed("orvCopyBuffer(y)", plugin->orvCopyBuffer(made->y, y, 0))) return 1;
    size_t size = sizeof *elapsedMs;
    return failed("orvGetScheduleProperty(OP_ElapsedTime)",
                  plugin->orvGetScheduleProperty(made->schedule, OP_ElapsedTime, elapsedMs, &size));
}

/* Gives back everything made, newest first; a refused release is reported too. */
static int releaseAll(const Plugin* plugin, const Objects* made) {
    int errors = 0;
    if (made->schedule >= 0)
        errors += failed("orvReleaseSchedule", plugin->orvReleaseSchedule(made->schedule));
    /* Not every plugin releases kernels and libraries; those it keeps go with its runtime. */
    if (made->kernel >= 0 && plugin->orvReleaseKernel != NULL)
        errors += failed("orvReleaseKernel", plugin->orvReleaseKernel(made->kernel));
    if (made->library >= 0 && plugin->orvReleaseLibrary != NULL)
        errors += failed("orvReleaseLibrary", plugin->orvReleaseLibrary(made->library));
    if (made->y >= 0) errors += failed("orvReleaseBuffer(y)", plugin->orvReleaseBuffer(made->y));
    if (made->x >= 0) errors += failed("orvReleaseBuffer(x)", plugin->orvReleaseBuffer(made->x));
    return errors != 0;
}

/* The first element that differs from a x + y by more than float rounding, or -1. */
static long firstMismatch(const float* x, const float* y0, const float* y) {
    for (uint32_t i = 0; i < ELEMENTS; ++i) {
        const float want = 2.5f * x[i] + y0[i];
        if (fabsf(y[i] - want) > 1e-6f * (1.0f + fabsf(want))) return (long)i;
    }
    return -1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <plugin.so> <kernel library or module>\n", argv[0]);
        return 2;
    }
    /* The plugin stays loaded until the process exits, when its runtime is destroyed. */
    Plugin plugin;
    if (loadPlugin(&plugin, argv[1])) return 1;
    char type[16] = "";
    if (runtimeType(&plugin, type, sizeof type)) return 1;

    float* x = malloc(ELEMENTS * sizeof *x);
    float* y0 = malloc(ELEMENTS * sizeof *y0);
    float* y = malloc(ELEMENTS * sizeof *y);
    if (x == NULL || y0 == NULL || y == NULL) {
        fprintf(stderr, "host_c: out of memory\n");
        return 1;
    }
    for (uint32_t i = 0; i < ELEMENTS; ++i) {
        x[i] = (float)(i % 1000) / 1000.0f;
        y0[i] = y[i] = 1.0f - (float)(i % 7);
    }

    Objects made = {-1, -1, -1, -1, -1};
    double ms = 0;
    int failure = runSaxpy(&plugin, argv[2], &made, x, y, &ms);
    failure |= releaseAll(&plugin, &made);
    if (!failure) {
        const long bad = firstMismatch(x, y0, y);
        if (bad >= 0) {
            fprintf(stderr, "host_c: y[%ld] is %g, not %g\n", bad, (double)y[bad],
                    (double)(2.5f * x[bad] + y0[bad]));
            failure = 1;
        } else {
            printf("host_c: saxpy over %u floats on the %s plugin verified (%.3f ms)\n", ELEMENTS,
                   type, ms);
        }
    }
    free(x);
    free(y0);
    free(y);
    return failure;
}
