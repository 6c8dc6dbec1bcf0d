# One cache option picks the sanitizers for the whole tree: "address;undefined", "thread" or empty.
set(ORV_SANITIZE "" CACHE STRING "Sanitizers to build with (address;undefined, thread, or empty)")

if(ORV_SANITIZE)
  include(CheckCXXSourceCompiles)
  list(JOIN ORV_SANITIZE "," _orv_sanitizers)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=${_orv_sanitizers}")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=${_orv_sanitizers}")
  check_cxx_source_compiles("int main() { return 0; }" ORV_SANITIZER_WORKS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT ORV_SANITIZER_WORKS)
    message(FATAL_ERROR "The compiler cannot build with -fsanitize=${_orv_sanitizers}")
  endif()
  add_compile_options(-fsanitize=${_orv_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_orv_sanitizers})
endif()

# Environment handed to every test: halt on the first report, with the commented suppressions.
set(ORV_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=1:detect_stack_use_after_return=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp")
