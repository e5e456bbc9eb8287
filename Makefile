# Entry points. `make run` and `make test` install what is missing, build and
# then start the program or run the tests. SANITIZE=1 builds a separate tree
# with AddressSanitizer and UndefinedBehaviorSanitizer.

JOBS    ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD   ?= build-sanitize
CMAKE_FLAGS += -DKV58_SANITIZE=ON
else
BUILD   ?= build
endif
BUILD_TYPE ?= RelWithDebInfo
CTEST   = ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --no-tests=error

# ccache shares objects between checkouts in different folders (worktrees,
# CI's fresh clone): paths under the tree are hashed relative to it.
export CCACHE_BASEDIR  ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

# Sanitizer runs stop at the first report.
export ASAN_OPTIONS  ?= detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1

.PHONY: all deps configure build run test test-slow bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-program $(BUILD)/app/kv58mp3man

test: build
	@$(CTEST) -LE 'slow|perf'

test-slow: build
	@$(CTEST) -L slow

bench: CMAKE_FLAGS += -DKV58_BUILD_BENCH=ON
bench: BUILD_TYPE = Release
bench: BUILD = build-bench
bench: build
	@scripts/run-benchmarks build-bench

clean:
	rm -rf build build-sanitize build-bench
