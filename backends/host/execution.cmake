# Worker pool and kernel execution sources of host_backend_core.
target_sources(host_backend_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fiber_stack_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wait_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/work_item_fibers.cpp)

# Boost.Fiber's headers use atomic_thread_fence, which the thread sanitizer does not model and
# GCC warns about; no fiber runs in that lane (its suites leave the fiber tests out).
if("thread" IN_LIST ORV_SANITIZE)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/kernel_launch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/work_item_fibers.cpp
    PROPERTIES COMPILE_OPTIONS -Wno-tsan)
endif()
