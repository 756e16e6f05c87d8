// MIPS instruction words by name: the words are as mips-linux-gnu-as 2.40
// (-march=24kc -EB) assembles the text beside them.

#include <gtest/gtest.h>

#include <string>

#include "tools/tool_support/mips_instruction.h"

namespace tervane::mips {
namespace {

TEST(MipsInstruction, ClassifiesWordsAsTheAssemblerWritesThem) {
    struct word_case {
        const char* text;
        std::uint32_t word;
        const char* kind;        // the one class it belongs to, or "other"
        std::uint32_t width;     // the alignment a load or store needs
    };
    static constexpr word_case cases[] = {
        {"cache 0x15, -32(t4)", 0xbd95ffe0, "cache", 0},
        {"sync", 0x0000000f, "sync", 0},
        {"sync 0x10", 0x0000040f, "sync", 0},
        {"ehb", 0x000000c0, "ehb", 0},
        {"ssnop", 0x00000040, "other", 0},
        {"nop", 0x00000000, "other", 0},
        {"mtc0 t0, $12", 0x40886000, "mtc0", 0},
        {"mtc0 t0, $16, 1", 0x40888001, "mtc0", 0},
        {"mfc0 t0, $16", 0x40088000, "other", 0},
        {"lw t2, -4(t1)", 0x8d2afffc, "load", 4},
        {"lh t2, 2(t1)", 0x852a0002, "load", 2},
        {"lhu t2, 2(t1)", 0x952a0002, "load", 2},
        {"lbu t2, 1(t1)", 0x912a0001, "load", 0},
        {"lwl t2, 1(t1)", 0x892a0001, "load", 0},
        {"lwr t2, 1(t1)", 0x992a0001, "load", 0},
        {"sb t2, 1(t1)", 0xa12a0001, "store", 0},
        {"sh t2, 2(t1)", 0xa52a0002, "store", 2},
        {"sw t2, 4(t1)", 0xad2a0004, "store", 4},
        {"swl t2, 4(t1)", 0xa92a0004, "store", 0},
        {"swr t2, 4(t1)", 0xb92a0004, "store", 0},
        {"addiu t2, t1, 4", 0x252a0004, "other", 0},
        {"break", 0x0000000d, "break", 0},
        {"syscall", 0x0000000c, "syscall", 0},
        {"teq t0, t1", 0x01090034, "trap", 0},
        {"tge t0, t1", 0x01090030, "trap", 0},
        {"tne t0, t1", 0x01090036, "trap", 0},
        {"b .", 0x1000ffff, "other", 0},
    };
    for (const word_case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string kinds;
        auto add = [&](bool is, const char* kind) {
            if (is) kinds += kinds.empty() ? kind : std::string(" ") + kind;
        };
        add(is_cache(c.word), "cache");
        add(is_sync(c.word), "sync");
        add(is_ehb(c.word), "ehb");
        add(is_mtc0(c.word), "mtc0");
        add(is_load(c.word), "load");
        add(is_store(c.word), "store");
        add(is_break(c.word), "break");
        add(is_syscall(c.word), "syscall");
        add(is_trap(c.word), "trap");
        EXPECT_EQ(kinds.empty() ? std::string("other") : kinds, c.kind);
        EXPECT_EQ(aligned_width(c.word), c.width);
    }
}

TEST(MipsInstruction, NamesTheFieldsTheHooksRead) {
    // cache 0x15, -32(t4): the operation, the base register and the offset.
    EXPECT_EQ(cache_operation(0xbd95ffe0), 0x15u);
    EXPECT_EQ(rs(0xbd95ffe0), 12u);
    EXPECT_EQ(effective_address(0xbd95ffe0, 0x80400020), 0x80400000u);
    // sw t2, 4(t1) with t1 at the top of the address space wraps as the CPU does.
    EXPECT_EQ(effective_address(0xad2a0004, 0xfffffffe), 0x00000002u);
    // mtc0 t0, $16, 1: the value's register, the CP0 register and its select.
    EXPECT_EQ(rt(0x40888001), 8u);
    EXPECT_EQ(cp0_register(0x40888001), 16u);
    EXPECT_EQ(cp0_select(0x40888001), 1u);
}

// The direct jumps the packer follows from a kernel's first word at 0x80060000.
TEST(MipsInstruction, FindsWhereDirectJumpsGo) {
    EXPECT_EQ(jump_target(0x08018040, 0x80060000), 0x80060100u);  // j 0x80060100
    // The region is the delay slot's: j at 0x8ffffffc jumps within 0x9xxxxxxx.
    EXPECT_EQ(jump_target(0x08000010, 0x8ffffffc), 0x90000040u);  // j 0x90000040
    EXPECT_EQ(branch_target(0x1000003f, 0x80060000), 0x80060100u);  // b 0x80060100
    EXPECT_EQ(branch_target(0x1000fffb, 0x80060000), 0x8005fff0u);  // b 0x8005fff0, backwards
    EXPECT_EQ(branch_target(self_branch_word, 0x80060000), 0x80060000u);
    EXPECT_TRUE(is_unconditional_branch(0x1000003f));   // b
    EXPECT_FALSE(is_unconditional_branch(0x1020003f));  // beq at, zero
    EXPECT_FALSE(is_unconditional_branch(0x1001003f));  // beq zero, at
    EXPECT_FALSE(is_unconditional_branch(0x1400003f));  // bnez zero: never taken
}

TEST(MipsInstruction, EncodesTheStandInsWordsAsTheAssemblerDoes) {
    EXPECT_EQ(mfc0(reg_t0, 16), 0x40088000u);               // mfc0 t0, $16
    EXPECT_EQ(addiu(reg_t1, reg_zero, ~7u), 0x2409fff8u);    // li t1, -8
    EXPECT_EQ(and_registers(reg_t0, reg_t0, reg_t1), 0x01094024u);  // and t0, t0, t1
    EXPECT_EQ(ori(reg_t0, reg_t0, 3), 0x35080003u);          // ori t0, t0, 3
    EXPECT_EQ(mtc0(reg_t0, 16), 0x40888000u);                // mtc0 t0, $16
    EXPECT_EQ(ehb_word, 0x000000c0u);
    EXPECT_EQ(self_branch_word, 0x1000ffffu);               // 1: b 1b
}

}  // namespace
}  // namespace tervane::mips
