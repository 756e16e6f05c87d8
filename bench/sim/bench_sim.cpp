// Prints how fast the simulator runs a store-heavy guest loop (four word stores
// in seven instructions), in millions of guest instructions per second, with
// the cache model on and off:
//   sim_mips_cache_model_on: N
//   sim_mips_cache_model_off: N

#include <chrono>
#include <cstdio>
#include <exception>

#include "tools/sim/board_simulator.h"

namespace {

using namespace tervane::sim;

// Outer turns of the loop: 2000 x 64 KiB, about 57 million instructions.
constexpr std::uint32_t turns = 2000;
// The best of a few runs, so that a busy machine skews less.
constexpr int runs = 3;

double million_instructions_per_second(const std::vector<std::uint8_t>& image, bool cache_model) {
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        board_config config;
        config.cache_model = cache_model;
        config.arguments[0] = turns;
        board_simulator board(config, image);
        auto start = std::chrono::steady_clock::now();
        board_result result = board.run();
        std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        if (result.end != end_kind::halt) {
            std::fprintf(stderr, "bench-sim: the loop did not halt: %s\n", result.reason.c_str());
            std::exit(1);
        }
        double rate = static_cast<double>(result.instructions) / seconds.count() / 1e6;
        if (rate > best) best = rate;
    }
    return best;
}

}  // namespace

int main() {
    try {
        std::vector<std::uint8_t> image = load_image_file(TERVANE_STORE_LOOP).bytes;
        std::printf("sim_mips_cache_model_on: %.1f\n", million_instructions_per_second(image, true));
        std::printf("sim_mips_cache_model_off: %.1f\n",
                    million_instructions_per_second(image, false));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
