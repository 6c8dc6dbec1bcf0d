# orv_add_sim_kernel_module(<target> SOURCES ... [OUTPUT_NAME <name>] [OUTPUT_DIRECTORY <dir>])
#
# Builds a module for the simulated GPU: <dir>/<name>.so (default: the target's name, in
# ${CMAKE_BINARY_DIR}/kernels/sim), exporting only its kernel descriptors (orv_sim/kernel.h,
# from orv::cuda_sim_kernel). The GPU plugin loads it with orvCreateLibraryFromFile, or from
# memory with orvCreateLibrary.
include_guard(GLOBAL)

function(orv_add_sim_kernel_module target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;OUTPUT_DIRECTORY" "SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "orv_add_sim_kernel_module(${target}) needs SOURCES")
  endif()
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME ${target})
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/kernels/sim)
  endif()
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE orv::cuda_sim_kernel)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${ARG_OUTPUT_NAME} LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
