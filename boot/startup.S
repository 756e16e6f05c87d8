/*
 * The image's entry. The firmware jumps to the image's first byte, normally with
 * the image at 0x80060000, where the kernel will later be unpacked. start-up sets
 * up coprocessor 0, moves the image to its link address 0x81800000 and passes the
 * moved range through both caches, zeroes the variable block, sets the stack and
 * jumps to run_loader at its link address.
 *
 * Position-independent up to the final jump: every branch is relative, and link
 * addresses are only taken as values. It uses no stack and no memory before the
 * variable block is zeroed, and touches only t0-t6, t9, ra and sp: a0-a3 (the
 * firmware's boot arguments) and the callee-saved registers arrive in run_loader
 * as the firmware left them.
 */
#include "memory_layout.h"
#include "processor.h"
#include "boot/asm_macros.h"

    .set noreorder
    .set noat

    .section .text.entry, "ax", @progbits

LEAF(startup)
    /* Watch registers, Cause: no watchpoint, no pending software interrupt. */
    mtc0    $zero, $CP0_WATCHLO
    mtc0    $zero, $CP0_WATCHHI
    mtc0    $zero, $CP0_CAUSE

    /* Status: CU0 set; KSU, ERL, EXL and IE cleared (kernel mode, interrupts off).
       BEV and the interrupt mask stay as the firmware set them. */
    mfc0    $t0, $CP0_STATUS
    li      $t1, STATUS_CU0 | STATUS_LOW_BITS
    or      $t0, $t0, $t1
    xori    $t0, $t0, STATUS_LOW_BITS
    mtc0    $t0, $CP0_STATUS
    ehb

    /* Config: KSEG0 cacheable, non-coherent, write-back; the other bits stay. */
    mfc0    $t0, $CP0_CONFIG
    li      $t1, ~CONFIG_K0_MASK
    and     $t0, $t0, $t1
    ori     $t0, $t0, CONFIG_K0_WRITEBACK
    mtc0    $t0, $CP0_CONFIG
    /* A plain nop, not ehb: the timer's ehb below comes before any KSEG0 load or store. */
    nop

    /* Timer: Count and Compare cleared. */
    mtc0    $zero, $CP0_COUNT
    mtc0    $zero, $CP0_COMPARE
    ehb

    /* Where do we run? t1 := run address - link address of label 1. */
    la      $t0, 1f
    bal     1f
     nop
1:  subu    $t1, $ra, $t0
    beqz    $t1, 5f                     /* already at the link address */
     nop

    /* Move the image and the gap after it, word by word, upward to the variable
       block. The test follows each word; the source never overlaps the
       destination from below (the build keeps the image within 0x017a0000). */
    la      $t2, link_address           /* destination */
    addu    $t3, $t2, $t1               /* source: the image's first byte as placed */
    la      $t4, variable_block_start   /* end of the move */
2:  lw      $t5, 0($t3)
    addiu   $t3, $t3, 4
    addiu   $t2, $t2, 4
    bne     $t2, $t4, 2b
     sw     $t5, -4($t2)

    /* Write the moved lines back from the data cache and drop them from the
       instruction cache, by address; the test comes before each line and the
       end is excluded. */
cache_pass_moved_image:
    li      $t6, -CACHE_LINE_BYTES
    la      $t2, link_address
    and     $t2, $t2, $t6               /* first line */
    and     $t4, $t4, $t6               /* end: the variable block's line */
    beq     $t2, $t4, 4f
     nop
3:  cache   CACHE_HIT_WRITEBACK_INV_D, 0($t2)
    cache   CACHE_HIT_INVALIDATE_I, 0($t2)
    addiu   $t2, $t2, CACHE_LINE_BYTES
    bne     $t2, $t4, 3b
     nop
4:  sync                                /* the moved image is in memory before it runs */

    /* Zero the variable block, testing for its end before each store. */
zero_variable_block:
5:  la      $t2, variable_block_start
    la      $t4, variable_block_end
6:  beq     $t2, $t4, 7f
     nop
    sw      $zero, 0($t2)
    b       6b
     addiu  $t2, $t2, 4

    /* The stack, leaving run_loader's four argument slots free at its top. */
7:  la      $sp, stack_top - STACK_RESERVE_BYTES

    /* Into the moved copy: a plain jump, no link, a0-a3 untouched. */
    la      $t9, run_loader
    jr      $t9
     nop
END(startup)
