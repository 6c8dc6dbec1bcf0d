# cmake -DORVINFO=... -DHOST_PLUGIN=... -DGPU_PLUGIN=... -DNOT_A_PLUGIN=... -DVERSION=...
#   -DWORK_DIR=... -P orvinfo_output.cmake
#
# orvinfo as its users read it, on two simulated GPUs whose second device is set apart by the
# environment: the human form in its units, the JSON form's raw values, the plugins it finds by
# itself, what it says of a plugin without devices, its version, and one message with status 1
# for a plugin that cannot be found or loaded and for a library that is no plugin.

set(ENV{ORV_SIM_DEVICES} 2)
set(ENV{ORV_SIM_1_CLOCK_KHZ} 1234500)
set(ENV{ORV_SIM_1_MEMORY} 6G)
set(ENV{ORV_SIM_1_BUS_WIDTH} 384)
set(ENV{ORV_SIM_1_GPU_UTILIZATION} 37)

include(${CMAKE_CURRENT_LIST_DIR}/program_runs.cmake)

# orvinfo(<arguments>...): run() of orvinfo.
macro(orvinfo)
  run(${ORVINFO} ${ARGN})
endmacro()

orvinfo(${HOST_PLUGIN} ${GPU_PLUGIN})
expect("orvinfo failed on both plugins" status EQUAL 0)
# The second device's section, in human units; the clock rates and the bus width are answered
# though the device does not list them.
string(REGEX MATCH "  Device 1\n.*" device1 "${out}")
foreach(line
    "Global memory +6 GiB \\(6442450944 bytes\\)"
    "Shared memory per block \\(opt-in\\) +99 KiB \\(101376 bytes\\)"
    "Core clock +1234.50 MHz"
    "Memory clock +7000 MHz"
    "Memory bus width +384 bits"
    "Core utilization +37 %")
  expect("device 1 has no line matching '${line}'" device1 MATCHES "\n    ${line}\n")
endforeach()
expect("the host plugin's runtime is not described first"
  out MATCHES "^Plugin [^\n]*host_backend.so\n.*  Runtime\n    Name +cpu\n")

# The host device carries the machine's processor model and memory.
expect("the host device has no machine lines" out MATCHES
  "  Device 0\n    Name +cpu\n.*    Processor model \\(machine\\) +[^\n]+\n    Memory \\(machine\\) +[0-9.]+ [KMGT]iB")

orvinfo(--json ${HOST_PLUGIN} ${GPU_PLUGIN})
expect("orvinfo --json failed" status EQUAL 0)
string(JSON schema GET "${out}" schema_version)
string(JSON json_version GET "${out}" orvinfo_version)
string(JSON plugins LENGTH "${out}" plugins)
expect("--json has schema ${schema}, not 1" schema EQUAL 1)
expect("--json names version ${json_version}, not ${VERSION}" json_version STREQUAL VERSION)
expect("--json describes ${plugins} plugins, not 2" plugins EQUAL 2)
string(JSON host_name GET "${out}" plugins 0 runtime properties Name)
string(JSON host_memory GET "${out}" plugins 0 devices 0 machine memory_bytes)
string(JSON host_model GET "${out}" plugins 0 devices 0 machine processor_model)
string(JSON devices LENGTH "${out}" plugins 1 devices)
string(JSON index GET "${out}" plugins 1 devices 1 index)
string(JSON clock GET "${out}" plugins 1 devices 1 properties CoreClockRate)
string(JSON memory GET "${out}" plugins 1 devices 1 properties GlobalMemorySize)
string(JSON first_clock GET "${out}" plugins 1 devices 0 properties CoreClockRate)
expect("the host runtime's name is ${host_name}" host_name STREQUAL cpu)
expect("the host machine's memory is ${host_memory} bytes" host_memory GREATER 0)
string(LENGTH "${host_model}" host_model_length)
expect("the host machine's processor model is empty" host_model_length GREATER 0)
expect("the GPU plugin has ${devices} devices, not 2" devices EQUAL 2)
expect("the second device's index is ${index}" index EQUAL 1)
expect("device 1's clock is ${clock} kHz" clock EQUAL 1234500)
expect("device 1's memory is ${memory} bytes" memory EQUAL 6442450944)
expect("device 0's clock is ${first_clock} kHz, not the default 1500000"
  first_clock EQUAL 1500000)

orvinfo(--version)
expect("orvinfo --version says '${out}'" status EQUAL 0 AND out STREQUAL "orvinfo ${VERSION}\n")

# A GPU plugin whose platform fails to start has no devices: said on standard output with the
# way to see why, and not an error.
set(ENV{ORV_SIM_FAIL} cuInit:999)
orvinfo(${GPU_PLUGIN})
unset(ENV{ORV_SIM_FAIL})
expect("a plugin without devices is not described with status 0 and a quiet standard error"
  status EQUAL 0 AND err MATCHES "^$")
expect("a plugin without devices does not say so and how to see why"
  out MATCHES "    Devices +0\n  No devices[^\n]*ORVANE_LOG_ENABLE=1")

# Found by itself: ORV_PLUGIN_PATH's folders first, then ../lib beside orvinfo, each plugin
# once; a bare name is looked up in the same folders.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(CREATE_LINK ${HOST_PLUGIN} ${WORK_DIR}/libsecond_backend.so SYMBOLIC)
file(TOUCH ${WORK_DIR}/libnot_a_plugin.so.1)
orvinfo()
expect("orvinfo without a plugin failed" status EQUAL 0)
get_filename_component(lib_dir ${GPU_PLUGIN} DIRECTORY)
foreach(plugin ${HOST_PLUGIN} ${GPU_PLUGIN})
  get_filename_component(name ${plugin} NAME)
  expect("orvinfo without a plugin did not find ${name} beside it"
    out MATCHES "Plugin [^\n]*/${name}\n")
endforeach()
set(ENV{ORV_PLUGIN_PATH} "/no/such/folder:${WORK_DIR}")
orvinfo()
expect("ORV_PLUGIN_PATH's plugin is not described first, or a plugin twice"
  status EQUAL 0 AND out MATCHES "^Plugin ${WORK_DIR}/libsecond_backend.so\n"
  AND NOT out MATCHES "libhost_backend.so" AND out MATCHES "libgpu_backend.so")
orvinfo(second)
expect("the bare name 'second' was not found in ORV_PLUGIN_PATH"
  status EQUAL 0 AND out MATCHES "^Plugin ${WORK_DIR}/libsecond_backend.so\n")
unset(ENV{ORV_PLUGIN_PATH})
orvinfo(gpu)
expect("the bare name 'gpu' was not found beside orvinfo"
  status EQUAL 0 AND out MATCHES "^Plugin [^\n]*/libgpu_backend.so\n")
orvinfo(second)
expect("a bare name that names no plugin did not end the run with one message and status 1"
  status EQUAL 1 AND err MATCHES "^orvinfo: no plugin named second in [^\n]*\n$")

# ../lib is taken from where orvinfo itself lies: a copy of it in a prefix of its own finds the
# plugin of that prefix, and without one says where it looked.
file(MAKE_DIRECTORY ${WORK_DIR}/prefix/bin ${WORK_DIR}/prefix/lib)
file(COPY ${ORVINFO} DESTINATION ${WORK_DIR}/prefix/bin)
get_filename_component(orvinfo_name ${ORVINFO} NAME)
set(ORVINFO ${WORK_DIR}/prefix/bin/${orvinfo_name})
file(CREATE_LINK ${HOST_PLUGIN} ${WORK_DIR}/prefix/lib/libhost_backend.so SYMBOLIC)
orvinfo()
expect("a moved orvinfo did not describe the plugin beside it, and it alone"
  status EQUAL 0 AND out MATCHES "^Plugin ${WORK_DIR}/prefix/lib/libhost_backend.so\n"
  AND NOT out MATCHES "libgpu_backend.so")
file(REMOVE_RECURSE ${WORK_DIR}/prefix/lib)
orvinfo()
expect("orvinfo without any plugin to find did not say so with status 1"
  status EQUAL 1 AND out MATCHES "^$" AND err MATCHES "^orvinfo: no plugin \\(lib\\*_backend.so\\) in [^\n]*\n$")

orvinfo(${HOST_PLUGIN} ${CMAKE_CURRENT_LIST_DIR}/no-such-plugin.so)
expect("an unloadable plugin did not end the run with status 1" status EQUAL 1)
expect("an unloadable plugin gave more than one message"
  err MATCHES "^orvinfo: cannot load [^\n]*no-such-plugin.so: [^\n]*\n$")
expect("orvinfo printed before every plugin was loaded" out MATCHES "^$")

orvinfo(${NOT_A_PLUGIN})
expect("a library that is no plugin did not end the run with status 1" status EQUAL 1)
expect("a library that is no plugin gave the wrong message"
  err MATCHES "^orvinfo: [^\n]* does not export orvGetRuntimeProperty\n$")
