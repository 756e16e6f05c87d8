#pragma once
// The run's JSON report (--report FILE); its fields are listed in README.md.

#include <nlohmann/json.hpp>

#include "tools/sim/board_simulator.h"

namespace tervane::sim {

// A run of consecutive cache operations that walks lines by one stride, the same
// operations on every line.
struct cache_pass {
    std::uint32_t first_line;
    std::uint32_t last_line;
    std::uint32_t lines;
    std::int64_t stride;           // 0 for a pass of one line
    std::vector<std::uint32_t> ops;  // the operations on each line, in order
    std::uint64_t console_bytes;   // at the first operation
};

// The cache passes of the event log: each maximal run of consecutive cache
// operations, uninterrupted by other events, that walks lines by one stride
// with the same operations on each line.
std::vector<cache_pass> group_cache_passes(const std::vector<board_event>& events);

nlohmann::json report_json(const board_result& result);

// The console bytes as a JSON-safe string: each byte becomes the code point of
// the same value, so bytes 0x80..0xff survive as U+0080..U+00FF.
std::string console_as_text(const std::string& bytes);

}  // namespace tervane::sim
