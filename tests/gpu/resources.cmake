# Runtime, discovery, properties, buffers, libraries and kernels of the GPU backend.
#
# One executable; each (filter, environment) pair below runs as its own process, so that the
# runtime is built afresh under the simulated machine the environment describes. Every process
# logs to a file of its own (the suites read ORVANE_LOG_FILE).
set(GPU_RESOURCE_CASES
  "Start/GpuDiscovery.StartsWithoutDevices/CuInitFails" "ORV_SIM_FAIL=cuInit:999"
  "Start/GpuDiscovery.StartsWithoutDevices/CuInitFailsWithoutText" "ORV_SIM_FAIL=cuInit:21"
  "Start/GpuDiscovery.StartsWithoutDevices/CuInitFailsTextFails" "ORV_SIM_FAIL=cuInit:999,cuGetErrorString:1"
  "Start/GpuDiscovery.StartsWithoutDevices/NoDeviceForDriver" "ORV_SIM_DEVICES=0"
  "Start/GpuDiscovery.StartsWithoutDevices/NvmlInitFails" "ORV_SIM_FAIL=nvmlInit_v2:9"
  "Start/GpuDiscovery.StartsWithoutDevices/DeviceCountFails" "ORV_SIM_FAIL=cudaGetDeviceCount:3"
  "Start/GpuDiscovery.StartsWithoutDevices/ZeroDevices" "ORV_SIM_DEVICES=0|ORV_SIM_EMPTY_OK=1"
  "GpuDiscoveryQueries.*" "ORV_SIM_FAIL=cudaGetDeviceProperties_v2:999,cuCtxCreate_v2:999"
  "GpuStartup.*" "-"
  "GpuTwoDevices.*" "ORV_SIM_DEVICES=2|ORV_SIM_1_NAME=Second GPU"
  "GpuBuildingThread.*" "ORV_SIM_DEVICES=2"
  "*GpuBuffer*" "-"
  "*GpuLibrar*:*GpuKernels*" "-"
  "*GpuPropert*" "ORV_SIM_DEVICES=2|ORV_SIM_MEMORY=8M|ORV_SIM_GPU_UTILIZATION=57|ORV_SIM_RUNTIME_VERSION=12085|ORV_SIM_1_NAME=Wide GPU|ORV_SIM_1_CC=12.0|ORV_SIM_1_SM_COUNT=84|ORV_SIM_1_WARP_SIZE=64|ORV_SIM_1_CLOCK_KHZ=2100000|ORV_SIM_1_MEMORY_CLOCK_KHZ=9500000|ORV_SIM_1_BUS_WIDTH=384|ORV_SIM_1_REGS_PER_BLOCK=32768|ORV_SIM_1_SHARED_PER_BLOCK_OPTIN=227K|ORV_SIM_1_MEMORY=16M|ORV_SIM_1_GPU_UTILIZATION=3")

gpu_test(gpu_resources_test
  SOURCES runtime_test.cpp properties_test.cpp buffers_test.cpp libraries_test.cpp
  LIBS orv::cuda_driver orv::cuda_runtime orv::nvml
  LABELS gpu
  CASE_LOGS
  CASES ${GPU_RESOURCE_CASES})
# The buffer suite fills buffers of the host backend too, loaded beside the GPU plugin.
target_compile_definitions(gpu_resources_test PRIVATE ORV_HOST_PLUGIN="$<TARGET_FILE:host_backend>")
target_link_libraries(gpu_resources_test PRIVATE dl)
add_dependencies(gpu_resources_test host_backend)

gpu_test(gpu_exports_test
  SOURCES exports_test.cpp
  LABELS gpu)
target_compile_definitions(gpu_exports_test PRIVATE
  ORV_GPU_EXPORTS_MAP="${CMAKE_SOURCE_DIR}/backends/gpu/exports.map")

# Over the backend's core rather than the plugin: it looks at the runtime's record pools.
orv_add_gtest(gpu_buffer_records_test
  SOURCES buffer_records_test.cpp
  LIBS gpu_backend_core orv::cuda_sim_control
  LABELS gpu)
target_compile_definitions(gpu_buffer_records_test PRIVATE
  ORV_SIM_KERNEL_DIR="${ORV_SIM_KERNEL_DIR}" ORV_GPU_LOG_DIR="${CMAKE_BINARY_DIR}/tests")
