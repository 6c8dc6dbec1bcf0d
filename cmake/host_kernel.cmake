# orv_add_host_kernel(<target> SOURCES ...)
#
# Builds a host kernel library: a shared object for the host backend to load, written in C++ or
# C over include/orv/host_kernel.h, output in ${CMAKE_BINARY_DIR}/lib/kernels. Only the kernels
# are exported. It links the shared Boost.Fiber that the backend uses, so the kernels' barrier
# waits go through the same library as the backend's fibers, and the static orv_host_barrier
# that holds the C barrier wait.
include_guard(GLOBAL)

function(orv_add_host_kernel target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "orv_add_host_kernel(${target}) needs SOURCES")
  endif()
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE orv::host_kernel)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/kernels
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
