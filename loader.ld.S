/*
 * The loader's image: linked for link_address, where start-up moves it before
 * anything else runs. In address order: start-up, the other code, the messages,
 * then the payload (the LZMA-alone stream of the kernel) to the image's end.
 * After the image, in RAM only: the variable block, the stack and the decoder's
 * probability cells. The image is exactly the bytes from link_address to
 * payload_end.
 *
 * The board build runs this file through the C preprocessor into loader.ld in
 * its folder; every address and size comes from memory_layout.h.
 */
#include "memory_layout.h"

/* The payload starts on a word boundary after the messages. */
#define PAYLOAD_ALIGNMENT 4

OUTPUT_ARCH(mips)
ENTRY(startup)

/* The firmware drops the image here; the kernel is unpacked to the same place. */
kernel_load_address = KERNEL_LOAD_ADDRESS;
/* Linked out of the kernel's way: the largest kernel ends exactly here. */
link_address = LINK_ADDRESS;
/* The largest kernel, and the largest image plus gap that the forward move allows. */
largest_kernel = LARGEST_KERNEL;
/* One cache line: the step of both cache passes, and the variable block's size. */
cache_line_bytes = CACHE_LINE_BYTES;
variable_block_bytes = VARIABLE_BLOCK_BYTES;
/* The stack directly above the variable block. */
stack_bytes = STACK_BYTES;

SECTIONS
{
    . = link_address;

    /* The code. start-up's own section comes first: the image's first byte is the entry. */
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
    }

    /* The messages: NUL-terminated strings, read only. */
    .rodata : {
        *(.rodata .rodata.* .rodata1)
    }

    /* The payload, from the first word boundary after the messages to the image's end. */
    .payload ALIGN(PAYLOAD_ALIGNMENT) : {
        payload_start = .;
        KEEP(*(.payload))
        payload_end = .;
    }

    /*
     * In RAM only, from the first 32-byte boundary at or above payload_end. The
     * C++ code reaches the variable block as loader_variables. Any initialised
     * or zeroed data of the compiler's would land here too, where start-up would
     * never set it up: the assertion below refuses it.
     */
    .variables (NOLOAD) : ALIGN(CACHE_LINE_BYTES) {
        variable_block_start = .;
        loader_variables = .;
        *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* .scommon COMMON)
        stray_data_end = .;
        . = variable_block_start + variable_block_bytes;
        variable_block_end = .;
    }

    /* The stack; start-up leaves the argument slots free below its top. */
    .stack (NOLOAD) : {
        . += stack_bytes;
        stack_top = .;
    }

    /* The decoder's probability cells, from stack_top upward; their count follows from lc + lp. */
    probability_workspace = stack_top;

    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.eh_frame) *(.comment)
        *(.note*) *(.gnu.attributes) *(.mdebug.*)
    }
}

ASSERT(startup == link_address, "startup must be the image's first byte")
ASSERT(payload_start % PAYLOAD_ALIGNMENT == 0, "the payload must start on a 4-byte boundary")
ASSERT(variable_block_start % cache_line_bytes == 0,
       "the variable block must start on a cache-line boundary")
ASSERT(variable_block_start - payload_end < cache_line_bytes,
       "the gap after the image must be under one cache line")
ASSERT(stray_data_end == variable_block_start,
       "initialised or zeroed data besides the variable block: start-up never sets it up")
ASSERT(variable_block_start - link_address <= largest_kernel,
       "the image plus its gap exceeds 0x017a0000 bytes: the move from 0x80060000 would overlap")
ASSERT(stack_top == variable_block_end + stack_bytes, "the stack must be 8 KiB above the variable block")
