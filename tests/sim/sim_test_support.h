#pragma once
// Runs the assembled test programs of tests/fixtures/sim on the simulated board.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sim/board_simulator.h"

namespace tervane::sim::testing {

// Every test run stops after this many instructions at the latest.
inline constexpr std::uint64_t test_budget = 1'000'000;
// Where the fixtures' code lies: each one is linked there and placed there.
inline constexpr std::uint32_t fixture_address = 0x80060000;

std::string fixture_path(const std::string& name);
std::vector<std::uint8_t> fixture_image(const std::string& name);

// A configuration with the test budget and nothing else changed.
board_config test_config();

// Runs one fixture; `memory` (when given) receives RAM from `dump_address` after the run.
board_result run_fixture(const std::string& name, const board_config& config,
                         std::uint32_t dump_address = 0, std::uint32_t dump_length = 0,
                         std::vector<std::uint8_t>* memory = nullptr);

// The big-endian word at `offset` of a byte run.
std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset);

}  // namespace tervane::sim::testing
