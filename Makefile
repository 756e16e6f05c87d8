# Front door. `make run` boots the demo kernel in the board simulator, `make test`
# runs every test, `make bench` prints the figures. Each first installs what is
# missing, then builds only what it runs.

JOBS  := $(shell nproc)
MAKEFLAGS += --no-print-directory
ROOT  := $(abspath .)
BUILD := $(ROOT)/build
CMAKE := cmake

# What every host build is given: the board build's folder and the fuzz build's
# fuzzer (registered as a test; only `make test` builds and runs it).
HOST_CONFIG := -DTERVANE_BOARD_DIR=$(BUILD)/board -DTERVANE_FUZZER=$(BUILD)/fuzz/bin/lzma_fuzzer

.PHONY: all setup board fuzz host-config release-config tools host release run test bench clean

all: host

setup:
	@bash scripts/install-packages

# The loader's objects and the MIPS fixtures, cross-compiled.
board: setup
	@$(CMAKE) -Wno-dev -S . -B $(BUILD)/board -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mips-board.cmake >/dev/null
	@$(CMAKE) --build $(BUILD)/board -j $(JOBS)

# The fuzzer, under clang with libFuzzer.
fuzz: setup
	@$(CMAKE) -Wno-dev -S . -B $(BUILD)/fuzz -DTERVANE_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@$(CMAKE) --build $(BUILD)/fuzz -j $(JOBS)

# The host build, with AddressSanitizer and UBSan; its programs land in build/bin.
host-config: board
	@$(CMAKE) -Wno-dev -S . -B $(BUILD)/host -DTERVANE_SANITIZE=ON $(HOST_CONFIG) \
	  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=$(BUILD)/bin >/dev/null

# The optimised, unsanitised host build: the benchmarks, and the two tools that
# the demo runs; its programs land in build/release/bin.
release-config: board
	@$(CMAKE) -Wno-dev -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release $(HOST_CONFIG) >/dev/null

# The two host tools alone, optimised: the image packer and the board simulator.
tools: release-config
	@$(CMAKE) --build $(BUILD)/release -j $(JOBS) --target host_tools

# Everything of the host build: tools, tests and benchmarks, and the fuzzer its
# tests run.
host: host-config fuzz
	@$(CMAKE) --build $(BUILD)/host -j $(JOBS)

# The benchmarks and what they run.
release: release-config
	@$(CMAKE) --build $(BUILD)/release -j $(JOBS) --target benchmarks

run: tools
	@bash scripts/run-demo $(BUILD)/release/bin $(BUILD)

test: host
	@cd $(BUILD)/host && ctest --output-on-failure -j $(JOBS)

bench: release
	@bash scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD)
