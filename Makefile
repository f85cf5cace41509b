# The two commands of the README: `make run` and `make test` (what CI runs: `make test-suite`, `make test-sanitize`
# and `make package`, in this order). Everything else is a step they share, or a check of its own: `make test-suite`
# (the suite alone), `make test-sanitize` (the suite under AddressSanitizer and UndefinedBehaviorSanitizer),
# `make fuzz` (every fuzz target for FUZZ_SECONDS each) and `make package` (the Debian package in $(DEB_DIR), checked
# with lintian, hardening-check, appstreamcli and desktop-file-validate).
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
FUZZ_DIR ?= build-fuzz
DEB_DIR ?= build-deb
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: run test test-suite setup configure build clean bench test-sanitize fuzz package

# `make run` builds only the programs, so it needs neither GoogleTest nor Google Benchmark; `make test-suite` and
# `make bench` switch their parts on in the same build folder and install what those need first.
setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOWBOX_BUILD_TESTS=OFF \
		-DSTOWBOX_BUILD_BENCH=OFF >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Refused under sudo before anything is built (scripts/run.sh says why).
run:
	@bash scripts/run.sh --check-user
	@$(MAKE) --no-print-directory build
	@bash scripts/run.sh $(BUILD_DIR)

# Stops at the first of the three that fails.
test:
	@$(MAKE) --no-print-directory test-suite
	@$(MAKE) --no-print-directory test-sanitize
	@$(MAKE) --no-print-directory package

test-suite:
	@bash scripts/setup.sh test
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOWBOX_BUILD_TESTS=ON \
		-DSTOWBOX_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench:
	@bash scripts/setup.sh bench
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOWBOX_BUILD_TESTS=OFF \
		-DSTOWBOX_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; $$b; done

# The windowed programs and the benchmarks are left out: the libraries and programs they use are all covered.
test-sanitize:
	@bash scripts/setup.sh test
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOWBOX_SANITIZE=ON \
		-DSTOWBOX_BUILD_GUI=OFF -DSTOWBOX_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@cd $(SANITIZE_DIR) && ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
		UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS) --stop-on-failure

fuzz:
	@bash scripts/setup.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOWBOX_FUZZ=ON \
		-DSTOWBOX_BUILD_TESTS=OFF -DSTOWBOX_BUILD_GUI=OFF -DSTOWBOX_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_all
	@bash scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# A build of its own: the package is made with Debian's hardening flags and without the tests.
package:
	@JOBS=$(JOBS) bash scripts/package.sh $(DEB_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(DEB_DIR)
