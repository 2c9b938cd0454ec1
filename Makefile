# Two commands for a new machine: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build demo test bench clean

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

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@./bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan
