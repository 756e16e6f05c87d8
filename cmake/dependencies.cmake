# Every outside package of the host build, looked up once, here: libraries as
# imported targets, programs as cache variables holding their paths. Anything
# missing stops the configure; scripts/install-packages installs all of them.

# liblzma: the packer compresses the kernel with it; tests and the benchmark
# take it as the reference decoder.                            PkgConfig::LIBLZMA
# Unicorn: the board simulator's MIPS engine.                  PkgConfig::UNICORN
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBLZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)

# The simulator's JSON report, written by the tool and read back by the system
# tests.                                                       nlohmann_json::nlohmann_json
find_package(nlohmann_json 3 REQUIRED)

# CLI11 (header-only): both tools' command lines, each option described once.
#                                                              CLI11::CLI11
find_package(CLI11 2.1 CONFIG REQUIRED)

# Threads: the endless pipe that the tools' refusal tests feed.  Threads::Threads
find_package(Threads REQUIRED)

# GoogleTest and CTest's discovery of its tests.               GTest::gtest_main
find_package(GTest REQUIRED)
include(GoogleTest)

# The cross linker and objcopy, which the packer runs.         TERVANE_CROSS_LD, TERVANE_CROSS_OBJCOPY
include(${CMAKE_CURRENT_LIST_DIR}/cross-tools.cmake)

# xz compresses the 9 MB payload that the decoding tests and bench-boot use.
find_program(TERVANE_XZ xz REQUIRED)

# That payload: the cross toolchain's big-endian MIPS shared libraries, in name
# order, as a large sample of real machine code.
file(GLOB TERVANE_MIPS_LIBRARIES /usr/mips-linux-gnu/lib/lib*.so.[0-9]*)
if(NOT TERVANE_MIPS_LIBRARIES)
  message(FATAL_ERROR "no MIPS shared libraries in /usr/mips-linux-gnu/lib: the cross "
                      "toolchain's libraries are missing (run scripts/install-packages)")
endif()
list(SORT TERVANE_MIPS_LIBRARIES)
