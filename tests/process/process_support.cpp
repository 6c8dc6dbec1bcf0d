/*
 * Runs one round of work through a plugin's function table and reports the first call that failed.
 * Each status goes through a Steps object, which fills the caller's Refusal and whose flag becomes
 * the round's result. The && chains stop the work at the first failure, but the releases after
 * them still run for whatever was made.
 */
#include "tests/process/process_support.h"

#include <vector>

namespace process {

namespace {

// Records the first call that did not succeed.
struct Steps {
    Refusal& refusal;
    bool ok = true;
    bool operator()(const char* call, int32_t status, int32_t failure) {
        // Only a negative status counts as failure, and ok never turns true again, so a later
        // failing release cannot overwrite the first refusal.
        if (ok && status < 0) {
            refusal = Refusal{call, status, failure};
            ok = false;
        }
        return ok;
    }
};

}  // namespace

bool hostRound(const PluginTable& p, int32_t kernel, uint32_t blocks, Refusal& refusal) {
    const uint32_t n = blocks * 256;
    // Each y should become 3 * 2 + 1 = 7; starting at 1, it also exposes a launch or copy that
    // wrote nothing.
    std::vector<float> x(n, 2.0f), y(n, 1.0f);
    const float a = 3.0f;
    Steps step{refusal};
    const int32_t bx = p.orvCreateBuffer(0, x.data(), 0, floats(n));
    const int32_t by = p.orvCreateBuffer(0, y.data(), 0, floats(n));
    const int32_t schedule = p.orvCreateSchedule(0, 0);
    if (step("orvCreateBuffer", bx, ORV_InvalidBuffer) &&
        step("orvCreateBuffer", by, ORV_InvalidBuffer) &&
        step("orvCreateSchedule", schedule, ORV_InvalidSchedule)) {
        const int32_t command = p.orvCreateCommand(schedule, kernel, 0);
        if (step("orvCreateCommand", command, ORV_InvalidCommand) &&
            step("orvSetCommandArgument", p.orvSetCommandArgument(command, 0, bx, 0, 0),
                 ORV_InvalidCommand) &&
            step("orvSetCommandArgument", p.orvSetCommandArgument(command, 1, by, 0, 0),
                 ORV_InvalidCommand) &&
            step("orvSetCommandScalar", p.orvSetCommandScalar(command, 2, &a, 0, 0),
                 ORV_InvalidCommand) &&
            step("orvSetCommandScalar", p.orvSetCommandScalar(command, 3, &n, 0, 0),
                 ORV_InvalidCommand) &&
            step("orvFinalizeCommand",
                 p.orvFinalizeCommand(command, {blocks, 1, 1}, {256, 1, 1}, 0),
                 ORV_InvalidCommand) &&
            step("orvRunSchedule", p.orvRunSchedule(schedule, 0, 0), ORV_InvalidSchedule) &&
            step("orvCopyBuffer", p.orvCopyBuffer(by, y.data(), 0), ORV_InvalidBuffer) &&
            (y[0] != 7.0f || y[n - 1] != 7.0f))
            step("result", -1, 0);
    }
    // The release is an argument of step, so it runs even when ok is already false.
    if (schedule >= 0)
        step("orvReleaseSchedule", p.orvReleaseSchedule(schedule), ORV_InvalidSchedule);
    if (bx >= 0) step("orvReleaseBuffer", p.orvReleaseBuffer(bx), ORV_InvalidBuffer);
    if (by >= 0) step("orvReleaseBuffer", p.orvReleaseBuffer(by), ORV_InvalidBuffer);
    return step.ok;
}

bool gpuRound(const PluginTable& p, uint32_t count, Refusal& refusal) {
    // The input is 0, 1, 2 and so on, never -1, so a copy back that writes nothing shows as a
    // mismatch.
    std::vector<float> in(count), out(count, -1.0f);
    for (uint32_t i = 0; i < count; ++i) in[i] = float(i);
    Steps step{refusal};
    const int32_t buffer = p.orvCreateBuffer(0, nullptr, 0, floats(count));
    // Returning early leaks nothing, as no buffer was made.
    if (!step("orvCreateBuffer", buffer, ORV_InvalidBuffer)) return false;
    if (step("orvCopyBuffer", p.orvCopyBuffer(buffer, in.data(), ORV_COPY_TO_BUFFER),
             ORV_InvalidBuffer) &&
        step("orvCopyBuffer", p.orvCopyBuffer(buffer, out.data(), 0), ORV_InvalidBuffer) &&
        in != out)
        step("result", -1, 0);
    step("orvReleaseBuffer", p.orvReleaseBuffer(buffer), ORV_InvalidBuffer);
    return step.ok;
}

}  // namespace process
