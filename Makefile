# Front door. `make run` boots the demo kernel in the board simulator, `make test`
# runs every test, `make bench` prints the figures. Each first installs what is missing.

JOBS  := $(shell nproc)
MAKEFLAGS += --no-print-directory
ROOT  := $(abspath .)
BUILD := $(ROOT)/build
CMAKE := cmake

.PHONY: all setup board host fuzz release run test bench clean

all: host

setup:
	@bash scripts/install-packages

# The loader's objects and the MIPS fixtures, cross-compiled.
board: setup
	@$(CMAKE) -Wno-dev -S . -B $(BUILD)/board -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mips-board.cmake >/dev/null
	@$(CMAKE) --build $(BUILD)/board -j $(JOBS)

# The fuzzer, under clang with libFuzzer.
fuzz: setup
	@$(CMAKE) -Wno-dev -S . -B $(BUILD)/fuzz -DTERVANE_FUZZ=ON -DTERVANE_SANITIZE=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@$(CMAKE) --build $(BUILD)/fuzz -j $(JOBS)

# Tests and tools, with AddressSanitizer and UBSan; tools land in build/bin.
host: board fuzz
	@$(CMAKE) -Wno-dev -S . -B $(BUILD)/host -DTERVANE_SANITIZE=ON \
	  -DTERVANE_BOARD_DIR=$(BUILD)/board -DTERVANE_FUZZER=$(BUILD)/fuzz/bin/lzma_fuzzer \
	  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=$(BUILD)/bin >/dev/null
	@$(CMAKE) --build $(BUILD)/host -j $(JOBS)

# Optimised, unsanitised host build for the benchmarks.
release: board
	@$(CMAKE) -Wno-dev -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release \
	  -DTERVANE_BOARD_DIR=$(BUILD)/board -DTERVANE_FUZZER=$(BUILD)/fuzz/bin/lzma_fuzzer >/dev/null
	@$(CMAKE) --build $(BUILD)/release -j $(JOBS)

run: host
	@bash scripts/run-demo $(BUILD)

test: host
	@cd $(BUILD)/host && ctest --output-on-failure -j $(JOBS)

bench: release
	@bash scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD)
