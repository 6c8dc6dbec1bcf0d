# cmake -DHOST_C=... -DHOST_PLUGIN=... -DKERNEL=... -DWORK_DIR=... -P wait_policy_trace.cmake
#
# ORVANE_WAIT_POLICY as the host plugin reads it: the example host runs in a process of its
# own for each setting, with a timeline trace, and every worker's start mark gives the spin
# that setting chose. A pool with more workers (one per processor of the machine) than the
# processors this process may run on waits passively whatever the setting.
execute_process(COMMAND nproc OUTPUT_VARIABLE allowed OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND nproc --all OUTPUT_VARIABLE processors OUTPUT_STRIP_TRAILING_WHITESPACE)
set(active_spin 10000)
if(allowed LESS processors)
  set(active_spin 0)
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
# setting, then the spin in microseconds that it gives; "-" leaves the variable unset
set(cases - ${active_spin} active ${active_spin} passive 0 PaSsIvE 0 sleep ${active_spin})
list(LENGTH cases n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET cases ${i} setting)
  list(GET cases ${j} spin)
  set(trace ${WORK_DIR}/case${i}.json)
  if(setting STREQUAL "-")
    unset(ENV{ORVANE_WAIT_POLICY})
  else()
    set(ENV{ORVANE_WAIT_POLICY} "${setting}")
  endif()
  set(ENV{ORVANE_TRACE_FILE} ${trace})
  execute_process(COMMAND ${HOST_C} ${HOST_PLUGIN} ${KERNEL} RESULT_VARIABLE status
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ORVANE_WAIT_POLICY '${setting}': host_c failed (${status})\n${out}${err}")
  endif()
  file(READ ${WORK_DIR}/case${i}.host.json text)
  string(REGEX MATCHALL "\"name\":\"worker start\"[^\n]*" marks "${text}")
  if(NOT marks)
    message(FATAL_ERROR "ORVANE_WAIT_POLICY '${setting}': no worker start mark in the trace")
  endif()
  foreach(mark IN LISTS marks)
    if(NOT mark MATCHES "\"args\":{\"spin us\":${spin}}")
      message(FATAL_ERROR
        "ORVANE_WAIT_POLICY '${setting}': a worker spins otherwise than ${spin} us:\n${mark}")
    endif()
  endforeach()
endforeach()
