#pragma once
// MIPS32r2 coprocessor-0 registers, bits, kernel windows and cache operations
// that the loader and the board's models use. Plain macros in the preprocessor's
// common subset, so that assembly and the link description include the same
// header as C++; C++ code uses the constexpr names below.

// Coprocessor-0 register numbers, all at select 0.
#define CP0_COUNT    9
#define CP0_COMPARE  11
#define CP0_STATUS   12
#define CP0_CAUSE    13
#define CP0_CONFIG   16
#define CP0_WATCHLO  18
#define CP0_WATCHHI  19

// Status: CU0 lets kernel code use coprocessor 0 in any mode; bits 4..0 are
// KSU (2 bits), ERL, EXL and IE, all cleared for kernel mode with interrupts off.
#define STATUS_CU0        0x10000000
#define STATUS_BEV        0x00400000
#define STATUS_KSU        0x00000018
#define STATUS_ERL        0x00000004
#define STATUS_EXL        0x00000002
#define STATUS_IE         0x00000001
#define STATUS_LOW_BITS   (STATUS_KSU | STATUS_ERL | STATUS_EXL | STATUS_IE)

// Config.K0 (bits 2..0) sets how KSEG0 is cached; 3 is cacheable, non-coherent,
// write-back, write-allocate.
#define CONFIG_K0_MASK        0x00000007
#define CONFIG_K0_WRITEBACK   3

// The kernel's two unmapped windows onto the first 512 MiB of the physical
// space: KSEG0 through the caches, KSEG1 around them.
#define KSEG0_BASE  0x80000000
#define KSEG1_BASE  0xA0000000

// Cache operations by address (Hit type) on one line.
#define CACHE_HIT_WRITEBACK_INV_D  0x15
#define CACHE_HIT_INVALIDATE_I     0x10
// Drops a data-cache line without writing it back, so a dirty line's data is
// lost. The loader never issues it; the board simulator watches for it.
#define CACHE_HIT_INVALIDATE_D     0x11

#ifndef __ASSEMBLER__
#include <cstdint>

namespace tervane {

inline constexpr std::uint32_t cp0_count = CP0_COUNT;
inline constexpr std::uint32_t cp0_compare = CP0_COMPARE;
inline constexpr std::uint32_t cp0_status = CP0_STATUS;
inline constexpr std::uint32_t cp0_cause = CP0_CAUSE;
inline constexpr std::uint32_t cp0_config = CP0_CONFIG;
inline constexpr std::uint32_t cp0_watchlo = CP0_WATCHLO;
inline constexpr std::uint32_t cp0_watchhi = CP0_WATCHHI;

inline constexpr std::uint32_t status_cu0 = STATUS_CU0;
inline constexpr std::uint32_t status_bev = STATUS_BEV;
inline constexpr std::uint32_t status_ksu = STATUS_KSU;
inline constexpr std::uint32_t status_erl = STATUS_ERL;
inline constexpr std::uint32_t status_exl = STATUS_EXL;
inline constexpr std::uint32_t status_ie = STATUS_IE;
inline constexpr std::uint32_t status_low_bits = STATUS_LOW_BITS;
static_assert(status_low_bits == 0x1F);
inline constexpr std::uint32_t config_k0_mask = CONFIG_K0_MASK;
inline constexpr std::uint32_t config_k0_writeback = CONFIG_K0_WRITEBACK;

inline constexpr std::uint32_t kseg0_base = KSEG0_BASE;
inline constexpr std::uint32_t kseg1_base = KSEG1_BASE;

inline constexpr std::uint32_t cache_hit_writeback_inv_d = CACHE_HIT_WRITEBACK_INV_D;
inline constexpr std::uint32_t cache_hit_invalidate_i = CACHE_HIT_INVALIDATE_I;
inline constexpr std::uint32_t cache_hit_invalidate_d = CACHE_HIT_INVALIDATE_D;

}  // namespace tervane
#endif
