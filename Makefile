# Entry points: `make demo` and `make test`. Each installs what is missing, then builds what it runs.
JOBS ?= $(shell nproc)
BUILD ?= build
FUZZ_SECONDS ?= 10
CMAKE_COMMON = -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The sanitizer builds keep line tables only (-g1): their reports still name every file and line, and full
# debugging information made their compiles take two to three times as long.
SANITIZER_COMMON = $(CMAKE_COMMON) "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
# Configures build folder $(1) with the remaining arguments; a new folder gets Ninja, which keeps every core
# busy and logs how long each step took (scripts/time-ci reads that log), an existing one keeps its generator.
configure = cmake -S . -B $(1) $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)

.PHONY: all deps demo test check build-asan build-tsan build-fuzz test-asan test-tsan fuzz bench bench-smoke consumer clean format format-check FORCE
.PHONY: release-configure build-bench package package-check
.PHONY: test-python bench-python wheel

all: $(BUILD)/release/.built

deps:
	@scripts/install-deps

# One release folder serves the demo, the installation checks, the packages and the benchmarks, so
# the library is compiled once. It is configured for /usr, the prefix of the Debian packages;
# `cmake --install --prefix` puts it anywhere else.
release-configure: deps
	$(call configure,$(BUILD)/release) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DTOVCOMMON_BUILD_TESTS=OFF \
	    -DCMAKE_INSTALL_PREFIX=/usr

$(BUILD)/release/.built: release-configure FORCE
	cmake --build $(BUILD)/release -j $(JOBS)
	@touch $@

demo: release-configure
	cmake --build $(BUILD)/release -j $(JOBS) --target tovcommon
	$(BUILD)/release/tools/tovcommon/tovcommon demo

# The whole suite: the formatting check, AddressSanitizer and UndefinedBehaviorSanitizer with warnings as errors, the
# thread-heavy tests under ThreadSanitizer, every fuzz target's seeds and then every fuzz target for a bounded
# time, a short run of every benchmark, a consumer project built against a moved installation and against
# the Debian packages (which lintian checks). The ASan suite runs last. scripts/run-stages runs the stages in
# order and ends with the time each took.
TEST_STAGES = format-check build-asan build-tsan build-fuzz all \
    test-python consumer package-check fuzz bench-smoke test-tsan test-asan

test: deps
	MAKE="$(MAKE)" scripts/run-stages $(TEST_STAGES)

# Quick feedback while developing: the sanitizer build of the library, the tool and the unit tests, and the
# unit tests run once.
check: deps
	$(MAKE) build-asan
	$(MAKE) test-asan

# The fuzz targets' seeds are replayed by the libFuzzer build, so this build does not compile them again.
build-asan:
	$(call configure,$(BUILD)/asan) $(SANITIZER_COMMON) -DTOVCOMMON_SANITIZE=address,undefined -DTOVCOMMON_WERROR=ON \
	    -DTOVCOMMON_FUZZ_REPLAY=OFF
	cmake --build $(BUILD)/asan -j $(JOBS)

build-tsan:
	$(call configure,$(BUILD)/tsan) $(SANITIZER_COMMON) -DTOVCOMMON_SANITIZE=thread -DTOVCOMMON_WERROR=ON \
	    -DTOVCOMMON_THREADS_TESTS_ONLY=ON -DTOVCOMMON_BUILD_TOOLS=OFF -DTOVCOMMON_FUZZ_REPLAY=OFF
	cmake --build $(BUILD)/tsan -j $(JOBS)

build-fuzz:
	CC=clang CXX=clang++ $(call configure,$(BUILD)/fuzz) $(SANITIZER_COMMON) -DTOVCOMMON_BUILD_FUZZERS=ON \
	    -DTOVCOMMON_BUILD_TESTS=OFF -DTOVCOMMON_BUILD_TOOLS=OFF -DTOVCOMMON_FUZZ_REPLAY=OFF \
	    -DTOVCOMMON_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build $(BUILD)/fuzz -j $(JOBS)

test-asan:
	cd $(BUILD)/asan && ctest -j $(JOBS) --output-on-failure

test-tsan:
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j $(JOBS) --output-on-failure

fuzz:
	cd $(BUILD)/fuzz && ctest -j $(JOBS) --output-on-failure
	scripts/run-fuzzers $(BUILD)/fuzz $(FUZZ_SECONDS)

# The benchmarks are switched on in the release folder, where the library is already built.
build-bench: release-configure
	$(call configure,$(BUILD)/release) -DTOVCOMMON_BUILD_BENCH=ON
	cmake --build $(BUILD)/release -j $(JOBS)

# One pair of runs per ratio: the smoke run shows that every benchmark and ratio still works, not the figures.
bench-smoke: build-bench
	scripts/run-benchmarks $(BUILD)/release --benchmark_min_time=0.01 --ratio_pairs=1
	$(MAKE) bench-python PYTHON_BENCH_ARGS=--quick

bench: build-bench
	scripts/run-benchmarks $(BUILD)/release
	$(MAKE) bench-python

# Installs into a scratch prefix and moves it away before building consumers against it: nothing may
# depend on where the installation was first put.
consumer: $(BUILD)/release/.built
	rm -rf $(BUILD)/consumer
	cmake --install $(BUILD)/release --prefix $(CURDIR)/$(BUILD)/consumer/installed
	mv $(BUILD)/consumer/installed $(BUILD)/consumer/moved
	scripts/check-consumer $(BUILD)/consumer/moved $(BUILD)/consumer/check

# The Debian packages (library, development files, tool, Python module) in $(BUILD)/release/packages.
package: $(BUILD)/release/.built
	rm -rf $(BUILD)/release/packages
	cd $(BUILD)/release && cpack
	ls $(BUILD)/release/packages/*.deb

package-check: package
	scripts/check-packages $(BUILD)/release/packages $(BUILD)/package-check

# The Python module is built with the release build (never under a sanitizer) and tested with Debian's
# interpreter; pytest's exit status 5 (no test collected) fails the target like any other failure.
PYTHON = /usr/bin/python3
PYTHON_MODULE_DIR = $(CURDIR)/$(BUILD)/release/python

# The tests install the wheel into fresh virtual environments, so it is built first.
test-python: wheel
	PYTHONPATH=$(PYTHON_MODULE_DIR) TOVCOMMON_WHEEL_DIR=$(CURDIR)/$(BUILD)/release/wheel \
	    $(PYTHON) -m pytest -q -p no:cacheprovider tests/python

# A wheel of the Python package carrying the library, for any CPython of the version the release build's
# extension is for (pip install --no-deps), in $(BUILD)/release/wheel.
wheel: $(BUILD)/release/.built
	cmake --build $(BUILD)/release --target tovcommon_wheel
	ls $(BUILD)/release/wheel/*.whl

bench-python: $(BUILD)/release/.built
	PYTHONPATH=$(PYTHON_MODULE_DIR) $(PYTHON) bench/python_bench.py $(PYTHON_BENCH_ARGS)
	PYTHONPATH=$(PYTHON_MODULE_DIR) $(PYTHON) bench/viewer_bench.py \
	    --tool $(CURDIR)/$(BUILD)/release/tools/tovcommon/tovcommon $(PYTHON_BENCH_ARGS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

# Fails on any source that `make format` would change, and shows where.
format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)

FORCE:
