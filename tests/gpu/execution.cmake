# Events, streams, commands and schedules. Each suite is its own process logging to its own
# file, so the log lines a test reads are its own and the call counts start from a runtime
# that suite alone has used.
set(GPU_EXECUTION_SUITES GpuEvents GpuStreams GpuCommands GpuSchedules GpuTiming GpuCapture
  GpuLifetime)
set(GPU_EXECUTION_CASES)
foreach(suite IN LISTS GPU_EXECUTION_SUITES)
  string(TOLOWER ${suite} log_name)
  list(APPEND GPU_EXECUTION_CASES "${suite}.*"
    "ORVANE_LOG_ENABLE=1|ORVANE_LOG_FILE=${CMAKE_BINARY_DIR}/tests/${log_name}.log")
endforeach()

gpu_test(gpu_execution_test
  SOURCES events_test.cpp streams_test.cpp commands_test.cpp schedules_test.cpp
    timing_test.cpp capture_test.cpp lifetime_test.cpp
  LIBS orv::cuda_driver orv::cuda_runtime ${CMAKE_DL_LIBS}
  LABELS gpu
  CASES ${GPU_EXECUTION_CASES})
# The events suite stands in front of cuEventCreate to see its flags: the plugin must bind to
# the executable's definition.
target_link_options(gpu_execution_test PRIVATE -Wl,--export-dynamic-symbol=cuEventCreate)

# Threads of their own on two devices; no fibers, so the thread sanitizer lane runs it too.
gpu_test(gpu_concurrency_test
  SOURCES concurrency_test.cpp
  LABELS gpu concurrency
  CASES "GpuConcurrency.*" "ORV_SIM_DEVICES=2")
