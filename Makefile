# The two entry points of the README, plus the benchmark.
#   make demo   set up, build the release preset and run the main job
#   make test   set up, build the debug (ASan+UBSan), tsan and plain presets and run every test,
#               then the cuda12 lane
JOBS ?= $(shell nproc)
# A test runs once: one that fails now and then is a fault in the code or in the test, and a
# second run would hide it.
CTEST_ARGS = -j $(JOBS) --timeout 300

.PHONY: demo test bench deps release debug tsan plain cuda12 fuzz fuzz-build fuzz-smoke clean

deps:
	./scripts/install_deps.sh

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

debug: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

# The tsan lane runs the concurrency suites only, so it builds only them.
tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan --target concurrency_tests -j $(JOBS)

# The process suites without sanitizers: fork with other threads alive is their subject, and
# the address sanitizer's allocator is not fork-safe while they allocate.
plain: deps
	cmake --preset plain >/dev/null
	cmake --build --preset plain -j $(JOBS)

# The simulated GPU and the GPU backend built against the real CUDA 12 headers from PyPI's
# wheels (cached in build/cuda12-wheels), and their suites. Without the wheels the lane is
# skipped, saying so in one line.
CUDA12_WHEELS := build/cuda12-wheels
cuda12: deps
	@if reason=$$(./scripts/fetch_cuda12_headers.sh $(CUDA12_WHEELS) 2>&1); then \
	  cmake --preset cuda12 >/dev/null && \
	  cmake --build --preset cuda12 -j $(JOBS) && \
	  ctest --preset cuda12 $(CTEST_ARGS); \
	else \
	  echo "cuda12 lane skipped: $$reason"; \
	fi

# The call-sequence fuzzers of both plugins, built with clang 14 into build-fuzz/ (fuzz/ is a
# CMake project of its own): `make fuzz` runs 100,000 inputs each, the test target a smoke run.
FUZZ_DIR := build-fuzz
fuzz-build: deps
	cmake -S fuzz -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: fuzz-build
	./fuzz/run.sh $(FUZZ_DIR) 100000

fuzz-smoke: fuzz-build
	./fuzz/run.sh $(FUZZ_DIR) 5000

demo: release
	./scripts/demo.sh build

test: debug tsan plain
	ctest --preset debug $(CTEST_ARGS)
	ctest --preset tsan $(CTEST_ARGS)
	ctest --preset plain $(CTEST_ARGS)
	$(MAKE) --no-print-directory cuda12
	$(MAKE) --no-print-directory fuzz-smoke

bench: release
	cmake --build --preset release --target bench_host bench_gpu -j $(JOBS)
	./build/bin/bench_host --json build/bench/host.json
	./build/bin/bench_gpu --json build/bench/gpu.json

clean:
	rm -rf build build-debug build-tsan build-plain build-cuda12 build-fuzz
