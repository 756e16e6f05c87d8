#pragma once
// MIPS32r2 coprocessor-0 registers, bits and cache operations the loader uses.
// Plain macros so that the start-up assembly includes the same header as C++;
// C++ code uses the constexpr names below.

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
#define STATUS_LOW_BITS   0x0000001F
#define STATUS_BEV        0x00400000
#define STATUS_ERL        0x00000004

// Config.K0 (bits 2..0) sets how KSEG0 is cached; 3 is cacheable, non-coherent,
// write-back, write-allocate.
#define CONFIG_K0_MASK        0x00000007
#define CONFIG_K0_WRITEBACK   3

// Cache operations by address (Hit type) on one line.
#define CACHE_HIT_WRITEBACK_INV_D  0x15
#define CACHE_HIT_INVALIDATE_I     0x10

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
inline constexpr std::uint32_t status_low_bits = STATUS_LOW_BITS;
inline constexpr std::uint32_t status_bev = STATUS_BEV;
inline constexpr std::uint32_t status_erl = STATUS_ERL;
inline constexpr std::uint32_t config_k0_mask = CONFIG_K0_MASK;
inline constexpr std::uint32_t config_k0_writeback = CONFIG_K0_WRITEBACK;

inline constexpr std::uint32_t cache_hit_writeback_inv_d = CACHE_HIT_WRITEBACK_INV_D;
inline constexpr std::uint32_t cache_hit_invalidate_i = CACHE_HIT_INVALIDATE_I;

}  // namespace tervane
#endif
