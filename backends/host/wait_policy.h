#pragma once

#include "backends/host/thread_pool.h"

namespace orv::host {

// How the runtime's idle workers wait, chosen by ORVANE_WAIT_POLICY:
//   active (the default)  a worker spins for IdlePolicy::kActiveSpin after its own last task
//                         before sleeping: launches that follow one another find their workers
//                         awake, at the price of processor time spent spinning
//   passive               sleep as soon as there is no work: an idle process uses no processor
//                         time, and every launch after a pause pays for waking the workers
// Case does not matter; any other value is taken as active.
enum class WaitPolicy { Active, Passive };

WaitPolicy parseWaitPolicy(const char* text);

// The pool's idle policy under `policy`: either way, a worker that has been idle for the
// active spin gives back what its work-item fibers keep beyond what the next launch needs.
IdlePolicy idlePolicy(WaitPolicy policy);

// The policy ORVANE_WAIT_POLICY names in this process's environment.
WaitPolicy waitPolicyFromEnvironment();

}  // namespace orv::host
