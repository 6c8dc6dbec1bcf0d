# Worker pool and kernel execution sources of host_backend_core.
target_sources(host_backend_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fiber_stack_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_pool.cpp)
