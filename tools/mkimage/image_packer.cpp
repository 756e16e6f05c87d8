// The image packer's steps: kernel contents, compression, checks, the link with
// the loader objects, the decoding check of a prepared payload, and the ELF
// wrapper.

#include "tools/mkimage/image_packer.h"

#include <elf.h>
#include <lzma.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "boot/lzma/lzma_decoder.h"
#include "boot/payload_header.h"
#include "lzma_alone_header.h"
#include "memory_layout.h"
#include "processor.h"
#include "tools/tool_support/board_limits.h"
#include "tools/tool_support/elf_reader.h"
#include "tools/tool_support/hex.h"
#include "tools/tool_support/mips_instruction.h"
#include "tools/tool_support/output_files.h"
#include "tools/tool_support/run_program.h"
#include "tools/tool_support/scratch_folder.h"

namespace tervane::packer {

namespace {

namespace fs = std::filesystem;
namespace lzma_alone = tervane::lzma_alone;
namespace mips = tervane::mips;

// The ELF segment's place in the file: one page in, as the firmware expects.
constexpr std::uint32_t segment_offset = 0x1000;

using tool::hex;

std::uint32_t round_up(std::uint32_t value, std::uint32_t step) {
    return (value + step - 1) / step * step;
}

// ---- Big-endian fields --------------------------------------------------------

void put_be(bytes& data, std::size_t offset, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        data[offset + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

// Appends fields one after another, each big-endian.
struct be_writer {
    bytes& out;
    void u8(std::uint32_t v) { out.push_back(static_cast<std::uint8_t>(v)); }
    void u16(std::uint32_t v) { field(v, 2); }
    void u32(std::uint32_t v) { field(v, 4); }
    void field(std::uint32_t v, std::size_t width) {
        out.resize(out.size() + width);
        put_be(out, out.size() - width, v, width);
    }
    void pad_to(std::size_t offset) { out.resize(std::max(out.size(), offset), 0); }
};

// An ELF string table: a NUL first, then each name with its NUL.
struct string_table {
    std::string text{'\0'};
    std::uint32_t add(const std::string& name) {
        const auto offset = static_cast<std::uint32_t>(text.size());
        text += name;
        text += '\0';
        return offset;
    }
};

// ---- Cross tools --------------------------------------------------------------

// Runs a cross tool; a failure is refused with what it said, on one line (each
// of its lines without the tool's own name in front, joined by "; ").
void run_tool(const std::vector<std::string>& arguments) {
    const tool::program_run run = tool::run_program(arguments, {.merge_errors = true});
    if (run.status == 0)
        return;
    const std::string name = fs::path(arguments[0]).filename().string();
    std::string said;
    std::size_t start = 0;
    while (start < run.output.size()) {
        std::size_t end = run.output.find('\n', start);
        if (end == std::string::npos)
            end = run.output.size();
        std::string line = run.output.substr(start, end - start);
        for (const std::string& own : {arguments[0] + ": ", name + ": "})
            if (line.rfind(own, 0) == 0)
                line.erase(0, own.size());
        if (!line.empty())
            said += (said.empty() ? "" : "; ") + line;
        start = end + 1;
    }
    throw packer_error(name + " failed (status " + std::to_string(run.status) + ")" +
                       (said.empty() ? "" : ": " + said));
}

// ---- Payload header -----------------------------------------------------------

std::uint64_t header_size(const bytes& payload) {
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < lzma_alone::size_field_bytes; ++i)
        size |= std::uint64_t{payload[lzma_alone::size_field_offset + i]} << (8 * i);
    return size;
}

// ---- ELF input ----------------------------------------------------------------

// The target of the instruction at pc when it is a direct jump that is always
// taken: j, or b (beq $0,$0); otherwise nothing.
std::optional<std::uint32_t> direct_jump_target(std::uint32_t word, std::uint32_t pc) {
    if (mips::opcode(word) == mips::opcode_j)
        return mips::jump_target(word, pc);
    if (mips::is_unconditional_branch(word))
        return mips::branch_target(word, pc);
    return std::nullopt;
}

// The loader enters the kernel at its first byte, whatever the ELF header says:
// that must lead to the entry point.
void check_entry(std::uint32_t entry, const bytes& kernel) {
    if (entry == kernel_load_address)
        return;
    const std::string refusal = "kernel ELF's entry point is " + hex(entry) + ", but the loader enters the kernel at " +
                                hex(kernel_load_address) + ", its first byte, ";
    const std::string remedy = "; a raw binary or --no-checks takes it as it is";
    if (entry < kernel_load_address || entry - kernel_load_address >= kernel.size())
        throw packer_error(refusal + "and the entry lies outside the kernel's " + std::to_string(kernel.size()) +
                           " bytes" + remedy);
    const std::uint32_t first = kernel.size() >= 4 ? tool::big_endian(kernel, 0) : 0;
    const std::optional<std::uint32_t> target = direct_jump_target(first, kernel_load_address);
    if (target != entry)
        throw packer_error(refusal + "and its first instruction " + tool::hex_word(first) +
                           " is not a direct jump there (j, or b / beq $0,$0)" + remedy);
}

// ---- Payload decoding -----------------------------------------------------------

// Bytes after the payload in a second run: enough for the decoder to go on if
// it had wanted more input.
constexpr std::size_t padding_bytes = 64;

// One run of the loader's decoder over a payload, header first, as the loader
// makes it: the header read into the host's variable block, then the decode
// into an output prefilled with `fill`.
struct decode_run {
    decode_result result;
    bytes output;
    std::vector<std::uint32_t> cells;
};

decode_run decode_once(const bytes& payload, std::uint8_t fill) {
    if (lzma_read_properties(payload.data(), payload.data() + payload.size()) != header_result::accepted)
        throw packer_error("payload's properties byte " +
                           std::to_string(payload[lzma_alone::properties_offset]) + " is not LZMA");
    variable_block& v = loader_variables;
    decode_run run{decode_result::data_error, bytes(v.kernel_image_size, fill),
                   std::vector<std::uint32_t>(probability_cell_count(v.lzma_properties.lc, v.lzma_properties.lp))};
    run.result = lzma_decode_image(v.lzma_properties, run.cells.data(), v.payload_cursor,
                                   v.payload_cursor + v.payload_remaining, run.output.data(), v.kernel_image_size);
    return run;
}

}  // namespace

// ---- Steps --------------------------------------------------------------------

toolchain default_toolchain() {
    return {TERVANE_LOADER_OBJECT, TERVANE_LINK_SCRIPT_PATH, TERVANE_CROSS_LD, TERVANE_CROSS_OBJCOPY};
}

tool::size_limit raw_kernel_limit(bool checks) {
    if (!checks)
        return {tool::largest_ram, "256 MiB, the largest RAM of these boards, which no kernel can exceed"};
    return {largest_kernel, "the " + std::to_string(largest_kernel) + " bytes from " + hex(kernel_load_address) +
                                " to the loader at " + hex(link_address)};
}

tool::size_limit elf_kernel_limit() {
    return {1u << 30, "1 GiB, the most read of an ELF kernel (a vmlinux with full debug information is smaller)"};
}

tool::size_limit payload_limit() {
    return {largest_kernel, "the " + std::to_string(largest_kernel) + " bytes (" + tool::hex_word(largest_kernel) +
                                ") that an image may hold"};
}

bytes kernel_contents(const bytes& file, bool checks) {
    if (!tool::is_elf(file))
        return file;
    tool::elf_file elf;
    try {
        elf = tool::read_elf(file);
    } catch (const tool::elf_error& error) {
        throw packer_error(std::string("kernel ELF: ") + error.what());
    }
    try {
        tool::check_executable(elf);
    } catch (const tool::elf_error& error) {
        throw packer_error(std::string("kernel ELF: ") + error.what() + "; give a vmlinux or a raw binary");
    }
    // Every loadable segment holds its memory, [address, address + memory
    // size), whether or not it has bytes in the file; the kernel's contents
    // are the file bytes.
    std::vector<tool::elf_segment> loads;
    for (const tool::elf_segment& s : elf.segments)
        if (s.type == tool::elf_load_segment)
            loads.push_back(s);
    std::sort(loads.begin(), loads.end(),
              [](const tool::elf_segment& a, const tool::elf_segment& b) { return a.address < b.address; });
    for (std::size_t i = 0; i + 1 < loads.size(); ++i)
        if (std::uint64_t{loads[i].address} + loads[i].memory_size > loads[i + 1].address)
            throw packer_error("kernel ELF's loadable segments at " + hex(loads[i].address) + " and " +
                               hex(loads[i + 1].address) + " overlap: the first spans " +
                               hex(loads[i].memory_size) + " bytes in memory, and each byte must come from one "
                               "segment");
    std::vector<tool::elf_segment> segments;
    std::copy_if(loads.begin(), loads.end(), std::back_inserter(segments),
                 [](const tool::elf_segment& s) { return s.file_size != 0; });
    if (segments.empty())
        throw packer_error("kernel ELF has no loadable contents");
    const std::uint32_t lowest = segments.front().address;
    std::uint64_t highest = 0;
    for (const tool::elf_segment& s : segments)
        highest = std::max(highest, std::uint64_t{s.address} + s.file_size);
    if (lowest != kernel_load_address)
        throw packer_error("kernel ELF is linked at " + hex(lowest) + ", not at " +
                           hex(kernel_load_address) + " where the loader unpacks and enters it");
    if (highest - lowest > largest_kernel)
        throw packer_error("kernel ELF spans " + std::to_string(highest - lowest) +
                           " bytes, more than the " + std::to_string(largest_kernel) +
                           " below the loader");
    bytes kernel(static_cast<std::size_t>(highest - lowest), 0);
    for (const tool::elf_segment& s : segments) {
        const auto contents = tool::segment_bytes(file, s);
        std::copy(contents.begin(), contents.end(), kernel.begin() + (s.address - lowest));
    }
    if (checks)
        check_entry(elf.entry, kernel);
    return kernel;
}

bytes compress_kernel(const bytes& kernel, const compression_settings& settings) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, settings.preset | (settings.extreme ? LZMA_PRESET_EXTREME : 0)))
        throw packer_error("unknown compression preset " + std::to_string(settings.preset));
    options.lc = settings.lc;
    options.lp = settings.lp;
    options.pb = settings.pb;
    // The loader keeps no dictionary (its output is its history), so a window
    // wider than the kernel only costs the encoder memory; it finds the same
    // matches either way.
    std::uint32_t window = LZMA_DICT_SIZE_MIN;
    while (window < kernel.size() && window < options.dict_size)
        window *= 2;
    options.dict_size = std::min(options.dict_size, window);

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&stream, &options) != LZMA_OK)
        throw packer_error("liblzma refuses lc=" + std::to_string(settings.lc) +
                           " lp=" + std::to_string(settings.lp) + " pb=" + std::to_string(settings.pb) +
                           " (lc 0..8, lp 0..4, pb 0..4, lc + lp at most 4)");
    bytes payload(kernel.size() + kernel.size() / 8 + 4096);
    stream.next_in = kernel.data();
    stream.avail_in = kernel.size();
    stream.next_out = payload.data();
    stream.avail_out = payload.size();
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        if (stream.avail_out == 0) {
            const std::size_t used = payload.size();
            payload.resize(used * 2);
            stream.next_out = payload.data() + used;
            stream.avail_out = payload.size() - used;
        }
        ret = lzma_code(&stream, LZMA_FINISH);
    }
    payload.resize(stream.total_out);
    lzma_end(&stream);
    if (ret != LZMA_STREAM_END)
        throw packer_error("liblzma failed to compress the kernel (error " + std::to_string(ret) + ")");

    // The encoder leaves the size open; the loader needs the real one.
    const std::uint64_t size = kernel.size();
    for (std::size_t i = 0; i < lzma_alone::size_field_bytes; ++i)
        payload[lzma_alone::size_field_offset + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return payload;
}

void check_kernel(const bytes& kernel) {
    if (kernel.empty())
        throw packer_error("kernel is empty");
    if (kernel.size() > largest_kernel)
        throw packer_error("kernel of " + std::to_string(kernel.size()) + " bytes is larger than the " +
                           std::to_string(largest_kernel) + " bytes from " + hex(kernel_load_address) +
                           " to the loader at " + hex(link_address));
}

void check_payload(const bytes& payload) {
    if (payload.size() < lzma_alone::header_bytes)
        throw packer_error("payload of " + std::to_string(payload.size()) + " bytes is shorter than the " +
                           std::to_string(lzma_alone::header_bytes) + "-byte LZMA-alone header");
    const std::uint32_t properties = payload[lzma_alone::properties_offset];
    if (properties >= lzma_alone::properties_limit)
        throw packer_error("payload's properties byte " + std::to_string(properties) +
                           " is not LZMA (it must be below " + std::to_string(lzma_alone::properties_limit) +
                           ")");
    const std::uint64_t size = header_size(payload);
    if (size == 0 || size > largest_kernel)
        throw packer_error("payload's header gives a kernel size of " + hex(size) +
                           ", outside 1 to " + hex(largest_kernel) +
                           " (a stream of open size must have its real size written in)");
}

bytes link_image(const bytes& payload, const toolchain& tools) {
    if (payload.size() > largest_kernel)
        throw packer_error("payload of " + std::to_string(payload.size()) +
                           " bytes cannot fit: the image plus its gap must stay within " +
                           hex(largest_kernel) + " bytes");
    const tool::scratch_folder scratch("tervane-mkimage");
    const fs::path payload_file = scratch / "payload.bin";
    const fs::path payload_object = scratch / "payload.o";
    const fs::path linked = scratch / "image.elf";
    const fs::path raw = scratch / "image.bin";
    // Every section must be one the link description places.
    std::vector<std::string> link{tools.linker.string(), "-EB", "--fatal-warnings", "--orphan-handling=error",
                                  "-T", tools.link_script.string(), "-o", linked.string(),
                                  tools.loader_object.string()};
    // An empty payload (reachable only without the checks) has no object: the
    // image then ends with the messages.
    if (!payload.empty()) {
        tool::write_file(payload_file, payload);
        run_tool({tools.objcopy.string(), "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips",
                  "--rename-section", ".data=.payload,alloc,load,readonly,data,contents",
                  payload_file.string(), payload_object.string()});
        link.push_back(payload_object.string());
    }
    run_tool(link);
    run_tool({tools.objcopy.string(), "-O", "binary", linked.string(), raw.string()});

    bytes image = tool::read_file(raw, {largest_kernel, "the largest image, " + hex(largest_kernel) + " bytes"});
    // The payload must be the image's tail, byte for byte: nothing after it.
    if (image.size() < payload.size() ||
        !std::equal(payload.begin(), payload.end(), image.end() - static_cast<long>(payload.size())))
        throw packer_error("linked image does not end with its payload: the link description is wrong");
    return image;
}

void check_memory(const bytes& image, const bytes& payload, std::uint64_t ram_size) {
    const lzma_alone::properties properties =
        lzma_alone::split_properties(payload[lzma_alone::properties_offset]);
    const std::uint32_t lc = properties.lc;
    const std::uint32_t lp = properties.lp;
    // The link has kept the image plus its gap within largest_kernel, so the
    // layout rule's sums stay below 2^32.
    const std::uint64_t stack_top = stack_top_for(static_cast<std::uint32_t>(image.size()));
    const std::uint64_t cells_end = stack_top + 4ull * probability_cell_count(lc, lp);
    // RAM starts at physical 0, seen at the start of the cached kernel window.
    const std::uint64_t ram_end = kseg0_base + ram_size;
    if (cells_end > ram_end)
        throw packer_error("the decoder's probability cells (lc=" + std::to_string(lc) +
                           " lp=" + std::to_string(lp) + ") would end at " + hex(cells_end) +
                           ", beyond the board's RAM, which ends at " + hex(ram_end) +
                           " (see --ram-size)");
}

// The decoder answers only "success" or "data error". It writes its output in
// order, so two runs over outputs prefilled with 0x00 and with 0xff first
// differ at the first byte it did not write. A success may still have written
// fewer bytes than the header gives: an end marker ends the decoding wherever
// it comes, and the loader then boots a kernel whose tail is whatever RAM held.
// Where the last byte differs from the fill it was written, and so was every
// byte before it; only otherwise is a second run needed. (A stream with more
// data than its size gives has no such sign and is not looked for.)
// For an error the cause is found from the output, only once a run has failed:
//  - every byte written and still an error: the range decoder's check after
//    the last symbol (the byte a last normalisation reads is missing);
//  - otherwise a run over the payload followed by padding bytes shows whether
//    it wanted input beyond the payload's end: if that run's result, output or
//    cells differ, it needs more data than the payload holds (the stream is cut
//    short, or corrupt in a way that reads on); if not, its data is wrong there.
void check_payload_decodes(const bytes& payload) {
    const decode_run zeros = decode_once(payload, 0x00);
    const std::size_t size = zeros.output.size();
    if (zeros.result == decode_result::success && (size == 0 || zeros.output.back() != 0x00))
        return;
    const decode_run ones = decode_once(payload, 0xff);
    const auto written = static_cast<std::size_t>(
        std::mismatch(zeros.output.begin(), zeros.output.end(), ones.output.begin()).first - zeros.output.begin());
    const std::string of_size = " of the " + std::to_string(size) + " bytes its header gives";
    const std::string remedy = " (--no-checks packs it as it is)";
    if (zeros.result == decode_result::success) {
        if (written == size)
            return;
        throw packer_error("payload: the stream ends (end marker) after " + std::to_string(written) + of_size +
                           remedy);
    }
    if (written == size)
        throw packer_error("payload decodes all" + of_size + ", but the range decoder's check after the last "
                           "symbol fails: the stream lacks the byte a last normalisation reads" + remedy);
    bytes padded = payload;
    padded.resize(payload.size() + padding_bytes, 0);
    const decode_run longer = decode_once(padded, 0x00);
    if (longer.result != zeros.result || longer.output != zeros.output || longer.cells != zeros.cells)
        throw packer_error("payload is cut short or corrupt: the decoder needs more data than it holds, after " +
                           std::to_string(written) + of_size + remedy);
    throw packer_error("payload has an LZMA data error after " + std::to_string(written) + of_size + remedy);
}

bytes wrap_elf(const bytes& image) {
    const std::uint32_t size = static_cast<std::uint32_t>(image.size());
    string_table strtab;
    const std::uint32_t name_startup = strtab.add("startup");
    const std::uint32_t name_start = strtab.add("_binary_loader_bin_start");
    const std::uint32_t name_end = strtab.add("_binary_loader_bin_end");
    const std::uint32_t name_size = strtab.add("_binary_loader_bin_size");
    string_table shstrtab;
    const std::uint32_t name_text = shstrtab.add(".text");
    const std::uint32_t name_symtab = shstrtab.add(".symtab");
    const std::uint32_t name_strtab = shstrtab.add(".strtab");
    const std::uint32_t name_shstrtab = shstrtab.add(".shstrtab");

    // ELF header, from its identification bytes on.
    const std::uint8_t ident[EI_NIDENT] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3, ELFCLASS32, ELFDATA2MSB,
                                           EV_CURRENT, ELFOSABI_SYSV};
    bytes elf(std::begin(ident), std::end(ident));
    be_writer w{elf};
    const std::uint32_t symtab_offset = round_up(segment_offset + size, 4);
    const std::uint32_t symbol_count = 5;
    const std::uint32_t strtab_offset = symtab_offset + symbol_count * sizeof(Elf32_Sym);
    const std::uint32_t shstrtab_offset = strtab_offset + static_cast<std::uint32_t>(strtab.text.size());
    const std::uint32_t sections_offset =
        round_up(shstrtab_offset + static_cast<std::uint32_t>(shstrtab.text.size()), 4);
    w.u16(ET_EXEC);
    w.u16(EM_MIPS);
    w.u32(EV_CURRENT);
    w.u32(kernel_load_address);  // entry: the image's first byte
    w.u32(sizeof(Elf32_Ehdr));   // program headers right after this header
    w.u32(sections_offset);
    w.u32(0);  // flags
    w.u16(sizeof(Elf32_Ehdr));
    w.u16(sizeof(Elf32_Phdr));
    w.u16(1);
    w.u16(sizeof(Elf32_Shdr));
    w.u16(5);
    w.u16(4);  // .shstrtab
    // The one loadable segment.
    w.u32(PT_LOAD);
    w.u32(segment_offset);
    w.u32(kernel_load_address);
    w.u32(kernel_load_address);
    w.u32(size);
    w.u32(size);
    w.u32(PF_R | PF_X);
    w.u32(segment_offset);
    // The image.
    w.pad_to(segment_offset);
    elf.insert(elf.end(), image.begin(), image.end());
    w.pad_to(symtab_offset);
    // Symbols: the null one, then four global symbols without type.
    const auto symbol = [&](std::uint32_t name, std::uint32_t value, std::uint32_t section) {
        w.u32(name);
        w.u32(value);
        w.u32(0);
        w.u8(ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE));
        w.u8(STV_DEFAULT);
        w.u16(section);
    };
    w.pad_to(symtab_offset + sizeof(Elf32_Sym));
    symbol(name_startup, kernel_load_address, 1);
    symbol(name_start, kernel_load_address, 1);
    symbol(name_end, kernel_load_address + size, 1);
    symbol(name_size, size, SHN_ABS);
    elf.insert(elf.end(), strtab.text.begin(), strtab.text.end());
    elf.insert(elf.end(), shstrtab.text.begin(), shstrtab.text.end());
    w.pad_to(sections_offset);
    // Section headers: null, .text, .symtab, .strtab, .shstrtab.
    const auto section = [&](std::uint32_t name, std::uint32_t type, std::uint32_t flags,
                             std::uint32_t address, std::uint32_t offset, std::uint32_t length,
                             std::uint32_t link, std::uint32_t info, std::uint32_t align,
                             std::uint32_t entry_size) {
        for (std::uint32_t v : {name, type, flags, address, offset, length, link, info, align, entry_size})
            w.u32(v);
    };
    w.pad_to(sections_offset + sizeof(Elf32_Shdr));
    section(name_text, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, kernel_load_address, segment_offset, size,
            0, 0, 1, 0);
    section(name_symtab, SHT_SYMTAB, 0, 0, symtab_offset, symbol_count * sizeof(Elf32_Sym), 3, 1, 4,
            sizeof(Elf32_Sym));
    section(name_strtab, SHT_STRTAB, 0, 0, strtab_offset, static_cast<std::uint32_t>(strtab.text.size()), 0, 0,
            1, 0);
    section(name_shstrtab, SHT_STRTAB, 0, 0, shstrtab_offset, static_cast<std::uint32_t>(shstrtab.text.size()),
            0, 0, 1, 0);
    return elf;
}

}  // namespace tervane::packer
