# What the README's commands (scripts/run.sh, scripts/test.sh) run once make is there.
# Each target installs what is missing first.
JOBS       ?= $(shell nproc)
TEST_DIR   ?= build/test
TSAN_DIR   ?= build/tsan
RUN_DIR    ?= build/release
BENCH_DIR  ?= build/bench
GENERATOR  := -G Ninja
WERROR     := $(if $(CI),ON,OFF)
# The test trees keep line tables only: the sanitizers' reports need file and line,
# and the trees compile and link faster without full debug information.
TEST_DEBUG := -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
export ASAN_OPTIONS  ?= detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS  ?= suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0
export TSAN_OPTIONS  ?= suppressions=$(CURDIR)/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1

.PHONY: deps test test-asan test-tsan run build-release bench clean

deps:
	@bash scripts/install-deps.sh

# The check that no call-out's answer is cast away while its caller goes on, nor a call-out that answers nothing called where its caller goes on (scripts/check-callouts.py --wrappers, with its own cases first; a few seconds), runs before any build. The ThreadSanitizer pass and short fuzz runs of the option parser, the picture readers, the SQL expression parser, the database-file opener and catalogue, the skin archive and options readers, the HTML caption renderer and the hint template reader (side by side, scripts/fuzz-ci.sh) go first so that ctest's closing summary of the full suite is the last thing printed.
test: deps
	python3 scripts/check-callouts-test.py
	python3 scripts/check-callouts.py --wrappers
	@$(MAKE) --no-print-directory test-tsan
	@bash scripts/fuzz-ci.sh 20
	@$(MAKE) --no-print-directory test-asan

# After each ctest run the cases that skipped are listed by name (scripts/skipped-tests.sh):
# ctest itself names a suite only when all of its cases skipped. With CI=true a case that
# skips for a reason tests/CMakeLists.txt does not accept fails its suite.
test-asan:
	cmake -S . -B $(TEST_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug $(TEST_DEBUG) -DTARNWICK_SANITIZE=address -DTARNWICK_WERROR=$(WERROR)
	cmake --build $(TEST_DIR) -j $(JOBS)
	@bash scripts/skipped-tests.sh clear $(TEST_DIR)
	@# The display tests run against a private Xvfb server (they skip, said once, where it cannot start).
	cd $(TEST_DIR) && bash $(CURDIR)/scripts/with-xvfb.sh ctest --output-on-failure --no-tests=error -j $(JOBS); \
	  status=$$?; bash $(CURDIR)/scripts/skipped-tests.sh list .; exit $$status

test-tsan:
	cmake -S . -B $(TSAN_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug $(TEST_DEBUG) -DTARNWICK_SANITIZE=thread -DTARNWICK_WERROR=$(WERROR)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target tarnwick_threads_tests
	@bash scripts/skipped-tests.sh clear $(TSAN_DIR)
	cd $(TSAN_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS) -L threads; \
	  status=$$?; bash $(CURDIR)/scripts/skipped-tests.sh list .; exit $$status

build-release: deps
	cmake -S . -B $(RUN_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF
	cmake --build $(RUN_DIR) -j $(JOBS)

run: build-release
	$(RUN_DIR)/app/tarnwick

bench: deps
	cmake -S . -B $(BENCH_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)

clean:
	rm -rf build
