# Every entry point installs what a fresh Debian machine lacks for it, then
# builds only what it needs. The build's own output goes to $(BUILD_LOG).
BUILD          ?= build
BUILD_LOG      := $(BUILD)/build.log
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD     ?= build-tsan
JOBS           ?= $(shell nproc)
# clang compiles the fused add-with-carry kernel to plain adc chains, which
# GCC 12 does not; everything else builds with either.
COMPILER       ?= clang++
FUZZ_BUILD     ?= build-fuzz
MPI_BUILD      ?= $(BUILD)/mpi
FUZZ_SECONDS   ?= 90
PACKAGE_BUILD  ?= build-package
# static: GMP and the C++ runtime linked into the program (it starts faster
# and needs only libc); shared: linked as shared libraries.
LINK           ?= static
PREFIX         ?= /usr/local
DESTDIR        ?=
SUDO           := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# What building and running the program needs (g++ brings the C++ library
# and linker that clang uses too).
PROGRAM_PACKAGES := g++ $(if $(findstring clang,$(COMPILER)),clang) make cmake pkg-config libgmp-dev zlib1g-dev
# What the tests add (groff renders the manual page).
TEST_PACKAGES    := libgtest-dev valgrind groff-base
# What the benchmark adds (gnuplot draws bench/times.svg).
BENCH_PACKAGES   := libbenchmark-dev python3 gnuplot-nox
# What the MPI program adds: Open MPI's headers, libraries and mpirun.
MPI_PACKAGES     := libopenmpi-dev openmpi-bin
# The hosts of test-mpi-hosts: network namespaces (ip) and host names (unshare).
HOSTS_PACKAGES   := iproute2 util-linux
# The sanitizers' and libFuzzer's runtime must match the installed clang;
# expanded only once the program's packages (clang among them) are in.
CLANG_MAJOR       = $(shell clang++ -dumpversion 2>/dev/null | cut -d. -f1)
SANITIZER_PACKAGES = $(if $(CLANG_MAJOR),libclang-rt-$(CLANG_MAJOR)-dev)

# $(1): packages. Installs those missing, quietly; apt's output goes to
# $(BUILD)/packages.log.
define install_missing
	@missing=$$(for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  mkdir -p $(BUILD); \
	  echo "installing:" $$missing "(log: $(BUILD)/packages.log)"; \
	  { $(SUDO) apt-get update && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	  } > $(BUILD)/packages.log 2>&1 || \
	  { tail -n 20 $(BUILD)/packages.log; echo "installing failed: see $(BUILD)/packages.log"; exit 1; }; \
	fi
endef

# $(1): options for cmake; $(2): the targets to build; $(3): the build
# directory, $(BUILD) if not given. Configures and builds with all output in
# build.log there, shown (its end) only when it fails.
define quiet_build
	@mkdir -p $(or $(3),$(BUILD))
	@{ cmake -S . -B $(or $(3),$(BUILD)) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(COMPILER) \
	     -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	     -DBRICKPATHS_STATIC=$(if $(filter shared,$(LINK)),OFF,ON) $(1) && \
	   cmake --build $(or $(3),$(BUILD)) -j $(JOBS) $(if $(2),--target $(2)); } > $(or $(3),$(BUILD))/build.log 2>&1 || \
	 { tail -n 30 $(or $(3),$(BUILD))/build.log; echo "build failed: the whole log is $(or $(3),$(BUILD))/build.log"; exit 1; }
endef

.PHONY: format-check all deps deps-test deps-bench deps-sanitize deps-mpi build build-tests build-bench run test \
        install uninstall package package-check sanitize tsan valgrind fuzz bench bench-smoke mpi \
        test-mpi test-mpi-hosts bench-mpi bench-mpi-busy bench-mpi-busy-hosts clean

all: build

deps:
	$(call install_missing,$(PROGRAM_PACKAGES))

deps-test: deps
	$(call install_missing,$(TEST_PACKAGES))

deps-bench: deps
	$(call install_missing,$(BENCH_PACKAGES))

deps-mpi: deps
	$(call install_missing,$(MPI_PACKAGES))

deps-sanitize: deps-test
	$(call install_missing,$(SANITIZER_PACKAGES))

# The program alone and what installs with it (the manual page, the
# documents): no tests, no benchmark.
build: deps
	$(call quiet_build,-DBRICKPATHS_TESTS=OFF -DBRICKPATHS_BENCH=OFF,brickpaths brickpaths_documents)

build-tests: deps-test
	$(call quiet_build,-DBRICKPATHS_TESTS=ON -DBRICKPATHS_BENCH=OFF)

build-bench: deps-bench
	$(call quiet_build,-DBRICKPATHS_TESTS=OFF -DBRICKPATHS_BENCH=ON)

# The example's 20 counts, one to a line.
run: build
	@$(BUILD)/brickpaths --lines < examples/queries.txt

test: build-tests
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The program as an MPI job, $(MPI_BUILD)/brickpaths-mpi (run it with
# src/mpi/brickpaths-mpirun -n K); the plain build knows nothing of MPI.
mpi: deps-mpi
	$(call quiet_build,-DBRICKPATHS_MPI=ON -DBRICKPATHS_TESTS=OFF -DBRICKPATHS_BENCH=OFF,brickpaths-mpi,$(MPI_BUILD))

# The MPI program on 1 to 4 ranks of this machine against the plain program,
# a rank killed in the middle of a count and one left without memory.
test-mpi: deps-mpi deps-test
	$(call quiet_build,-DBRICKPATHS_MPI=ON -DBRICKPATHS_TESTS=ON -DBRICKPATHS_BENCH=OFF,brickpaths_mpi_tests,$(MPI_BUILD))
	ctest --test-dir $(MPI_BUILD) --output-on-failure -j 1 -R '^Mpi\.'

# The MPI job as on separate machines: 2 and then 3 network namespaces on a
# bridge of their own, one "host" each, ranks spread over them and talking
# over TCP alone (tests/mpi/hosts.sh; as root, skipped with a line without):
# the whole MPI suite, and with it a host cut off and a host killed mid-count.
test-mpi-hosts: deps-mpi deps-test
	$(call install_missing,$(HOSTS_PACKAGES))
	$(call quiet_build,-DBRICKPATHS_MPI=ON -DBRICKPATHS_TESTS=ON -DBRICKPATHS_BENCH=OFF,brickpaths_mpi_tests,$(MPI_BUILD))
	for hosts in 2 3; do \
	  bash tests/mpi/hosts.sh $$hosts $(MPI_BUILD)/tests/mpi/brickpaths_mpi_tests || exit 1; \
	done

# The MPI program's overhead on this machine: 2 ranks on half the cores each
# against one process on all of them (BENCH_MPI_FLAGS=--smoke: the smallest
# board, to show it runs).
bench-mpi: deps-mpi deps-bench
	$(call quiet_build,-DBRICKPATHS_MPI=ON -DBRICKPATHS_TESTS=OFF -DBRICKPATHS_BENCH=OFF,brickpaths brickpaths-mpi,$(MPI_BUILD))
	python3 bench/mpi_overhead.py --build $(MPI_BUILD) $(BENCH_MPI_FLAGS)

# The MPI program with one of its two ranks' cores busy with other work
# (needs 8 CPUs): how much longer the job takes than with them quiet.
bench-mpi-busy: mpi
	python3 bench/mpi_busy.py --program $(MPI_BUILD)/brickpaths-mpi

# The same with each rank on a host of its own over TCP (as root).
bench-mpi-busy-hosts: mpi
	$(call install_missing,$(HOSTS_PACKAGES))
	bash tests/mpi/hosts.sh 2 python3 bench/mpi_busy.py --program $(MPI_BUILD)/brickpaths-mpi

# The program (stripped), its manual page, licence and changelog under
# $(DESTDIR)$(PREFIX); uninstall removes exactly those.
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX) --strip

uninstall:
	@[ -f $(BUILD)/uninstall.cmake ] || $(MAKE) --no-print-directory build
	DESTDIR=$(DESTDIR) cmake -DPREFIX=$(PREFIX) -P $(BUILD)/uninstall.cmake

# A Debian package of the same in $(PACKAGE_BUILD), built apart: there GMP
# and the C++ runtime are shared libraries, as Debian links them (dpkg-dev
# finds the packages they come from), and the program is stripped. GCC
# builds it, as Debian builds its packages: clang 14 leaves glibc's checked
# string and memory functions out of C++ (no _FORTIFY_SOURCE), and GCC's
# program is within a tenth of clang's speed.
package: deps
	$(call install_missing,dpkg-dev)
	@rm -f $(PACKAGE_BUILD)/CMakeCache.txt  # configured afresh: its compiler is not the default's
	@$(MAKE) --no-print-directory build BUILD=$(PACKAGE_BUILD) LINK=shared COMPILER=g++ PREFIX=/usr
	@rm -f $(PACKAGE_BUILD)/*.deb
	@cd $(PACKAGE_BUILD) && cpack -G DEB > cpack.log 2>&1 || { tail -n 30 cpack.log; exit 1; }
	@ls $(PACKAGE_BUILD)/*.deb

# The package as Debian's checker sees it: any error fails.
package-check: package
	$(call install_missing,lintian)
	lintian --fail-on error --info $(PACKAGE_BUILD)/*.deb

# Every C++ file as .clang-format lays it out; the first file that differs
# fails the run, with the lines clang-format would change.
format-check:
	$(call install_missing,clang-format)
	git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps-sanitize
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRICKPATHS_SANITIZE=ON \
	  -DCMAKE_CXX_COMPILER=$(COMPILER)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# The tests of threaded counting, and of the progress line's timer thread in
# the program, built with ThreadSanitizer; any report of a race fails the run.
tsan: deps-sanitize
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRICKPATHS_TSAN=ON \
	  -DCMAKE_CXX_COMPILER=$(COMPILER)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target brickpaths_tests
	TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R 'ResidueSweep|ResidueParts|ResidueCount|GroupFile|Checkpoints|Modular|AvailableThreads|WideBoard|PairSteps|WorkerThreads|CharacteristicPolynomial|TallRecurrence|DecimalText|ThreadedProduct|ProgressLine|Terminal'

# The end-to-end tests with the program under Valgrind's memcheck: any error
# or leak makes it exit 99, which fails the test. Valgrind runs one thread at
# a time, so the program's threads are held to two (no more than any
# machine here has): more only slow it.
valgrind: build-tests
	BRICKPATHS_THREADS=2 BRICKPATHS_TEST_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full \
	  --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect" \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -R '^(Program|CommandLine)'

# libFuzzer on the whole driver for FUZZ_SECONDS, from a copy of the seed
# corpus and the regression cases; a finding is written to $(FUZZ_BUILD)/.
fuzz: deps-sanitize
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRICKPATHS_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	mkdir -p $(FUZZ_BUILD)/corpus
	cp fuzz/corpus/* fuzz/regressions/* $(FUZZ_BUILD)/corpus/
	$(FUZZ_BUILD)/fuzz/fuzz_driver -dict=fuzz/dictionary.txt -max_len=4096 \
	  -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus

# The speed ratios of bench/RESULTS.md, each measured in one run, and
# bench/times.svg drawn from the same run.
bench: build-bench
	python3 bench/run_bench.py --build $(BUILD)

# The benchmark on its smallest sizes, to show it still works: figures only,
# nothing compared with a bound, no picture.
bench-smoke: build-bench
	python3 bench/run_bench.py --build $(BUILD) --smoke

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)
