/*
 * Test control of the simulated GPU: counts calls of the platform functions and makes chosen
 * calls fail. Function names are those of functions.def ("cudaMalloc", "cuInit", ...).
 * All functions are safe to call from any thread.
 */
#ifndef ORV_SIM_CONTROL_H
#define ORV_SIM_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Makes calls of `function` fail with `code`, without doing anything else: the nth call from
   now on (1 = the next call) and the times - 1 calls after it; times 0 means every call from
   the nth on. A new plan for a function replaces its old one. Returns 0, or -1 when nth is 0,
   the name is not a platform function, the function has no result code to fail with
   (cudaGetErrorString), or the code is not one from 0 to 1023, the values every result type
   of the platform can hold (a call answering another would be undefined behaviour). */
int orv_sim_fail(const char* function, unsigned int nth, unsigned int times, int code);

/* Calls of `function` since the process started or the last reset, failed calls included;
   -1 when the name is not a platform function. */
long long orv_sim_calls(const char* function);

/* Sets every call count to 0 and drops every failure plan, also those of ORV_SIM_FAIL. */
void orv_sim_reset(void);

#ifdef __cplusplus
}
#endif

#endif
