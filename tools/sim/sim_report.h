#pragma once
// The run's JSON report (--report FILE); its fields are listed in README.md.

#include <nlohmann/json.hpp>

#include "tools/sim/board_simulator.h"

namespace tervane::sim {

nlohmann::json report_json(const board_result& result);

// The console bytes as a JSON-safe string: each byte becomes the code point of
// the same value, so bytes 0x80..0xff survive as U+0080..U+00FF.
std::string console_as_text(const std::string& bytes);

}  // namespace tervane::sim
