# The two entry points of the README, plus the benchmark.
#   make demo   set up, build the release preset and run the main job
#   make test   set up, build the debug (ASan+UBSan) and tsan presets and run every test
JOBS ?= $(shell nproc)

.PHONY: demo test bench deps release debug tsan clean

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

demo: release
	./scripts/demo.sh build

test: debug tsan
	ctest --preset debug -j $(JOBS) --timeout 300
	ctest --preset tsan -j $(JOBS) --timeout 300

bench: release
	cmake --build --preset release --target bench_host -j $(JOBS)
	./build/bin/bench_host --json build/bench/host.json

clean:
	rm -rf build build-debug build-tsan
