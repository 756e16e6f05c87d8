// Reads the image the firmware would place: the loadable segment of the
// loader's ELF executable, placed where it is linked, or a raw memory image.

#include "tools/sim/board_simulator.h"
#include "tools/tool_support/elf_reader.h"
#include "tools/tool_support/files.h"
#include "tools/tool_support/hex.h"
#include "tools/tool_support/numbers.h"

namespace tervane::sim {

board_image load_image_file(const std::string& path, std::uint32_t ram_bytes) {
    const auto refuse = [&](const std::string& why) {
        return setup_error("IMAGE " + tool::in_quotes(path) + ": " + why);
    };
    const std::string ram = "the " + tool::size_text(ram_bytes) + " of RAM (--ram-size)";
    tool::bytes file;
    try {
        file = tool::read_file(path, {ram_bytes, ram},
                               {std::uint64_t{ram_bytes} + elf_image_overhead,
                                ram + " and " + tool::size_text(elf_image_overhead) + " for an ELF's headers and tables"});
    } catch (const tool::tool_error& e) {
        throw setup_error(std::string("IMAGE ") + e.what());
    }
    if (!tool::is_elf(file)) {
        if (file.empty()) throw refuse("empty image");
        return {std::move(file), std::nullopt};
    }

    tool::elf_file elf;
    try {
        elf = tool::read_elf(file);
        tool::check_executable(elf);
    } catch (const tool::elf_error& e) {
        throw refuse(e.what());
    }
    const tool::elf_segment* found = nullptr;
    for (const tool::elf_segment& segment : elf.segments) {
        if (segment.type != tool::elf_load_segment) continue;
        if (found) throw refuse("more than one loadable segment");
        found = &segment;
    }
    if (!found) throw refuse("no loadable segment");
    const tool::elf_segment& segment = *found;
    // The firmware places the segment where it is linked, through the cached
    // window, and jumps to the first byte it placed: the image must be code
    // entered there.
    if (!is_load_address(segment.address))
        throw refuse("the loadable segment is linked at " + tool::hex_word(segment.address) +
                     ", not at a word-aligned KSEG0 address (" + tool::hex_word(kseg0_base) + " to " +
                     tool::hex_word(highest_load_address) + ") where the firmware places an image");
    if (segment.file_size == 0) throw refuse("the loadable segment is empty: it has no bytes in the file");
    if ((segment.flags & tool::elf_executable_flag) == 0) throw refuse("the loadable segment is not executable");
    if (elf.entry != segment.address) throw refuse("the entry point is not the loadable segment's first byte");
    const auto contents = tool::segment_bytes(file, segment);
    return {{contents.begin(), contents.end()}, segment.address, segment.memory_size - segment.file_size};
}

}  // namespace tervane::sim
