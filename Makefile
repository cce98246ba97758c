# The project's commands. `make test` and `make run` do their own set-up and build first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build test run bench sanitize format clean

setup:
	@bash scripts/setup

configure:
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
		cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo; fi

build: setup configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@bash scripts/run_tests $(BUILD_DIR)

# Only the program and what it embeds: the test suites and benchmarks wait for `make test` and `make bench`.
run: setup configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target velmora
	@bash scripts/run_program $(BUILD_DIR)

bench: build
	@bash scripts/run_bench $(BUILD_DIR)

# The C++ suites under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan), the threaded parts'
# suites under ThreadSanitizer (build-tsan); four jobs unless JOBS says otherwise.
sanitize: setup
	@JOBS=$(if $(filter command line environment,$(origin JOBS)),$(JOBS),4) bash scripts/run_sanitizers

format:
	@git ls-files "*.cpp" "*.hpp" | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
