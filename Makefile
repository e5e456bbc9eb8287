# Entry points. `make run` installs what building and running the program
# needs, builds it and starts it; `make test` (and `make bench`) install the
# test tools on top, build everything and run the tests. SANITIZE=1 builds a
# separate tree with AddressSanitizer and UndefinedBehaviorSanitizer.
#
# The flags a target gives CMake (KV58_FLAGS) and the user's CMAKE_FLAGS are
# separate variables, so `make test SANITIZE=1 CMAKE_FLAGS=...` keeps both.

JOBS    ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD   ?= build-sanitize
KV58_FLAGS := -DKV58_SANITIZE=ON
else
BUILD   ?= build
KV58_FLAGS :=
endif
BUILD_TYPE ?= RelWithDebInfo
CTEST   = ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --no-tests=error
# The tests run with a temp folder of their own, removed afterwards: their
# last check finds it as the first found it (what other programs put in the
# user's temp folder meanwhile does not mix in).
RUN_CTEST = tmp=$$(mktemp -d "$${TMPDIR:-/tmp}/kv58tests.XXXXXX") && \
	{ TMPDIR=$$tmp KV58_PRIVATE_TMPDIR=1 $(CTEST) $(1); rc=$$?; rm -rf "$$tmp"; exit $$rc; }

# ccache shares objects between checkouts in different folders (worktrees,
# CI's fresh clone): paths under the tree are hashed relative to it.
export CCACHE_BASEDIR  ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

# Sanitizer runs stop at the first report.
export ASAN_OPTIONS  ?= detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS  ?= suppressions=$(CURDIR)/scripts/lsan-suppressions.txt

# The package set scripts/install-deps installs: "test" (everything) unless
# the target only runs the program.
DEPS := test
# Empty: every target of the build tree.
BUILD_TARGET :=

.PHONY: all deps configure build run test test-user test-slow bench fuzz clang clean

all: build

deps:
	@scripts/install-deps $(DEPS)

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(KV58_FLAGS) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) $(BUILD_TARGET)

# A first `make run` configures without the tests, whose tools it does not
# install; a tree `make test` configured keeps them.
run: DEPS := run
run: BUILD_TARGET := --target kv58mp3man
run: KV58_FLAGS += $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DKV58_BUILD_TESTS=OFF)
run: build
	@scripts/run-program $(BUILD)/app/kv58mp3man $(BUILD)/app/delivered

test: KV58_FLAGS += -DKV58_BUILD_TESTS=ON
test: build
	@$(call RUN_CTEST,-LE 'slow|perf')

# The tests as a normal user runs them (as `nobody` when root): a user's
# PATH, a home and temp folder of their own.
test-user: KV58_FLAGS += -DKV58_BUILD_TESTS=ON
test-user: build
	@scripts/test-as-user $(BUILD) --output-on-failure -j $(JOBS) --no-tests=error -LE 'slow|perf'

test-slow: KV58_FLAGS += -DKV58_BUILD_TESTS=ON
test-slow: build
	@$(call RUN_CTEST,-L slow)

bench: KV58_FLAGS += -DKV58_BUILD_BENCH=ON
bench: BUILD_TYPE = Release
bench: BUILD = build-bench
bench: build
	@scripts/run-benchmarks build-bench

# The fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, each run for FUZZ_SECONDS (fuzz/run-fuzz).
FUZZ_SECONDS ?= 60
fuzz: DEPS := test
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKV58_BUILD_TESTS=ON -DKV58_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target kv58_fuzz
	@FUZZ_TARGETS="$(FUZZ_TARGETS)" fuzz/run-fuzz build-fuzz $(FUZZ_SECONDS)

# The tree with clang, as `make fuzz` compiles it (Debian's clang 14 over
# libstdc++ 12), with no fuzzing: what the fuzz targets link, unoptimised
# and uninstrumented, their seeds not made. CI runs it so that a change
# GCC takes and clang does not fails there, not at the next `make fuzz`.
clang: DEPS := test
clang: deps
	@CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE= \
	  -DKV58_BUILD_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-clang -j $(JOBS) --target kv58_fuzz_programs

clean:
	rm -rf build build-sanitize build-bench build-fuzz build-clang
