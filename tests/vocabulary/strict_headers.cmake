# cmake -DINCLUDE_DIR=... -DC_COMPILERS=... -DCXX_COMPILERS=... -DC_SOURCES=... -DCXX_SOURCES=...
#   -P strict_headers.cmake
#
# The public headers, and kernels written over them, compile without a single warning as ISO
# C11 and ISO C++17 with -pedantic, with every compiler given (lists separated by ","). C
# sources are compiled as C++ too.
string(REPLACE "," ";" c_compilers "${C_COMPILERS}")
string(REPLACE "," ";" cxx_compilers "${CXX_COMPILERS}")
string(REPLACE "," ";" c_sources "${C_SOURCES}")
string(REPLACE "," ";" cxx_sources "${CXX_SOURCES}")
set(strict -Wall -Wextra -pedantic -Werror -fsyntax-only -I${INCLUDE_DIR})

function(compile compiler)
  set(extra "")
  if(compiler MATCHES "clang")
    set(extra -Wgnu-zero-variadic-macro-arguments)
  endif()
  execute_process(COMMAND ${compiler} ${strict} ${extra} ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "")
    list(JOIN ARGN " " what)
    message(SEND_ERROR "${compiler} ${what}:\n${out}")
  endif()
  message(STATUS "${compiler} ${ARGN}: clean")
endfunction()

foreach(cc IN LISTS c_compilers)
  foreach(source IN LISTS c_sources)
    compile(${cc} -std=c11 ${source})
  endforeach()
endforeach()
foreach(cxx IN LISTS cxx_compilers)
  foreach(source IN LISTS cxx_sources)
    compile(${cxx} -std=c++17 -x c++ ${source})
  endforeach()
endforeach()
