#pragma once
// The stand-in for the boot firmware: what it leaves in RAM, the few
// instructions it runs to set Config.K0, and the general registers it hands
// the image. The simulator runs the code and writes the registers.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/sim/board_simulator.h"

namespace tervane::sim {

// The stand-in's code runs from the boot ROM's place, in a page of its own that
// is unmapped before the image is entered.
inline constexpr std::uint32_t firmware_address = 0xBFC00000;
inline constexpr std::uint32_t firmware_bytes = 0x1000;

struct firmware_program {
    std::vector<std::uint8_t> code;  // to be placed at firmware_address
    std::uint32_t stop_address;      // run up to here: its `b .`
    std::uint32_t config_register;   // the general register that then holds Config
};

// Config.K0 set as asked (else left at its reset value) and Config read back.
// Config has no register id in Unicorn, so it is set by running code; Status
// has one and is written directly.
firmware_program firmware_code(const board_config& config);

// RAM as the firmware leaves it: the fill over every byte, then the image at the
// load address and zeroed_after zeros behind it. `ram` is the whole RAM from
// physical 0; the image and its zeros fit.
void prepare_ram(std::span<std::uint8_t> ram, const board_config& config, std::span<const std::uint8_t> image,
                 std::uint32_t zeroed_after = 0);

// The general registers at the image's entry, by number (zero's entry unused):
// a0..a3 the arguments, every other one 0xdead0000 plus its number, so that
// reliance on a register the firmware never set shows.
std::array<std::uint32_t, 32> entry_registers(const std::array<std::uint32_t, 4>& arguments);

}  // namespace tervane::sim
