# Cross toolchain for the board: big-endian MIPS32r2, bare metal, no library.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

include(${CMAKE_CURRENT_LIST_DIR}/cross-tools.cmake)
set(CMAKE_C_COMPILER   ${TERVANE_CROSS_GCC})
set(CMAKE_CXX_COMPILER ${TERVANE_CROSS_GXX})
set(CMAKE_ASM_COMPILER ${TERVANE_CROSS_GCC})
set(CMAKE_AR           ${TERVANE_CROSS_AR})
set(CMAKE_LINKER       ${TERVANE_CROSS_LD})
set(CMAKE_OBJCOPY      ${TERVANE_CROSS_OBJCOPY})

# Nothing is linked into an executable here: the image is linked by the packer.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Absolute: no PIC, no abicalls, no small-data section (gp is never set up).
set(board_arch "-march=mips32r2 -EB -msoft-float -mno-abicalls -fno-pic -mno-shared -G0")
# Freestanding: no library, no exceptions, no RTTI, no guard calls, no unwind tables,
# and no calls that the compiler would invent for loops (memset, memcpy).
set(board_cxx "-ffreestanding -nostdlib -fno-exceptions -fno-rtti -fno-threadsafe-statics \
-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-tree-loop-distribute-patterns \
-fno-builtin -mno-check-zero-division -ffunction-sections -fdata-sections \
-isystem ${CMAKE_CURRENT_LIST_DIR}/board-include")

set(CMAKE_C_FLAGS_INIT   "${board_arch} ${board_cxx}")
set(CMAKE_CXX_FLAGS_INIT "${board_arch} ${board_cxx}")
set(CMAKE_ASM_FLAGS_INIT "${board_arch}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
