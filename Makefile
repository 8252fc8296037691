# Entry points: `make demo` and `make test`. Each installs what is missing, then builds what it runs.
JOBS ?= $(shell nproc)
BUILD ?= build
FUZZ_SECONDS ?= 10
CMAKE_COMMON = -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: test-python bench-python
.PHONY: all deps demo test build-asan build-tsan build-fuzz test-asan test-tsan fuzz bench bench-smoke consumer clean format FORCE

all: $(BUILD)/release/.built

deps:
	@scripts/install-deps

$(BUILD)/release/.built: deps FORCE
	cmake -S . -B $(BUILD)/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DTOVCOMMON_BUILD_BENCH=ON \
	    -DTOVCOMMON_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(CURDIR)/$(BUILD)/release/prefix
	cmake --build $(BUILD)/release -j $(JOBS)
	@touch $@

demo: $(BUILD)/release/.built
	$(BUILD)/release/tools/tovcommon/tovcommon demo

# The whole suite: AddressSanitizer and UndefinedBehaviorSanitizer with warnings as errors, the
# thread-heavy tests under ThreadSanitizer, every fuzz target for a bounded time, a short run of every
# benchmark, and a consumer project built against an installation. The ASan suite runs last.
test: deps
	$(MAKE) build-asan build-tsan build-fuzz $(BUILD)/release/.built
	$(MAKE) test-python
	$(MAKE) consumer fuzz bench-smoke test-tsan test-asan

build-asan:
	cmake -S . -B $(BUILD)/asan $(CMAKE_COMMON) -DTOVCOMMON_SANITIZE=address,undefined -DTOVCOMMON_WERROR=ON
	cmake --build $(BUILD)/asan -j $(JOBS)

build-tsan:
	cmake -S . -B $(BUILD)/tsan $(CMAKE_COMMON) -DTOVCOMMON_SANITIZE=thread -DTOVCOMMON_WERROR=ON \
	    -DTOVCOMMON_THREADS_TESTS_ONLY=ON -DTOVCOMMON_BUILD_TOOLS=OFF -DTOVCOMMON_FUZZ_REPLAY=OFF
	cmake --build $(BUILD)/tsan -j $(JOBS)

build-fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz $(CMAKE_COMMON) -DTOVCOMMON_BUILD_FUZZERS=ON \
	    -DTOVCOMMON_BUILD_TESTS=OFF -DTOVCOMMON_BUILD_TOOLS=OFF -DTOVCOMMON_FUZZ_REPLAY=OFF \
	    -DTOVCOMMON_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build $(BUILD)/fuzz -j $(JOBS)

test-asan:
	cd $(BUILD)/asan && ctest -j $(JOBS) --output-on-failure

test-tsan:
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j $(JOBS) --output-on-failure

fuzz:
	scripts/run-fuzzers $(BUILD)/fuzz $(FUZZ_SECONDS)

bench-smoke:
	scripts/run-benchmarks $(BUILD)/release --benchmark_min_time=0.01
	$(MAKE) bench-python PYTHON_BENCH_ARGS=--quick

bench: $(BUILD)/release/.built
	scripts/run-benchmarks $(BUILD)/release
	$(MAKE) bench-python

consumer: $(BUILD)/release/.built
	rm -rf $(BUILD)/release/prefix $(BUILD)/consumer
	cmake --install $(BUILD)/release
	cmake -S tests/consumer -B $(BUILD)/consumer -DCMAKE_PREFIX_PATH=$(CURDIR)/$(BUILD)/release/prefix
	cmake --build $(BUILD)/consumer
	LD_LIBRARY_PATH=$(CURDIR)/$(BUILD)/release/prefix/lib $(BUILD)/consumer/consumer
	PKG_CONFIG_PATH=$(CURDIR)/$(BUILD)/release/prefix/lib/pkgconfig pkg-config --exists TovCommonUtilities

# The Python module is built with the release build (never under a sanitizer) and tested with Debian's
# interpreter; pytest's exit status 5 (no test collected) fails the target like any other failure.
PYTHON = /usr/bin/python3
PYTHON_MODULE_DIR = $(CURDIR)/$(BUILD)/release/python

test-python: $(BUILD)/release/.built
	PYTHONPATH=$(PYTHON_MODULE_DIR) $(PYTHON) -m pytest -q -p no:cacheprovider tests/python

bench-python: $(BUILD)/release/.built
	PYTHONPATH=$(PYTHON_MODULE_DIR) $(PYTHON) bench/python_bench.py $(PYTHON_BENCH_ARGS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)

FORCE:
