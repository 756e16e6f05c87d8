#pragma once
// Hexadecimal text as the tools write it in messages and command lines.

#include <cstdint>
#include <string>

namespace tervane::tool {

// As few digits as the value needs: 0x0, 0x17a0000.
std::string hex(std::uint64_t value);
// Always eight digits, as an address or a register reads: 0x017a0000.
std::string hex_word(std::uint32_t value);

}  // namespace tervane::tool
