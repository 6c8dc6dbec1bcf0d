# cmake -DORVINFO=... -DHOST_PLUGIN=... -DGPU_PLUGIN=... -DNOT_A_PLUGIN=... -P orvinfo_output.cmake
#
# orvinfo as its users read it, on two simulated GPUs whose second device is set apart by the
# environment: the human form in its units, the JSON form's raw values, and one message with
# status 1 for a plugin that cannot be loaded and for a library that is no plugin.

set(ENV{ORV_SIM_DEVICES} 2)
set(ENV{ORV_SIM_1_CLOCK_KHZ} 1234500)
set(ENV{ORV_SIM_1_MEMORY} 6G)
set(ENV{ORV_SIM_1_BUS_WIDTH} 384)
set(ENV{ORV_SIM_1_GPU_UTILIZATION} 37)

function(orvinfo)
  execute_process(COMMAND ${ORVINFO} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  set(status ${status} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# expect(<message> <condition>...): the condition's words as if() takes them.
function(expect what)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "${what}\nstatus ${status}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endfunction()

orvinfo(${HOST_PLUGIN} ${GPU_PLUGIN})
expect("orvinfo failed on both plugins" status EQUAL 0)
# The second device's section, in human units; the clock rates and the bus width are answered
# though the device does not list them.
string(REGEX MATCH "  Device 1\n.*" device1 "${out}")
foreach(line
    "Global memory +6 GiB \\(6442450944 bytes\\)"
    "Shared memory per block +99 KiB \\(101376 bytes\\)"
    "Core clock +1234.50 MHz"
    "Memory clock +7000 MHz"
    "Memory bus width +384 bits"
    "Core utilization +37 %")
  expect("device 1 has no line matching '${line}'" device1 MATCHES "\n    ${line}\n")
endforeach()
expect("the host plugin's runtime is not described first"
  out MATCHES "^Plugin [^\n]*host_backend.so\n.*  Runtime\n    Name +cpu\n")

orvinfo(--json ${HOST_PLUGIN} ${GPU_PLUGIN})
expect("orvinfo --json failed" status EQUAL 0)
string(JSON plugins LENGTH "${out}")
expect("--json describes ${plugins} plugins, not 2" plugins EQUAL 2)
string(JSON host_name GET "${out}" 0 runtime properties Name)
string(JSON devices LENGTH "${out}" 1 devices)
string(JSON clock GET "${out}" 1 devices 1 properties CoreClockRate)
string(JSON memory GET "${out}" 1 devices 1 properties GlobalMemorySize)
string(JSON first_clock GET "${out}" 1 devices 0 properties CoreClockRate)
expect("the host runtime's name is ${host_name}" host_name STREQUAL cpu)
expect("the GPU plugin has ${devices} devices, not 2" devices EQUAL 2)
expect("device 1's clock is ${clock} kHz" clock EQUAL 1234500)
expect("device 1's memory is ${memory} bytes" memory EQUAL 6442450944)
expect("device 0's clock is ${first_clock} kHz, not the default 1500000"
  first_clock EQUAL 1500000)

orvinfo(${HOST_PLUGIN} ${CMAKE_CURRENT_LIST_DIR}/no-such-plugin.so)
expect("an unloadable plugin did not end the run with status 1" status EQUAL 1)
expect("an unloadable plugin gave more than one message"
  err MATCHES "^orvinfo: cannot load [^\n]*no-such-plugin.so: [^\n]*\n$")
expect("orvinfo printed before every plugin was loaded" out MATCHES "^$")

orvinfo(${NOT_A_PLUGIN})
expect("a library that is no plugin did not end the run with status 1" status EQUAL 1)
expect("a library that is no plugin gave the wrong message"
  err MATCHES "^orvinfo: [^\n]* does not export orvGetRuntimeProperty\n$")
