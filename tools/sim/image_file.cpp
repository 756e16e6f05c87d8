// Reads the image the firmware would place: the loadable segment of the loader's
// ELF executable, or a raw memory image.

#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/sim/board_simulator.h"

namespace tervane::sim {
namespace {

// ELF32 header and program header fields used here (big-endian file).
constexpr std::size_t elf_header_bytes = 52;
constexpr std::size_t program_header_bytes = 32;
constexpr std::uint32_t pt_load = 1;
constexpr std::uint16_t em_mips = 8;
constexpr std::uint32_t pf_x = 1;

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::vector<std::uint8_t> loadable_segment(const std::vector<std::uint8_t>& file,
                                           const std::string& path) {
    auto refuse = [&](const std::string& why) {
        return setup_error(path + ": " + why);
    };
    if (file.size() < elf_header_bytes) throw refuse("ELF header cut short");
    if (file[4] != 1 || file[5] != 2) throw refuse("not a 32-bit big-endian ELF");
    if (be16(file, 18) != em_mips) throw refuse("not a MIPS ELF");
    std::uint32_t phoff = be32(file, 28);
    std::uint16_t phentsize = be16(file, 42);
    std::uint16_t phnum = be16(file, 44);
    if (phentsize < program_header_bytes) throw refuse("program headers too small");
    const std::uint8_t* found = nullptr;
    std::uint32_t found_bytes = 0;
    for (std::uint16_t i = 0; i < phnum; ++i) {
        std::size_t at = std::size_t{phoff} + std::size_t{i} * phentsize;
        if (at + program_header_bytes > file.size()) throw refuse("program headers cut short");
        if (be32(file, at) != pt_load) continue;
        if (found) throw refuse("more than one loadable segment");
        std::uint32_t offset = be32(file, at + 4);
        std::uint32_t filesz = be32(file, at + 16);
        if (std::size_t{offset} + filesz > file.size()) throw refuse("segment runs past the file");
        // The firmware jumps to the first byte it placed: the image must be code
        // entered there.
        if ((be32(file, at + 24) & pf_x) == 0) throw refuse("the loadable segment is not executable");
        if (be32(file, 24) != be32(file, at + 8)) {
            throw refuse("the entry point is not the loadable segment's first byte");
        }
        found = file.data() + offset;
        found_bytes = filesz;
    }
    if (!found) throw refuse("no loadable segment");
    return {found, found + found_bytes};
}

}  // namespace

std::vector<std::uint8_t> load_image_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw setup_error(path + ": cannot open");
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    if (file.size() >= 4 && std::memcmp(file.data(), "\x7f" "ELF", 4) == 0) {
        return loadable_segment(file, path);
    }
    if (file.empty()) throw setup_error(path + ": empty image");
    return file;
}

}  // namespace tervane::sim
