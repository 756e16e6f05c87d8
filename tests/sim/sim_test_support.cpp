/*
 * Loads a named fixture image from disk, runs it on a board built for that one run, and hands back
 * the result with, on request, a copy of memory for word_at to take words from.
 */
#include "tests/sim/sim_test_support.h"

namespace tervane::sim::testing {

std::string fixture_path(const std::string& name) {
    return std::string(TERVANE_SIM_FIXTURES) + "/" + name + ".bin";
}

std::vector<std::uint8_t> fixture_image(const std::string& name) {
    return load_image_file(fixture_path(name)).bytes;
}

board_config test_config() {
    board_config config;
    config.max_instructions = test_budget;
    return config;
}

board_result run_fixture(const std::string& name, const board_config& config,
                         std::uint32_t dump_address, std::uint32_t dump_length,
                         std::vector<std::uint8_t>* memory) {
    std::vector<std::uint8_t> image = fixture_image(name);
    board_simulator board(config, image);
    board_result result = board.run();
    // Read only after run(), and before the board goes away on return; with the header's defaults
    // `memory` is null and nothing is read.
    if (memory) *memory = board.read_memory(dump_address, dump_length);
    return result;
}

std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return (std::uint32_t{bytes.at(offset)} << 24) | (std::uint32_t{bytes.at(offset + 1)} << 16) |
           (std::uint32_t{bytes.at(offset + 2)} << 8) | std::uint32_t{bytes.at(offset + 3)};
}

}  // namespace tervane::sim::testing
