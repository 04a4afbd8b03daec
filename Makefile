# Top-level entry points: `make demo` and `make test` work on a fresh machine.
BUILD      ?= build
ASAN_BUILD ?= build-asan
WINDOWS_BUILD ?= build-windows
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
CMAKE_ARGS ?=
CTEST_ARGS ?= --output-on-failure -j $(JOBS)
PREFIX     ?= /usr/local
# Only the library and the tool: what the demo runs and what gets installed.
SHIPPED    := --target isokit --target isokit_tool

.PHONY: all build deps shipped test test-plain test-asan windows test-windows demo install fuzz memcheck bench compare clean

all: build

deps:
	@scripts/install-deps.sh build tool

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# The whole suite twice: plainly, then under AddressSanitizer + UBSan; the fuzz smoke run; and the
# 32-bit Windows DLL as `make windows` builds it, then with its suite under wine. A line per step and
# one for the whole run; the full output goes to $(BUILD)/test-logs/ (scripts/test.sh).
test:
	@scripts/install-deps.sh build tool test peers fuzz windows
	@MAKE="$(MAKE)" BUILD="$(BUILD)" JOBS="$(JOBS)" scripts/test.sh

test-plain:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DISOKIT_TESTS=ON -DISOKIT_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest $(CTEST_ARGS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DISOKIT_TESTS=ON -DISOKIT_WERROR=ON -DISOKIT_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest $(CTEST_ARGS)

# isokit.dll (exports by ordinal only) and its import library, cross-built with mingw-w64.
windows:
	@scripts/install-deps.sh build windows
	WINDOWS_BUILD=$(WINDOWS_BUILD) JOBS=$(JOBS) scripts/windows.sh build

# The Windows build's tests under wine.
test-windows:
	@scripts/install-deps.sh build test peers windows
	WINDOWS_BUILD=$(WINDOWS_BUILD) JOBS=$(JOBS) scripts/windows.sh test

# The demo and the installation need neither the tests nor GoogleTest: a newcomer's first command
# builds the library and the tool only.
shipped: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DISOKIT_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) $(SHIPPED)

demo: shipped
	@scripts/demo.sh $(BUILD)

# PREFIX=/usr/local by default; DESTDIR stages the tree elsewhere (packaging).
install: shipped
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# Coverage-guided fuzzing of every target (FUZZ_SECONDS per target, default 600).
fuzz:
	@scripts/install-deps.sh build fuzz
	scripts/fuzz.sh long

# The unit tests once under valgrind memcheck.
memcheck:
	@scripts/install-deps.sh build tool test memcheck
	scripts/memcheck.sh

# In-process benchmarks (Google Benchmark).
bench:
	@scripts/install-deps.sh build tool bench
	scripts/bench.sh

# isokit beside the established tools; writes docs/BENCHMARKS.md.
compare:
	@scripts/install-deps.sh build tool peers bench
	bench/compare.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WINDOWS_BUILD)
