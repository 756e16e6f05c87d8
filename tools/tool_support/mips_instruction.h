#pragma once
// MIPS32 instruction words as the host tools read and write them: the fields
// by name, the opcodes and function codes the board simulator looks for, the
// few encodings its firmware stand-in runs, and the targets of the direct
// jumps the image packer follows from a kernel's first word. Every bit
// position of an instruction the tools know is written here once.
//
//   I-type:  opcode 31..26 | rs 25..21 | rt 20..16 | immediate 15..0
//   J-type:  opcode        | index 25..0
//   R-type:  SPECIAL       | rs        | rt        | rd 15..11 | shift 10..6 | function 5..0
//   COP0:    COP0          | MF or MT  | rt (GPR)  | rd (CP0)  | zero 10..3  | select 2..0
//
// Memory holds words big-endian, as the board does.

#include <cstdint>
#include <vector>

namespace tervane::mips {

// ------------------------------------------------------------------ fields

constexpr std::uint32_t opcode(std::uint32_t word) { return word >> 26; }
constexpr std::uint32_t rs(std::uint32_t word) { return (word >> 21) & 31; }
constexpr std::uint32_t rt(std::uint32_t word) { return (word >> 16) & 31; }
constexpr std::uint32_t rd(std::uint32_t word) { return (word >> 11) & 31; }
constexpr std::uint32_t function(std::uint32_t word) { return word & 0x3f; }

// The 16-bit offset of a load, store, cache or branch instruction, sign-extended.
constexpr std::uint32_t offset(std::uint32_t word) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(word & 0xffff)));
}
// j and jal: the low 28 bits of the target, a word index in the 256 MiB region
// of the delay slot.
constexpr std::uint32_t jump_index(std::uint32_t word) { return word & 0x03ffffff; }
// A load, store or cache instruction's address: its base register (rs), given
// as the value it holds, plus the offset.
constexpr std::uint32_t effective_address(std::uint32_t word, std::uint32_t base_value) {
    return base_value + offset(word);
}
// A cache instruction names its operation where other I-types name rt.
constexpr std::uint32_t cache_operation(std::uint32_t word) { return rt(word); }
// mtc0 and mfc0: the coprocessor-0 register in rd, its select in bits 2..0.
constexpr std::uint32_t cp0_register(std::uint32_t word) { return rd(word); }
constexpr std::uint32_t cp0_select(std::uint32_t word) { return word & 7; }

// ------------------------------------------------------------------ codes

inline constexpr std::uint32_t opcode_special = 0x00;
inline constexpr std::uint32_t opcode_j = 0x02;
inline constexpr std::uint32_t opcode_beq = 0x04;
inline constexpr std::uint32_t opcode_addiu = 0x09;
inline constexpr std::uint32_t opcode_ori = 0x0d;
inline constexpr std::uint32_t opcode_cop0 = 0x10;
// Loads from lb to lwr, stores from sb to sw and swr.
inline constexpr std::uint32_t opcode_lb = 0x20;
inline constexpr std::uint32_t opcode_lh = 0x21;
inline constexpr std::uint32_t opcode_lw = 0x23;
inline constexpr std::uint32_t opcode_lhu = 0x25;
inline constexpr std::uint32_t opcode_lwr = 0x26;
inline constexpr std::uint32_t opcode_sb = 0x28;
inline constexpr std::uint32_t opcode_sh = 0x29;
inline constexpr std::uint32_t opcode_sw = 0x2b;
inline constexpr std::uint32_t opcode_swr = 0x2e;
inline constexpr std::uint32_t opcode_cache = 0x2f;

// SPECIAL's function codes. The traps run from tge to tne.
inline constexpr std::uint32_t function_sll = 0x00;
inline constexpr std::uint32_t function_syscall = 0x0c;
inline constexpr std::uint32_t function_break = 0x0d;
inline constexpr std::uint32_t function_sync = 0x0f;
inline constexpr std::uint32_t function_and = 0x24;
inline constexpr std::uint32_t function_tge = 0x30;
inline constexpr std::uint32_t function_tne = 0x36;

// COP0's rs field: move from and move to coprocessor 0.
inline constexpr std::uint32_t cop0_mf = 0x00;
inline constexpr std::uint32_t cop0_mt = 0x04;
// Bits 10..3 of mtc0 and mfc0, which must be zero.
inline constexpr std::uint32_t cop0_zero_bits = 0x000007f8;

// The general registers the stand-in's code and the boot arguments use.
inline constexpr std::uint32_t reg_zero = 0;
inline constexpr std::uint32_t reg_a0 = 4;
inline constexpr std::uint32_t reg_a3 = 7;
inline constexpr std::uint32_t reg_t0 = 8;
inline constexpr std::uint32_t reg_t1 = 9;

// ------------------------------------------------------------------ encodings

constexpr std::uint32_t i_type(std::uint32_t op, std::uint32_t base, std::uint32_t target,
                               std::uint32_t immediate) {
    return op << 26 | base << 21 | target << 16 | (immediate & 0xffff);
}
constexpr std::uint32_t r_type(std::uint32_t source, std::uint32_t target, std::uint32_t destination,
                               std::uint32_t shift, std::uint32_t code) {
    return opcode_special << 26 | source << 21 | target << 16 | destination << 11 | shift << 6 | code;
}
constexpr std::uint32_t cop0_move(std::uint32_t direction, std::uint32_t gpr, std::uint32_t cp0,
                                  std::uint32_t select) {
    return opcode_cop0 << 26 | direction << 21 | gpr << 16 | cp0 << 11 | select;
}

constexpr std::uint32_t mfc0(std::uint32_t gpr, std::uint32_t cp0) { return cop0_move(cop0_mf, gpr, cp0, 0); }
constexpr std::uint32_t mtc0(std::uint32_t gpr, std::uint32_t cp0) { return cop0_move(cop0_mt, gpr, cp0, 0); }
constexpr std::uint32_t addiu(std::uint32_t target, std::uint32_t source, std::uint32_t immediate) {
    return i_type(opcode_addiu, source, target, immediate);
}
constexpr std::uint32_t ori(std::uint32_t target, std::uint32_t source, std::uint32_t immediate) {
    return i_type(opcode_ori, source, target, immediate);
}
constexpr std::uint32_t and_registers(std::uint32_t destination, std::uint32_t source, std::uint32_t target) {
    return r_type(source, target, destination, 0, function_and);
}

inline constexpr std::uint32_t nop_word = 0;
// ehb: sll zero, zero, 3.
inline constexpr std::uint32_t ehb_word = r_type(reg_zero, reg_zero, reg_zero, 3, function_sll);
// `b .`: beq zero, zero back by one word, onto itself. The loader's halt and the
// demo kernel's end.
inline constexpr std::uint32_t self_branch_word = i_type(opcode_beq, reg_zero, reg_zero, 0xffff);

// ------------------------------------------------------------------ targets

// Where j at pc goes: the index's 28 bits in the region of the delay slot
// (pc + 4), whose top four bits it keeps.
constexpr std::uint32_t jump_target(std::uint32_t word, std::uint32_t pc) {
    return ((pc + 4) & 0xf0000000) | (jump_index(word) << 2);
}
// Where a branch at pc goes when taken: the offset in words from the delay slot.
constexpr std::uint32_t branch_target(std::uint32_t word, std::uint32_t pc) {
    return pc + 4 + (offset(word) << 2);
}
// beq $0, $0 (the assembler's `b`): a branch that is always taken.
constexpr bool is_unconditional_branch(std::uint32_t word) {
    return opcode(word) == opcode_beq && rs(word) == reg_zero && rt(word) == reg_zero;
}

// ------------------------------------------------------------------ classes

constexpr bool is_load(std::uint32_t word) {
    return opcode(word) >= opcode_lb && opcode(word) <= opcode_lwr;
}
constexpr bool is_store(std::uint32_t word) {
    return (opcode(word) >= opcode_sb && opcode(word) <= opcode_sw) || opcode(word) == opcode_swr;
}
// The alignment a load or store needs: 2 for halfwords, 4 for words, 0 for
// bytes, the unaligned lwl, lwr, swl and swr, and every other instruction.
constexpr std::uint32_t aligned_width(std::uint32_t word) {
    switch (opcode(word)) {
        case opcode_lh:
        case opcode_lhu:
        case opcode_sh: return 2;
        case opcode_lw:
        case opcode_sw: return 4;
        default: return 0;
    }
}

constexpr bool is_cache(std::uint32_t word) { return opcode(word) == opcode_cache; }
// sync with any stype (bits 10..6).
constexpr bool is_sync(std::uint32_t word) {
    return opcode(word) == opcode_special && rs(word) == 0 && rt(word) == 0 && rd(word) == 0 &&
           function(word) == function_sync;
}
constexpr bool is_ehb(std::uint32_t word) { return word == ehb_word; }
constexpr bool is_mtc0(std::uint32_t word) {
    return opcode(word) == opcode_cop0 && rs(word) == cop0_mt && (word & cop0_zero_bits) == 0;
}

constexpr bool is_special_function(std::uint32_t word, std::uint32_t code) {
    return opcode(word) == opcode_special && function(word) == code;
}
constexpr bool is_syscall(std::uint32_t word) { return is_special_function(word, function_syscall); }
constexpr bool is_break(std::uint32_t word) { return is_special_function(word, function_break); }
constexpr bool is_trap(std::uint32_t word) {
    return opcode(word) == opcode_special && function(word) >= function_tge && function(word) <= function_tne;
}

// ------------------------------------------------------------------ memory

constexpr std::uint32_t read_word(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
           std::uint32_t{bytes[3]};
}
constexpr void write_word(std::uint8_t* bytes, std::uint32_t word) {
    bytes[0] = static_cast<std::uint8_t>(word >> 24);
    bytes[1] = static_cast<std::uint8_t>(word >> 16);
    bytes[2] = static_cast<std::uint8_t>(word >> 8);
    bytes[3] = static_cast<std::uint8_t>(word);
}
inline void append_word(std::vector<std::uint8_t>& bytes, std::uint32_t word) {
    bytes.resize(bytes.size() + 4);
    write_word(bytes.data() + bytes.size() - 4, word);
}

}  // namespace tervane::mips
