/*
 * Turns a RAM size text into bytes, letting parse_size apply the two bounds and then refusing a
 * size such as 6144 that ends inside a page.
 */
#include "tools/tool_support/board_limits.h"

#include "tools/tool_support/numbers.h"

namespace tervane::tool {

std::uint32_t parse_ram_size(std::string_view text) {
    const std::uint64_t size = parse_size(text, ram_page_bytes, largest_ram);
    if (size % ram_page_bytes != 0)
        throw number_error(in_quotes(text) + " is not a whole number of 4 KiB pages",
                           size_rule(ram_page_bytes, largest_ram) + " in whole 4 KiB pages");
    return static_cast<std::uint32_t>(size);
}

}  // namespace tervane::tool
