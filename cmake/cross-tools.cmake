# The board's cross tools (Debian's mips-linux-gnu GCC and binutils), found once.
# The toolchain file (mips-board.cmake) takes the compilers and binutils of the
# board build from here, and the board build the preprocessor that writes the
# link descriptions; the host build takes the linker and objcopy that the image
# packer runs. A missing tool stops the configure.
find_program(TERVANE_CROSS_GCC mips-linux-gnu-gcc REQUIRED)
find_program(TERVANE_CROSS_CPP mips-linux-gnu-cpp REQUIRED)
find_program(TERVANE_CROSS_GXX mips-linux-gnu-g++ REQUIRED)
find_program(TERVANE_CROSS_AR mips-linux-gnu-ar REQUIRED)
find_program(TERVANE_CROSS_LD mips-linux-gnu-ld REQUIRED)
find_program(TERVANE_CROSS_OBJCOPY mips-linux-gnu-objcopy REQUIRED)
