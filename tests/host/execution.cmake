# Suites of the worker pool and kernel execution.

# The pool's own suite holds no fiber, so it runs in every lane, the thread sanitizer's included.
orv_add_gtest(host_thread_pool_test
  SOURCES thread_pool_test.cpp
  LIBS host_backend_core
  LABELS host execution concurrency)

# Kernel libraries of the execution suite.
orv_add_host_kernel(launch_kernels SOURCES launch_kernels/barrier_rounds.cpp
  launch_kernels/unequal_waits.cpp)
target_include_directories(launch_kernels PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(launch_kernels PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fixtures)

# The thread sanitizer cannot follow Boost.Fiber's stack switches (the library is built without
# its annotations), so the suites that run fibers stay out of that lane. The address-space
# limit and the log file are process-wide: those cases run in processes of their own.
if(NOT "thread" IN_LIST ORV_SANITIZE)
  set(launch_log ${CMAKE_BINARY_DIR}/tests/kernel_launch.log)
  orv_add_gtest(host_kernel_launch_test
    SOURCES kernel_launch_test.cpp
    LIBS host_backend_core
    LABELS host execution
    CASES
      "KernelLaunch.*" "-"
      "KernelLaunchConcurrency.*" "-"
      "KernelLaunchLimits.*" "-"
      "KernelLaunchLog.*" "ORVANE_LOG_ENABLE=1|ORVANE_LOG_FILE=${launch_log}"
      "ExampleKernels.*" "-")
  set_tests_properties(host_kernel_launch_test.KernelLaunchConcurrency.
    PROPERTIES LABELS "host;execution;concurrency")
  target_compile_definitions(host_kernel_launch_test PRIVATE
    ORV_LAUNCH_KERNELS="$<TARGET_FILE:launch_kernels>"
    ORV_EXAMPLE_KERNELS="${CMAKE_BINARY_DIR}/lib/kernels"
    ORV_LAUNCH_LOG="${launch_log}")
  orv_add_gtest(host_stack_give_back_test
    SOURCES stack_give_back_test.cpp
    LIBS host_backend_core
    LABELS host execution)
  orv_add_gtest(host_work_item_fibers_test
    SOURCES work_item_fibers_test.cpp
    LIBS host_backend_core
    LABELS host execution)
  add_dependencies(host_kernel_launch_test launch_kernels
    host_kernel_saxpy host_kernel_triad host_kernel_reduce_sum host_kernel_matmul)
endif()
