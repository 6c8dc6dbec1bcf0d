/*
 * Turns the text of ORVANE_WAIT_POLICY into the idle settings that the pool's workers follow.
 */
#include "backends/host/wait_policy.h"

#include <strings.h>

#include <cstdlib>

#include "backends/host/work_item_fibers.h"

namespace orv::host {

WaitPolicy parseWaitPolicy(const char* text) {
    // getenv gives null for an unset variable, and strcasecmp must not get one, so null is tested
    // first.
    return text && strcasecmp(text, "passive") == 0 ? WaitPolicy::Passive : WaitPolicy::Active;
}

IdlePolicy idlePolicy(WaitPolicy policy) {
    IdlePolicy idle;
    if (policy == WaitPolicy::Passive) idle.spin = std::chrono::nanoseconds(0);
    idle.giveBack = &WorkItemFibers::giveBackIdle;
    return idle;
}

WaitPolicy waitPolicyFromEnvironment() {
    return parseWaitPolicy(std::getenv("ORVANE_WAIT_POLICY"));
}

}  // namespace orv::host
