// Sanitizer settings of the fuzzers, built in so that a plain run needs no environment.
// Work-items run on fibers whose stacks ASan cannot follow for use-after-return; buffers the
// plugins cannot allocate must come back as a failed malloc, not an abort, and a request
// above 256 MiB counts as one (touching more would near libFuzzer's 2 GiB limit). The runtime is
// the shared one that the plugins need; libFuzzer's own libstdc++ comes before it in the program's
// list, which is harmless, as libstdc++ defines none of the functions the runtime intercepts.
extern "C" const char* __asan_default_options() {
    return "detect_stack_use_after_return=0:allocator_may_return_null=1:"
           "max_allocation_size_mb=256:detect_leaks=1:verify_asan_link_order=0";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
