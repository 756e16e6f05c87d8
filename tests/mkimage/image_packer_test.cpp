// tervane-mkimage: the ELF wrapper field by field, the payload it makes, ELF
// kernels, and every refusal (a clear message, exit status 1, no output file).

#include <elf.h>
#include <gtest/gtest.h>
#include <lzma.h>

#include <string>

#include "tests/boot/boot_harness.h"
#include "tests/mkimage/kernel_elf.h"
#include "tools/mkimage/image_packer.h"

namespace boot_test {
namespace {

std::string c_string(const bytes& data, std::size_t offset) {
    std::string text;
    while (data.at(offset) != 0)
        text += static_cast<char>(data[offset++]);
    return text;
}

// A kernel-like blob: big-endian MIPS words with some text among them.
bytes sample_kernel(std::size_t size) {
    bytes kernel(size);
    for (std::size_t i = 0; i < size; ++i)
        kernel[i] = static_cast<std::uint8_t>((i % 7 == 0) ? 0x27 : (i * 37) >> 3);
    return kernel;
}

packed_image pack_kernel(const scratch_folder& folder, const bytes& kernel,
                         const std::vector<std::string>& extra = {}) {
    write_file(folder / "kernel.bin", kernel);
    std::vector<std::string> arguments{"--kernel", (folder / "kernel.bin").string(), "-o",
                                       (folder / "image").string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const program_run run = run_mkimage(arguments);
    EXPECT_EQ(run.status, 0) << run.output;
    return {folder / "image.bin", folder / "image.elf"};
}

// The image's payload: everything after the loader's code and messages, which
// the image's size minus the payload's gives for any image of the same loader.
bytes payload_of(const bytes& image, std::size_t payload_size) {
    return bytes(image.end() - static_cast<long>(payload_size), image.end());
}

TEST(ImagePacker, WritesTheElfWrapperFieldByField) {
    scratch_folder folder;
    const packed_image packed = pack_kernel(folder, sample_kernel(40000));
    const bytes image = read_file(packed.bin);
    const bytes elf = read_file(packed.elf);
    const std::uint32_t size = static_cast<std::uint32_t>(image.size());

    // Identification and header.
    const std::uint8_t ident[] = {0x7f, 'E', 'L', 'F', ELFCLASS32, ELFDATA2MSB, EV_CURRENT, ELFOSABI_SYSV};
    for (std::size_t i = 0; i < EI_NIDENT; ++i)
        EXPECT_EQ(elf.at(i), i < sizeof ident ? ident[i] : 0) << "e_ident[" << i << "]";
    EXPECT_EQ(big_endian(elf, 16, 2), ET_EXEC);
    EXPECT_EQ(big_endian(elf, 18, 2), EM_MIPS);
    EXPECT_EQ(big_endian(elf, 20, 4), EV_CURRENT);
    EXPECT_EQ(big_endian(elf, 24, 4), 0x80060000u) << "entry";
    EXPECT_EQ(big_endian(elf, 28, 4), 52u) << "e_phoff";
    EXPECT_EQ(big_endian(elf, 36, 4), 0u) << "e_flags";
    EXPECT_EQ(big_endian(elf, 40, 2), 52u) << "e_ehsize";
    EXPECT_EQ(big_endian(elf, 42, 2), 32u) << "e_phentsize";
    EXPECT_EQ(big_endian(elf, 44, 2), 1u) << "e_phnum";
    EXPECT_EQ(big_endian(elf, 46, 2), 40u) << "e_shentsize";
    EXPECT_EQ(big_endian(elf, 48, 2), 5u) << "e_shnum";
    EXPECT_EQ(big_endian(elf, 50, 2), 4u) << "e_shstrndx";

    // The one segment holds the image byte for byte.
    const std::uint32_t expected_segment[] = {PT_LOAD, 0x1000, 0x80060000, 0x80060000,
                                              size,    size,   PF_R | PF_X, 0x1000};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(big_endian(elf, 52 + 4 * i, 4), expected_segment[i]) << "program header word " << i;
    ASSERT_GE(elf.size(), 0x1000u + size);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), elf.begin() + 0x1000));

    // Sections.
    struct section_row {
        const char* name;
        std::uint32_t type, flags, address, offset, size, link, info, align, entry_size;
    };
    const std::uint32_t shoff = big_endian(elf, 32, 4);
    const std::uint32_t shstrtab_offset = big_endian(elf, shoff + 4 * 40 + 16, 4);
    const std::uint32_t symtab_offset = big_endian(elf, shoff + 2 * 40 + 16, 4);
    const std::uint32_t strtab_offset = big_endian(elf, shoff + 3 * 40 + 16, 4);
    const section_row expected_sections[] = {
        {"", SHT_NULL, 0, 0, 0, 0, 0, 0, 0, 0},
        {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x80060000, 0x1000, size, 0, 0, 1, 0},
        {".symtab", SHT_SYMTAB, 0, 0, symtab_offset, 5 * 16, 3, 1, 4, 16},
        {".strtab", SHT_STRTAB, 0, 0, strtab_offset, big_endian(elf, shoff + 3 * 40 + 20, 4), 0, 0, 1, 0},
        {".shstrtab", SHT_STRTAB, 0, 0, shstrtab_offset, big_endian(elf, shoff + 4 * 40 + 20, 4), 0, 0, 1, 0},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        const section_row& s = expected_sections[i];
        SCOPED_TRACE(std::string("section ") + s.name);
        const std::size_t at = shoff + 40 * i;
        EXPECT_EQ(c_string(elf, shstrtab_offset + big_endian(elf, at, 4)), s.name);
        const std::uint32_t fields[] = {s.type, s.flags, s.address, s.offset, s.size,
                                        s.link, s.info,  s.align,   s.entry_size};
        for (std::size_t f = 0; f < 9; ++f)
            EXPECT_EQ(big_endian(elf, at + 4 + 4 * f, 4), fields[f]) << "word " << f + 1;
    }
    EXPECT_GE(symtab_offset, 0x1000u + size) << "the tables follow the image";

    // Symbols, all global and without type.
    struct symbol_row {
        const char* name;
        std::uint32_t value;
        std::uint32_t section;
    };
    const symbol_row expected_symbols[] = {
        {"startup", 0x80060000, 1},
        {"_binary_loader_bin_start", 0x80060000, 1},
        {"_binary_loader_bin_end", 0x80060000 + size, 1},
        {"_binary_loader_bin_size", size, SHN_ABS},
    };
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(elf.at(symtab_offset + i), 0) << "the null symbol";
    for (std::size_t i = 0; i < 4; ++i) {
        const symbol_row& s = expected_symbols[i];
        SCOPED_TRACE(s.name);
        const std::size_t at = symtab_offset + 16 * (i + 1);
        EXPECT_EQ(c_string(elf, strtab_offset + big_endian(elf, at, 4)), s.name);
        EXPECT_EQ(big_endian(elf, at + 4, 4), s.value);
        EXPECT_EQ(big_endian(elf, at + 8, 4), 0u) << "st_size";
        EXPECT_EQ(elf.at(at + 12), ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE));
        EXPECT_EQ(elf.at(at + 13), STV_DEFAULT);
        EXPECT_EQ(big_endian(elf, at + 14, 2), s.section);
    }
}

// The raw image begins with start-up's first instruction (mtc0 zero, WatchLo)
// and ends with the payload: liblzma's stream with the real size written in,
// which liblzma decodes back to the kernel.
TEST(ImagePacker, CompressesTheKernelWithItsRealSize) {
    scratch_folder folder;
    const bytes kernel = sample_kernel(100000);
    const bytes image = read_file(pack_kernel(folder, kernel).bin);
    EXPECT_EQ(big_endian(image, 0, 4), 0x40809000u);

    // The default parameters: lc 1, lp 2, pb 2, so properties byte (2*5+2)*9+1.
    lzma_stream stream = LZMA_STREAM_INIT;
    ASSERT_EQ(lzma_alone_decoder(&stream, UINT64_MAX), LZMA_OK);
    // Find the payload: its header starts with 0x6d and carries the size.
    std::size_t start = 0;
    for (std::size_t at = 0; at + 13 <= image.size(); at += 4) {
        if (image[at] == 0x6d && big_endian(image, at + 5, 4) == 0xa0860100 && big_endian(image, at + 9, 4) == 0) {
            start = at;
            break;
        }
    }
    ASSERT_NE(start, 0u) << "no header with size 100000 (a0 86 01 00) on a 4-byte boundary";
    bytes decoded(kernel.size() + 16);
    stream.next_in = image.data() + start;
    stream.avail_in = image.size() - start;
    stream.next_out = decoded.data();
    stream.avail_out = decoded.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u) << "the payload runs to the image's end";
    decoded.resize(stream.total_out);
    lzma_end(&stream);
    EXPECT_EQ(decoded, kernel);
}

TEST(ImagePacker, TakesAPreparedPayloadAsItIs) {
    scratch_folder folder;
    const bytes payload = liblzma_payload(sample_kernel(5000));
    const bytes image = read_file(pack_payload(folder, "image", payload, true).bin);
    EXPECT_EQ(payload_of(image, payload.size()), payload);
}

// Each option reaches the payload: the packer's image carries exactly what its
// compression step makes with the same settings, and the properties byte is
// (pb * 5 + lp) * 9 + lc.
TEST(ImagePacker, SetsThePropertiesAndPresetAsAsked) {
    using tervane::packer::compression_settings;
    struct row {
        const char* name;
        std::vector<std::string> options;
        compression_settings settings;
        std::uint8_t properties;
    };
    const row rows[] = {
        {"defaults", {}, {1, 2, 2, 9, true}, 0x6d},
        {"lc 0 lp 0 pb 0", {"--lc", "0", "--lp", "0", "--pb", "0"}, {0, 0, 0, 9, true}, 0},
        {"lc 3 lp 0 pb 2, preset 6", {"--lc", "3", "--lp", "0", "--pb", "2", "--preset", "6"},
         {3, 0, 2, 6, false}, 0x5d},
        {"lc 4 lp 0 pb 4, preset 1e", {"--lc", "4", "--lp", "0", "--pb", "4", "--preset", "1e"},
         {4, 0, 4, 1, true}, 184},
    };
    const bytes kernel = sample_kernel(3000);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_folder folder;
        const bytes image = read_file(pack_kernel(folder, kernel, r.options).bin);
        const bytes payload = tervane::packer::compress_kernel(kernel, r.settings);
        EXPECT_EQ(payload.at(0), r.properties);
        EXPECT_EQ(payload_of(image, payload.size()), payload);
    }
}

// ---- ELF kernels --------------------------------------------------------------

TEST(ImagePacker, TakesTheLoadableContentsOfAnElfKernel) {
    // Two loadable segments with a hole between them (the first with 28 bytes
    // of zeroed memory after its file bytes), and a note that is not loaded.
    const bytes elf = make_kernel_elf({{PT_LOAD, 0x80060000, 100, 0x11, 28},
                                       {PT_NOTE, 0x90000000, 8, 0x77},
                                       {PT_LOAD, 0x80060080, 20, 0x22}});
    bytes expected(0x80 + 20, 0);
    std::fill_n(expected.begin(), 100, 0x11);
    std::fill_n(expected.begin() + 0x80, 20, 0x22);
    EXPECT_EQ(tervane::packer::kernel_contents(elf), expected);

    const bytes raw = sample_kernel(64);
    EXPECT_EQ(tervane::packer::kernel_contents(raw), raw) << "a raw binary is taken as it is";
}

TEST(ImagePacker, RefusesAnElfKernelThatCannotBeEnteredAtTheLoadAddress) {
    // The loader unpacks the kernel to 0x80060000 and enters its first byte.
    const bytes linked_elsewhere = make_kernel_elf({{PT_LOAD, 0x80001000, 100, 0x11}});
    EXPECT_THROW(tervane::packer::kernel_contents(linked_elsewhere), tervane::packer::packer_error);

    // Its first word, 0x11111111, is beq $8,$17: not a jump that is always
    // taken, so nothing leads from the first byte to the entry.
    bytes entry_inside = make_kernel_elf({{PT_LOAD, 0x80060000, 100, 0x11}});
    entry_inside.at(27) = 0x40;  // e_entry 0x80060040
    EXPECT_THROW(tervane::packer::kernel_contents(entry_inside), tervane::packer::packer_error);
}

// A vmlinux whose entry lies further in starts with a direct jump to it. The
// first instruction sits at 0x80060000, its delay slot at 0x80060004.
TEST(ImagePacker, TakesAnElfKernelWhoseFirstInstructionJumpsToTheEntry) {
    struct row {
        const char* name;
        std::uint32_t first_word;
        std::uint32_t entry;
        bool taken;
    };
    constexpr row rows[] = {
        {"entry at the first byte, whatever the word", 0x27bdffe0, 0x80060000, true},
        {"j 0x80060100", 0x08018040, 0x80060100, true},
        {"b 0x80060100 (beq $0,$0, offset 0x3f)", 0x1000003f, 0x80060100, true},
        {"b 0x800601fc, the last word", 0x1000007e, 0x800601fc, true},
        {"no jump: addiu sp, sp, -32", 0x27bdffe0, 0x80060100, false},
        {"j elsewhere: 0x80060200", 0x08018080, 0x80060100, false},
        {"jal 0x80060100: a call, not a jump", 0x0c018040, 0x80060100, false},
        {"beq $1,$0 to the entry: conditional", 0x1020003f, 0x80060100, false},
        {"beq $0,$1 to the entry: conditional", 0x1001003f, 0x80060100, false},
        {"bne $0,$0 to the entry: never taken", 0x1400003f, 0x80060100, false},
        {"j 0x80060200, past the 0x200 bytes, the entry there", 0x08018080, 0x80060200, false},
        {"b backwards to 0x8005fff0, below the kernel", 0x1000fffb, 0x8005fff0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const bytes elf = make_kernel_elf_starting_with(r.first_word, r.entry);
        if (r.taken) {
            const bytes kernel = tervane::packer::kernel_contents(elf);
            ASSERT_EQ(kernel.size(), 0x200u);
            EXPECT_EQ(big_endian(kernel, 0), r.first_word);
            continue;
        }
        try {
            tervane::packer::kernel_contents(elf);
            ADD_FAILURE() << "taken";
        } catch (const tervane::packer::packer_error& e) {
            EXPECT_NE(std::string(e.what()).find("a raw binary or --no-checks takes it as it is"), std::string::npos)
                << e.what();
        }
        // Without the checks it is taken as it is, entered at its first byte.
        EXPECT_EQ(tervane::packer::kernel_contents(elf, false).size(), 0x200u);
    }
}

TEST(ImagePacker, RefusesAnElfKernelWhoseSegmentsOverlap) {
    const bytes overlapping = make_kernel_elf({{PT_LOAD, 0x80060000, 100, 0x11}, {PT_LOAD, 0x80060040, 20, 0x22}});
    EXPECT_THROW(tervane::packer::kernel_contents(overlapping), tervane::packer::packer_error);
    EXPECT_THROW(tervane::packer::kernel_contents(overlapping, false), tervane::packer::packer_error)
        << "no layout can hold both, checks or not";
    // Listed in the other order, the later one in the file lies first.
    const bytes reversed = make_kernel_elf({{PT_LOAD, 0x80060040, 20, 0x22}, {PT_LOAD, 0x80060000, 100, 0x11}});
    EXPECT_THROW(tervane::packer::kernel_contents(reversed), tervane::packer::packer_error);

    // The first ends in memory where the second begins.
    const bytes touching =
        make_kernel_elf({{PT_LOAD, 0x80060000, 0x40, 0x11, 0}, {PT_LOAD, 0x80060040, 20, 0x22}});
    bytes expected(0x40 + 20, 0x11);
    std::fill_n(expected.begin() + 0x40, 20, 0x22);
    EXPECT_EQ(tervane::packer::kernel_contents(touching), expected);
}

// Segments overlap where their memory does, file bytes or not: the zeroed
// memory after a segment's file bytes, or a segment with none at all.
TEST(ImagePacker, RefusesAnElfKernelWhoseSegmentsOverlapInMemory) {
    struct row {
        const char* name;
        std::vector<segment_layout> segments;
    };
    const row rows[] = {
        {"0x100 file bytes, 0x1000 in memory, then a segment at 0x80060200",
         {{PT_LOAD, 0x80060000, 0x100, 0x11, 0xf00}, {PT_LOAD, 0x80060200, 0x20, 0x22}}},
        {"a segment without file bytes over the first one's",
         {{PT_LOAD, 0x80060000, 0x100, 0x11, 0}, {PT_LOAD, 0x80060080, 0, 0, 0x100}}},
        {"one touching in the file, overlapping in memory",
         {{PT_LOAD, 0x80060000, 0x40, 0x11, 1}, {PT_LOAD, 0x80060040, 20, 0x22}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const bool checks : {true, false}) {
            try {
                tervane::packer::kernel_contents(make_kernel_elf(r.segments), checks);
                ADD_FAILURE() << "taken";
            } catch (const tervane::packer::packer_error& e) {
                EXPECT_NE(std::string(e.what()).find("overlap: the first spans"), std::string::npos) << e.what();
            }
        }
    }
}

// Only an executable is a kernel, checks or not.
TEST(ImagePacker, RefusesAnElfKernelThatIsNoExecutable) {
    for (const bool checks : {true, false}) {
        try {
            tervane::packer::kernel_contents(make_kernel_elf({{PT_LOAD, 0x80060000, 100, 0x11}}, 0x80060000, ET_REL),
                                             checks);
            ADD_FAILURE() << "taken";
        } catch (const tervane::packer::packer_error& e) {
            EXPECT_STREQ(e.what(), "kernel ELF: not an executable ELF: its type is 1, a relocatable object; give a "
                                   "vmlinux or a raw binary");
        }
    }
}

TEST(ImagePacker, AFailedWriteLeavesNeitherFile) {
    // An output name that cannot be replaced (a folder stands there) is
    // refused at the output step: no new file and no part file appears, and
    // an earlier other file of the pair is kept byte for byte.
    for (const char* blocked : {"image.bin", "image.elf"}) {
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(blocked) + (earlier ? ", the other one there before" : ""));
            scratch_folder folder;
            write_file(folder / "kernel.bin", sample_kernel(4000));
            fs::create_directory(folder / blocked);
            const std::string other = std::string(blocked) == "image.bin" ? "image.elf" : "image.bin";
            const bytes earlier_bytes = {'o', 'l', 'd', 0, 0xff};
            if (earlier)
                write_file(folder / other, earlier_bytes);
            const program_run run =
                run_mkimage({"--kernel", (folder / "kernel.bin").string(), "-o", (folder / "image").string()});
            EXPECT_EQ(run.status, 1) << run.output;
            for (const char* name : {"image.bin", "image.elf", "image.bin.part", "image.elf.part"}) {
                if (std::string(name) != blocked && !(earlier && name == other)) {
                    EXPECT_FALSE(fs::exists(folder / name)) << name;
                }
            }
            if (earlier) {
                EXPECT_EQ(read_file(folder / other), earlier_bytes);
            }
            for (const fs::directory_entry& entry : fs::directory_iterator(folder.path()))
                EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
            EXPECT_TRUE(fs::is_directory(folder / blocked));
        }
    }
}

// ---- Refusals ------------------------------------------------------------------

bytes header_only(std::uint8_t properties, std::uint64_t size, std::size_t data_bytes = 64) {
    bytes payload = lzma_test::alone_header(lzma_test::parameters_from_byte(properties < 225 ? properties : 0),
                                            1u << 16, size);
    payload[0] = properties;
    payload.resize(payload.size() + data_bytes, 0);
    return payload;
}

TEST(ImagePacker, RefusesWhatCannotBootAndWritesNothing) {
    constexpr std::uint32_t largest = 0x017a0000;
    struct row {
        const char* name;
        bool kernel;        // --kernel, else --payload
        bytes input;
        std::vector<std::string> options;
        const char* message;   // a fragment of the refusal
        bool no_checks_packs;  // --no-checks lets it through
    };
    const row rows[] = {
        {"empty kernel", true, {}, {}, "kernel is empty", true},
        {"kernel one byte over the largest", true, bytes(largest + 1, 0), {"--preset", "0"},
         "larger than the 24772608 bytes", true},
        {"payload of 12 bytes", false, bytes(12, 0x5d), {}, "shorter than the 13-byte", true},
        {"header size 0", false, header_only(0x5d, 0), {}, "kernel size of 0x0,", true},
        {"header size open (all ones)", false, header_only(0x5d, ~0ull), {}, "outside 1 to 0x17a0000", true},
        {"header size one over the largest", false, header_only(0x5d, largest + 1), {}, "0x17a0001", true},
        {"header size with a high half", false, header_only(0x5d, 0x100000010ull), {}, "0x100000010", true},
        {"properties byte 225", false, header_only(225, 100), {}, "properties byte 225", true},
        {"cells beyond 32 MiB of RAM", false, header_only(224, 100), {}, "beyond the board's RAM", true},
        {"cells beyond the RAM given", false, header_only(0x5d, 100), {"--ram-size", "0x1800000"},
         "beyond the board's RAM", true},
        {"image plus gap over the largest", false, header_only(0x5d, 100, largest - 200), {},
         "exceeds 0x017a0000 bytes", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const bool no_checks : {false, true}) {
            SCOPED_TRACE(no_checks ? "--no-checks" : "checked");
            scratch_folder folder;
            write_file(folder / "input", r.input);
            std::vector<std::string> arguments{r.kernel ? "--kernel" : "--payload", (folder / "input").string(),
                                               "-o", (folder / "image").string()};
            arguments.insert(arguments.end(), r.options.begin(), r.options.end());
            if (no_checks)
                arguments.push_back("--no-checks");
            const program_run run = run_mkimage(arguments);
            const bool packs = no_checks && r.no_checks_packs;
            EXPECT_EQ(run.status, packs ? 0 : 1) << run.output;
            EXPECT_EQ(fs::exists(folder / "image.bin"), packs);
            EXPECT_EQ(fs::exists(folder / "image.elf"), packs);
            if (!packs) {
                EXPECT_NE(run.output.find(r.message), std::string::npos) << run.output;
            }
        }
    }
}

// Payloads that decode (the test encoder's zero kernels), so that the decoding
// check passes and each limit is what is tried.
TEST(ImagePacker, AcceptsTheLimitsThemselves) {
    struct row {
        const char* name;
        bytes payload;
        std::vector<std::string> options;
    };
    const lzma_test::lzma_parameters common{1, 2, 2}, widest{8, 4, 4};
    const row rows[] = {
        {"header size 1", crafted_payload(common, zero_kernel_writer(common, 1), 1), {}},
        {"header size 0x017a0000", crafted_payload(common, zero_kernel_writer(common, 0x017a0000), 0x017a0000), {}},
        {"lc 8 lp 4 with 64 MiB of RAM", crafted_payload(widest, zero_kernel_writer(widest, 100), 100),
         {"--ram-size", "64M"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_folder folder;
        write_file(folder / "input", r.payload);
        std::vector<std::string> arguments{"--payload", (folder / "input").string(), "-o", (folder / "image").string()};
        arguments.insert(arguments.end(), r.options.begin(), r.options.end());
        const program_run run = run_mkimage(arguments);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(fs::exists(folder / "image.elf"));
    }
}

}  // namespace
}  // namespace boot_test
