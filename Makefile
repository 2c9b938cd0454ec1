# Two commands for a new machine: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_FLAGS ?=
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local

.PHONY: deps configure build demo install test bench fuzz clean

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The demo game against the in-process emulator: the Global flavour, then the China flavour.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vesk-demo
	@$(BUILD)/examples/demo-game/vesk-demo
	@$(BUILD)/examples/demo-game/vesk-demo --region domestic

# The SDK, its platform layer, the plug-in modules, the page images, the servers (bin/vesk-emulator)
# and the development keys into PREFIX: builds only what is installed and not built yet (after
# `make demo`, the servers and the installed platform library), never the tests.
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vesk-installed
	@cmake --install $(BUILD) --prefix $(PREFIX)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

bench: build
	@./bench/run.sh $(BUILD)

# The fuzz programs of fuzz/, built with clang in their own folder, each run for FUZZ_SECONDS.
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DVESK_FUZZ=ON -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target vesk-fuzzers
	@./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-asan build-tsan $(FUZZ_BUILD)
