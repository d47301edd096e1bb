# Entry points for a fresh Debian 12 machine:
#   make demo   install what is missing, build the console program and render
#               the demo scene (tests and benchmarks are not built)
#   make test   install what is missing, build, run every test (release, then
#               AddressSanitizer + UndefinedBehaviorSanitizer), short fuzz runs
# Other targets: make (release build), make deps, make test-tsan, make bench,
# make fuzz (long fuzz runs), make clean.

JOBS      ?= $(shell nproc)
FUZZ_SECS ?= 5
FUZZ_LONG ?= 600
CMAKE     := cmake -G Ninja -Wno-dev
REL       := build/release
ASAN      := build/asan
TSAN      := build/tsan
FUZZ      := build/fuzz

.PHONY: all deps release test test-release test-asan test-tsan test-tsan-run fuzz-build fuzz-short fuzz bench demo clean

all: release

deps:
	@scripts/install-deps.sh

# The release tree's settings, shared by `make`, `make test` and `make demo`,
# so that one never reconfigures what another built.
CONFIGURE_REL := $(CMAKE) -S . -B $(REL) -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=ON -DQEL_BUILD_BENCH=ON

release:
	$(CONFIGURE_REL)
	cmake --build $(REL) -j $(JOBS)

test: deps
	$(MAKE) --no-print-directory test-release
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan-run
	$(MAKE) --no-print-directory fuzz-short
	@echo "make test: all passed"

test-release: release
	ctest --test-dir $(REL) --output-on-failure --no-tests=error -j $(JOBS)

test-asan:
	$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Release -DQEL_SANITIZE="address;undefined" -DQEL_BUILD_TESTS=ON
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN) --output-on-failure --no-tests=error -j $(JOBS)

test-tsan: deps
	$(MAKE) --no-print-directory test-tsan-run

# Only the threaded suites (label "tsan") are built and run under ThreadSanitizer.
test-tsan-run:
	$(CMAKE) -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Release -DQEL_SANITIZE=thread -DQEL_BUILD_TESTS=ON
	cmake --build $(TSAN) -j $(JOBS) --target qel_tsan_tests
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN) --output-on-failure --no-tests=error -j $(JOBS) -L tsan

fuzz-build:
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_FUZZ=ON -DQEL_BUILD_TESTS=OFF
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz_all

fuzz-short: fuzz-build
	scripts/run-fuzz.sh $(FUZZ) $(FUZZ_SECS)

fuzz: deps fuzz-build
	scripts/run-fuzz.sh $(FUZZ) $(FUZZ_LONG)

bench: deps release
	scripts/run-bench.sh $(REL)

# Only the console program: the first picture should not wait for the tests
# and benchmarks.
demo: deps
	$(CONFIGURE_REL)
	cmake --build $(REL) -j $(JOBS) --target qelconsole64
	scripts/demo.sh $(REL)

clean:
	rm -rf build
