// The image packer's steps: kernel contents, compression, checks, the link with
// the loader objects, and the ELF wrapper.

#include "tools/mkimage/image_packer.h"

#include <elf.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "boot/lzma/lzma_decoder.h"
#include "memory_layout.h"

namespace tervane::packer {

namespace {

namespace fs = std::filesystem;

// The LZMA-alone header: properties byte, 32-bit dictionary size, 64-bit size.
constexpr std::size_t header_bytes = 13;
constexpr std::size_t size_field_offset = 5;
// The properties byte is (pb * 5 + lp) * 9 + lc: below 9 * 5 * 5.
constexpr std::uint32_t properties_limit = 225;
// RAM starts at physical 0, seen at the start of the cached kernel window.
constexpr std::uint64_t kseg0_base = 0x80000000;
// The ELF segment's place in the file: one page in, as the firmware expects.
constexpr std::uint32_t segment_offset = 0x1000;

std::string hex(std::uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

std::uint32_t round_up(std::uint32_t value, std::uint32_t step) {
    return (value + step - 1) / step * step;
}

// ---- Big-endian fields --------------------------------------------------------

std::uint32_t read_be(const bytes& data, std::size_t offset, std::size_t width) {
    if (offset + width > data.size())
        throw packer_error("kernel ELF is cut short");
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | data[offset + i];
    return value;
}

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

// ---- Files and processes ------------------------------------------------------

// A private folder for the link's intermediate files, removed on every path.
struct scratch_folder {
    fs::path path;
    scratch_folder() {
        std::string pattern = (fs::temp_directory_path() / "tervane-mkimage-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw packer_error(std::string("cannot make a scratch folder: ") + std::strerror(errno));
        path = pattern;
    }
    ~scratch_folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
};

// Runs a tool with its output captured; a failure carries that output.
void run_tool(const std::vector<std::string>& arguments, const fs::path& log) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        throw packer_error(std::string("cannot start ") + arguments[0] + ": " + std::strerror(errno));
    if (child == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    const bytes output = read_file(log);
    std::string message = arguments[0] + " failed";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        message += " (cannot run it)";
    if (!output.empty())
        message += ":\n" + std::string(output.begin(), output.end());
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    throw packer_error(message);
}

// ---- Payload header -----------------------------------------------------------

std::uint64_t header_size(const bytes& payload) {
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < 8; ++i)
        size |= std::uint64_t{payload[size_field_offset + i]} << (8 * i);
    return size;
}

// ---- ELF input ----------------------------------------------------------------

struct load_segment {
    std::uint32_t address;
    std::uint32_t offset;
    std::uint32_t file_size;
};

std::vector<load_segment> load_segments(const bytes& file) {
    if (file.size() < sizeof(Elf32_Ehdr) || file[EI_CLASS] != ELFCLASS32 ||
        file[EI_DATA] != ELFDATA2MSB || read_be(file, 18, 2) != EM_MIPS)
        throw packer_error("kernel ELF is not a 32-bit big-endian MIPS file");
    const std::uint32_t phoff = read_be(file, 28, 4);
    const std::uint32_t phentsize = read_be(file, 42, 2);
    const std::uint32_t phnum = read_be(file, 44, 2);
    if (phentsize < sizeof(Elf32_Phdr))
        throw packer_error("kernel ELF has malformed program headers");

    std::vector<load_segment> segments;
    for (std::uint32_t i = 0; i < phnum; ++i) {
        const std::size_t at = std::size_t{phoff} + std::size_t{i} * phentsize;
        if (read_be(file, at, 4) != PT_LOAD || read_be(file, at + 16, 4) == 0)
            continue;
        const load_segment segment{read_be(file, at + 8, 4), read_be(file, at + 4, 4),
                                   read_be(file, at + 16, 4)};
        if (std::uint64_t{segment.offset} + segment.file_size > file.size())
            throw packer_error("kernel ELF segment " + std::to_string(i) + " runs past the file's end");
        segments.push_back(segment);
    }
    if (segments.empty())
        throw packer_error("kernel ELF has no loadable contents");
    return segments;
}

}  // namespace

// ---- Steps --------------------------------------------------------------------

bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw packer_error("cannot read " + path.string());
    return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out)
        throw packer_error("cannot write " + path.string());
}

toolchain default_toolchain() {
    return {TERVANE_LOADER_OBJECT, TERVANE_LINK_SCRIPT_PATH, TERVANE_CROSS_LD, TERVANE_CROSS_OBJCOPY};
}

bytes kernel_contents(const bytes& file) {
    if (file.size() < SELFMAG || !std::equal(file.begin(), file.begin() + SELFMAG, ELFMAG))
        return file;
    const std::vector<load_segment> segments = load_segments(file);
    std::uint32_t lowest = segments.front().address;
    std::uint64_t highest = 0;
    for (const load_segment& s : segments) {
        lowest = std::min(lowest, s.address);
        highest = std::max(highest, std::uint64_t{s.address} + s.file_size);
    }
    if (lowest != kernel_load_address)
        throw packer_error("kernel ELF is linked at " + hex(lowest) + ", not at " +
                           hex(kernel_load_address) + " where the loader unpacks and enters it");
    // The loader enters the kernel at its first byte, whatever the ELF header says.
    if (const std::uint32_t entry = read_be(file, 24, 4); entry != kernel_load_address)
        throw packer_error("kernel ELF's entry point is " + hex(entry) + ", but the loader enters it at " +
                           hex(kernel_load_address) + ", its first byte");
    if (highest - lowest > largest_kernel)
        throw packer_error("kernel ELF spans " + std::to_string(highest - lowest) +
                           " bytes, more than the " + std::to_string(largest_kernel) +
                           " below the loader");
    bytes kernel(static_cast<std::size_t>(highest - lowest), 0);
    for (const load_segment& s : segments)
        std::copy_n(file.begin() + s.offset, s.file_size, kernel.begin() + (s.address - lowest));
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
    for (std::size_t i = 0; i < 8; ++i)
        payload[size_field_offset + i] = static_cast<std::uint8_t>(size >> (8 * i));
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
    if (payload.size() < header_bytes)
        throw packer_error("payload of " + std::to_string(payload.size()) +
                           " bytes is shorter than the 13-byte LZMA-alone header");
    if (payload[0] >= properties_limit)
        throw packer_error("payload's properties byte " + std::to_string(payload[0]) +
                           " is not LZMA (it must be below 225)");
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
    scratch_folder scratch;
    const fs::path payload_file = scratch.path / "payload.bin";
    const fs::path payload_object = scratch.path / "payload.o";
    const fs::path linked = scratch.path / "image.elf";
    const fs::path raw = scratch.path / "image.bin";
    const fs::path log = scratch.path / "tool.log";
    // Every section must be one the link description places.
    std::vector<std::string> link{tools.linker.string(), "-EB", "--fatal-warnings", "--orphan-handling=error",
                                  "-T", tools.link_script.string(), "-o", linked.string(),
                                  tools.loader_object.string()};
    // An empty payload (reachable only without the checks) has no object: the
    // image then ends with the messages.
    if (!payload.empty()) {
        write_file(payload_file, payload);
        run_tool({tools.objcopy.string(), "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips",
                  "--rename-section", ".data=.payload,alloc,load,readonly,data,contents",
                  payload_file.string(), payload_object.string()},
                 log);
        link.push_back(payload_object.string());
    }
    run_tool(link, log);
    run_tool({tools.objcopy.string(), "-O", "binary", linked.string(), raw.string()}, log);

    bytes image = read_file(raw);
    // The payload must be the image's tail, byte for byte: nothing after it.
    if (image.size() < payload.size() ||
        !std::equal(payload.begin(), payload.end(), image.end() - static_cast<long>(payload.size())))
        throw packer_error("linked image does not end with its payload: the link description is wrong");
    return image;
}

void check_memory(const bytes& image, const bytes& payload, std::uint64_t ram_size) {
    const std::uint32_t lc = payload[0] % 9;
    const std::uint32_t lp = payload[0] / 9 % 5;
    const std::uint64_t image_end = std::uint64_t{link_address} + image.size();
    const std::uint64_t stack_top = round_up(static_cast<std::uint32_t>(image_end), cache_line_bytes) +
                                    variable_block_bytes + stack_bytes;
    const std::uint64_t cells_end = stack_top + 4ull * probability_cell_count(lc, lp);
    const std::uint64_t ram_end = kseg0_base + ram_size;
    if (cells_end > ram_end)
        throw packer_error("the decoder's probability cells (lc=" + std::to_string(lc) +
                           " lp=" + std::to_string(lp) + ") would end at " + hex(cells_end) +
                           ", beyond the board's RAM, which ends at " + hex(ram_end) +
                           " (see --ram-size)");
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
