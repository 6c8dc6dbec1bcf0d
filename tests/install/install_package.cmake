# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... (see CMakeLists.txt) -P install_package.cmake
#
# Installs BUILD_DIR into WORK_DIR/prefix and builds, out of the tree and against that prefix
# only, the C example host (examples/host_c), the saxpy host kernel library
# (examples/kernels/host/saxpy.cpp) and, with the simulated GPU, the saxpy module for it
# (examples/kernels/sim/saxpy.cpp): first with CMake through find_package(orv), then with the
# compilers and pkg-config alone. Each host runs saxpy on the installed host plugin with the
# kernel library built beside it, and on the installed GPU plugin over the installed simulated
# GPU with the module built beside it; the installed orvinfo describes both plugins.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# Runs one host and requires its line of success.
function(run_host host plugin kernel)
  run(${host} ${plugin} ${kernel})
  if(NOT output MATCHES "saxpy over [0-9]+ floats on the [a-z]+ plugin verified")
    message(FATAL_ERROR "${host} ${plugin} ${kernel} did not verify:\n${output}")
  endif()
  message(STATUS "${output}")
endfunction()

function(require_files)
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "the install has no ${file}")
    endif()
  endforeach()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

# A plain install leaves the simulated GPU out unless asked for; its component brings it.
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
require_files(include/orv/orv.h include/orv/orv_lists.h include/orv/host_kernel.h
  lib/libhost_backend.so lib/libgpu_backend.so bin/orvinfo
  lib/cmake/orv/orvConfig.cmake lib/cmake/orv/orvConfigVersion.cmake
  lib/pkgconfig/orv.pc lib/pkgconfig/orv-host-kernel.pc)
set(sim_libraries lib/sim/libcuda.so.1 lib/sim/libcudart.so.12 lib/sim/libnvidia-ml.so.1
  lib/sim/libcuda_sim_core.so)
if(SIMULATED_GPU AND NOT INSTALL_SIMULATED_GPU AND EXISTS ${prefix}/lib/sim)
  message(FATAL_ERROR "a plain install put the simulated GPU into ${prefix}/lib/sim")
endif()
if(SIMULATED_GPU)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component simulated_gpu)
  require_files(${sim_libraries} include/orv_sim/kernel.h lib/pkgconfig/orv-sim-kernel.pc
    lib/cmake/orv/sim_kernel_module.cmake lib/cmake/orv/orvSimKernelTargets.cmake)
endif()

run(${prefix}/bin/orvinfo ${prefix}/lib/libhost_backend.so ${prefix}/lib/libgpu_backend.so)

# One version everywhere: the installed header's macros, the CMake package, the pkg-config
# files and orvinfo.
file(STRINGS ${prefix}/include/orv/orv.h lines REGEX "^#define ORV_VERSION_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE "[^;]*ORV_VERSION_[A-Z]+ ([0-9]+)" "\\1" header_version "${lines}")
string(REPLACE ";" "." header_version "${header_version}")
file(STRINGS ${prefix}/lib/cmake/orv/orvConfigVersion.cmake package_version
  REGEX "^set\\(PACKAGE_VERSION ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" package_version "${package_version}")
run(${prefix}/bin/orvinfo --version)
string(STRIP "${output}" orvinfo_version)
set(versions "header ${header_version}, package ${package_version}, ${orvinfo_version}")
if(NOT header_version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$" OR
   NOT package_version STREQUAL header_version OR
   NOT orvinfo_version STREQUAL "orvinfo ${header_version}")
  message(FATAL_ERROR "the versions disagree: ${versions}")
endif()
foreach(pc orv orv-host-kernel)
  file(STRINGS ${prefix}/lib/pkgconfig/${pc}.pc pc_version REGEX "^Version: ")
  if(NOT pc_version STREQUAL "Version: ${header_version}")
    message(FATAL_ERROR "${pc}.pc says '${pc_version}', the header ${header_version}")
  endif()
endforeach()
message(STATUS "one version: ${versions}")

# Every run: the host plugin with the kernel library built beside it, and the GPU plugin with
# the module built beside it.
function(run_both host kernel module)
  run_host(${host} ${prefix}/lib/libhost_backend.so ${kernel})
  if(SIMULATED_GPU)
    run_host(${host} ${prefix}/lib/libgpu_backend.so ${module})
  endif()
endfunction()

# Through find_package(orv), with nothing of the project's tree on the search path.
set(cmake_args -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_C_FLAGS=${SANITIZE_FLAGS} -DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}
  -DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS} -DCMAKE_MODULE_LINKER_FLAGS=${SANITIZE_FLAGS})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/host_c -B ${WORK_DIR}/cmake-host ${cmake_args})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-host)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/kernel -B ${WORK_DIR}/cmake-kernel
  ${cmake_args} -DORV_KERNEL_SOURCE=${SOURCE_DIR}/examples/kernels/host/saxpy.cpp)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-kernel)
file(STRINGS ${WORK_DIR}/cmake-kernel/CMakeCache.txt found REGEX "^orv_DIR:")
if(NOT found STREQUAL "orv_DIR:PATH=${prefix}/lib/cmake/orv")
  message(FATAL_ERROR "find_package(orv) did not take the installed package: ${found}")
endif()
set(cmake_module "")
if(SIMULATED_GPU)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/gpu_module -B ${WORK_DIR}/cmake-module
    ${cmake_args} -DORV_MODULE_SOURCE=${SOURCE_DIR}/examples/kernels/sim/saxpy.cpp)
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-module)
  set(cmake_module ${WORK_DIR}/cmake-module/kernels/sim/saxpy.so)
endif()
run_both(${WORK_DIR}/cmake-host/host_c ${WORK_DIR}/cmake-kernel/lib/kernels/libsaxpy.so
  "${cmake_module}")

# Through pkg-config, which finds the plugins' folder too.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig)
run(${PKG_CONFIG} --cflags orv)
separate_arguments(host_cflags UNIX_COMMAND "${output}")
run(${PKG_CONFIG} --cflags --libs orv-host-kernel)
separate_arguments(kernel_flags UNIX_COMMAND "${output}")
run(${PKG_CONFIG} --variable=plugindir orv)
string(STRIP "${output}" plugindir)
file(REAL_PATH ${plugindir} plugindir)
file(REAL_PATH ${prefix}/lib libdir)
if(NOT plugindir STREQUAL libdir)
  message(FATAL_ERROR "pkg-config's plugindir is ${plugindir}, not ${libdir}")
endif()
separate_arguments(sanitize UNIX_COMMAND "${SANITIZE_FLAGS}")
set(out ${WORK_DIR}/pkg-config)
file(MAKE_DIRECTORY ${out})
run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${sanitize} ${host_cflags}
  ${SOURCE_DIR}/examples/host_c/host_c.c -o ${out}/host_c -ldl -lm)
run(${CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror -shared -fPIC -fvisibility=hidden
  ${sanitize} ${SOURCE_DIR}/examples/kernels/host/saxpy.cpp -o ${out}/libsaxpy.so ${kernel_flags})
# A kernel in C (the one docs/host_kernels.md shows) through the same flags: its barrier wait
# is resolved at link time, and the library exports its kernel alone.
run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror -shared -fPIC -fvisibility=hidden ${sanitize}
  ${C_KERNEL} -o ${out}/libreverse_blocks.so -Wl,--no-undefined ${kernel_flags})
run(nm -D --defined-only ${out}/libreverse_blocks.so)
if(NOT output MATCHES " T reverse_blocks\n" OR output MATCHES "orv_host_barrier_wait")
  message(FATAL_ERROR "the C kernel library exports the wrong symbols:\n${output}")
endif()
set(pkg_module "")
if(SIMULATED_GPU)
  run(${PKG_CONFIG} --cflags orv-sim-kernel)
  separate_arguments(module_flags UNIX_COMMAND "${output}")
  run(${CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror -shared -fPIC -fvisibility=hidden
    ${sanitize} ${SOURCE_DIR}/examples/kernels/sim/saxpy.cpp -o ${out}/saxpy.so ${module_flags})
  set(pkg_module ${out}/saxpy.so)
endif()
run_both(${out}/host_c ${out}/libsaxpy.so "${pkg_module}")
