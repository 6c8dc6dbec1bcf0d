# cmake -DORVINFO=... -DORVMODES=... -DORVTRACE=... -DHOST_C=... -DHOST_PLUGIN=...
#   -DHOST_KERNELS=... -DGPU_PLUGIN=... -DGPU_MODULES=... -DWORK_DIR=... -P tool_programs.cmake
#
# The tools as programs: what each says, on which stream, and with which exit status, for
# --help, an unknown option, a file it cannot read, and (orvmodes, orvtrace) a run that works.

include(${CMAKE_CURRENT_LIST_DIR}/program_runs.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/empty)
# Not a file anyone can read, root included: a path under a regular file.
set(unreadable ${CMAKE_CURRENT_LIST_FILE}/trace.json)

# orvinfo
run(${ORVINFO} --help)
expect("orvinfo --help" status EQUAL 0 AND err MATCHES "^$"
  AND out MATCHES "^usage: [^\n]*orvinfo \\[--json\\] \\[<plugin>...\\]\n")
run(${ORVINFO} --bogus)
expect("orvinfo --bogus" status EQUAL 2 AND out MATCHES "^$"
  AND err MATCHES "^orvinfo: unknown option --bogus\nusage: [^\n]*orvinfo ")
run(${ORVINFO} ${unreadable})
expect("orvinfo on an unreadable file" status EQUAL 1 AND out MATCHES "^$"
  AND err MATCHES "^orvinfo: cannot load ${unreadable}: [^\n]+\n$")

# orvmodes takes exactly its four arguments.
set(modes_usage
  "usage: [^\n]*orvmodes <libhost_backend.so> <host kernel folder> <libgpu_backend.so> <GPU module folder>\n$")
foreach(arguments "" "--help" "--bogus")
  run(${ORVMODES} ${arguments})
  expect("orvmodes '${arguments}'" status EQUAL 2 AND out MATCHES "^$"
    AND err MATCHES "^${modes_usage}")
endforeach()
run(${ORVMODES} ${unreadable} ${HOST_KERNELS} ${GPU_PLUGIN} ${GPU_MODULES})
expect("orvmodes with an unreadable plugin" status EQUAL 1
  AND err MATCHES "^orvmodes: cannot load ${unreadable}: [^\n]+\n$")
run(${ORVMODES} ${HOST_PLUGIN} ${WORK_DIR}/empty ${GPU_PLUGIN} ${GPU_MODULES})
expect("orvmodes with a folder without kernels" status EQUAL 1
  AND err MATCHES "^orvmodes: loading ${WORK_DIR}/empty/libsaxpy.so failed: InvalidLibrary\n$")
run(${ORVMODES} ${HOST_PLUGIN} ${HOST_KERNELS} ${GPU_PLUGIN} ${GPU_MODULES})
expect("orvmodes failed" status EQUAL 0 AND err MATCHES "^$")
foreach(row
    "host  saxpy       direct" "host  block sums  direct" "host  saxpy       timed"
    "host  block sums  timed" "gpu   saxpy       direct" "gpu   block sums  direct"
    "gpu   saxpy       captured" "gpu   block sums  captured" "gpu   saxpy       timed"
    "gpu   block sums  timed" "gpu   saxpy       captured\\+timed"
    "gpu   block sums  captured\\+timed" "gpu   saxpy       no-wait"
    "gpu   block sums  no-wait")
  expect("orvmodes has no verified line '${row}'" out MATCHES "\n  ${row} +verified")
endforeach()
expect("orvmodes does not say the plugins agree" out MATCHES
  "\nboth plugins computed the same verified results in every mode\n$")

# orvtrace
run(${ORVTRACE} --help)
expect("orvtrace --help" status EQUAL 0 AND err MATCHES "^$" AND out MATCHES "^usage: orvtrace ")
foreach(arguments "--bogus" "-x")
  run(${ORVTRACE} ${arguments} ${WORK_DIR}/none.json)
  expect("orvtrace ${arguments}" status EQUAL 2 AND out MATCHES "^$"
    AND err MATCHES "^orvtrace: unknown option ${arguments}\nusage: orvtrace ")
endforeach()
run(${ORVTRACE})
expect("orvtrace without a file" status EQUAL 2 AND err MATCHES "^usage: orvtrace ")
file(WRITE ${WORK_DIR}/not-a-trace.json "this is no trace\n")
set(ENV{ORVANE_TRACE_FILE} ${WORK_DIR}/run.json)
run(${HOST_C} ${HOST_PLUGIN} ${HOST_KERNELS}/libsaxpy.so)
unset(ENV{ORVANE_TRACE_FILE})
expect("host_c did not run" status EQUAL 0)
# Each file on its own: the ones that cannot be read or parsed are named on standard error,
# the trace between them is summarised, and the status says something failed.
run(${ORVTRACE} ${unreadable} ${WORK_DIR}/run.host.json ${WORK_DIR}/not-a-trace.json)
expect("orvtrace over three files" status EQUAL 1
  AND err MATCHES "^orvtrace: cannot read ${unreadable}\norvtrace: ${WORK_DIR}/not-a-trace.json: [^\n]+\n$"
  AND out MATCHES "^${WORK_DIR}/run.host.json\n.*\nlaunch +kernel +tasks +total[^\n]*\n +1 saxpy ")
