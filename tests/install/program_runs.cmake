# What the program checks of this folder share, included by each (cmake -P) script.

# run(<program> <arguments>...): status, out and err of one run.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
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
