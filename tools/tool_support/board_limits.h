#pragma once
// The board's RAM as both tools take it: --ram-size means the same in the
// packer's memory check and in the simulator.

#include <cstdint>
#include <string_view>

namespace tervane::tool {

// These SoCs map at most 256 MiB of RAM from physical 0; above it lie their
// registers (the UART at 0x18020000), so a larger size would cover them.
inline constexpr std::uint32_t largest_ram = 0x10000000;
// RAM is given in whole 4 KiB pages, the simulator's mapping unit.
inline constexpr std::uint32_t ram_page_bytes = 4096;

// A --ram-size text: a size from 4 KiB to 256 MiB in whole pages; throws
// number_error otherwise.
std::uint32_t parse_ram_size(std::string_view text);

}  // namespace tervane::tool
