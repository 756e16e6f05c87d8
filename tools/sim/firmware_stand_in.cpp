// The firmware stand-in's code, RAM and registers.

#include "tools/sim/firmware_stand_in.h"

#include <cstring>
#include <random>

#include "processor.h"
#include "tools/tool_support/mips_instruction.h"

namespace tervane::sim {

using namespace mips;

firmware_program firmware_code(const board_config& config) {
    std::vector<std::uint8_t> code;
    // Only the K0 field changes: with 3 asked for and 2 there, the mask clears the low three bits
    // and the `ori` puts 3 in, the rest of Config kept.
    if (config.config_k0) {
        append_word(code, mfc0(reg_t0, cp0_config));
        append_word(code, addiu(reg_t1, reg_zero, ~config_k0_mask));  // li t1, ~7
        append_word(code, and_registers(reg_t0, reg_t0, reg_t1));
        append_word(code, ori(reg_t0, reg_t0, *config.config_k0 & config_k0_mask));
        append_word(code, mtc0(reg_t0, cp0_config));
        // The barrier makes the mtc0 take effect before the mfc0 below reads Config back.
        append_word(code, ehb_word);
    }
    append_word(code, mfc0(reg_t0, cp0_config));
    append_word(code, self_branch_word);
    append_word(code, nop_word);  // its delay slot
    // The run stops before the `b .`, the second word from the end.
    const auto stop = firmware_address + static_cast<std::uint32_t>(code.size()) - 8;
    // Without config_k0 the code is three words, so the stop is firmware_address + 4; with it nine
    // words, so + 28. The stop is worked out above, before the move takes the bytes out of `code`.
    return {std::move(code), stop, reg_t0};
}

void prepare_ram(std::span<std::uint8_t> ram, const board_config& config, std::span<const std::uint8_t> image,
                 std::uint32_t zeroed_after) {
    if (config.fill == fill_kind::zero) {
        std::memset(ram.data(), 0, ram.size());
    } else {
        std::mt19937 random(config.fill_seed);
        for (std::size_t off = 0; off < ram.size(); off += 4) {
            const std::uint32_t word =
                config.fill == fill_kind::pattern ? fill_pattern_word : static_cast<std::uint32_t>(random());
            write_word(ram.data() + off, word);
        }
    }
    // Masking off the window bits turns the load address into an offset from physical 0:
    // 0x80060000 gives 0x60000. The image goes in after the fill, which would otherwise overwrite
    // it.
    std::uint8_t* const place = ram.data() + (config.load_address & (kernel_window_bytes - 1));
    std::memcpy(place, image.data(), image.size());
    std::memset(place + image.size(), 0, zeroed_after);
}

std::array<std::uint32_t, 32> entry_registers(const std::array<std::uint32_t, 4>& arguments) {
    std::array<std::uint32_t, 32> registers{};
    for (std::uint32_t r = 1; r < registers.size(); ++r) {
        // Register 8, for example, gets 0xdead0008.
        registers[r] = r >= reg_a0 && r <= reg_a3 ? arguments[r - reg_a0] : 0xdead0000u | r;
    }
    return registers;
}

}  // namespace tervane::sim
