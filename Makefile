# Every entry point installs what a fresh Debian machine lacks, then builds.
BUILD          ?= build
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD     ?= build-tsan
JOBS           ?= $(shell nproc)
# clang compiles the fused add-with-carry kernel to plain adc chains, which
# GCC 12 does not; everything else builds with either.
COMPILER       ?= clang++
FUZZ_BUILD     ?= build-fuzz
FUZZ_SECONDS   ?= 90
PACKAGES       := g++ make cmake pkg-config libgmp-dev libgtest-dev \
                  clang libclang-rt-14-dev valgrind libbenchmark-dev python3
SUDO           := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build run test sanitize tsan valgrind fuzz bench bench-smoke clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(COMPILER) \
	  -DBRICKPATHS_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

# The 20 counts of the example, back to back as the program writes them.
run: build
	./$(BUILD)/brickpaths < examples/queries.txt; echo

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRICKPATHS_SANITIZE=ON \
	  -DCMAKE_CXX_COMPILER=$(COMPILER)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# The tests of threaded counting built with ThreadSanitizer; any report of a
# race fails the run.
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRICKPATHS_TSAN=ON \
	  -DCMAKE_CXX_COMPILER=$(COMPILER)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target brickpaths_tests
	TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R 'ResidueSweep|AvailableThreads'

# The end-to-end tests with the program under Valgrind's memcheck: any error
# or leak makes it exit 99, which fails the test.
valgrind: build
	BRICKPATHS_TEST_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full \
	  --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect" \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -R '^Program'

# libFuzzer on the whole driver for FUZZ_SECONDS, from a copy of the seed
# corpus and the regression cases; a finding is written to $(FUZZ_BUILD)/.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRICKPATHS_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	mkdir -p $(FUZZ_BUILD)/corpus
	cp fuzz/corpus/* fuzz/regressions/* $(FUZZ_BUILD)/corpus/
	$(FUZZ_BUILD)/fuzz/fuzz_driver -dict=fuzz/dictionary.txt -max_len=4096 \
	  -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus

# The four speed ratios of bench/RESULTS.md, each measured in one run.
bench: build
	python3 bench/run_bench.py --build $(BUILD)

# The benchmark on its smallest sizes, to show it still works; no time is
# asserted.
bench-smoke: build
	python3 bench/run_bench.py --build $(BUILD) --smoke

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
