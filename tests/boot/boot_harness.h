#pragma once
// System-test harness: payloads made with liblzma or the test-side encoder,
// images packed by tervane-mkimage, and boots of those images in tervane-sim,
// whose JSON report is read back. Every boot is bounded by an instruction budget.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/tool_support/elf_reader.h"
#include "tools/tool_support/output_files.h"
#include "tools/tool_support/run_program.h"
#include "tools/tool_support/scratch_folder.h"
#include "tests/lzma/encoder/lzma_test_encoder.h"
#include "tests/lzma/support/liblzma_reference.h"

namespace boot_test {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// A folder for one test's files, removed with it.
class scratch_folder : public tervane::tool::scratch_folder {
public:
    scratch_folder() : tervane::tool::scratch_folder("tervane-boot-test") {}
};

// A whole file the tests made or the build prepared, up to 256 MiB.
bytes read_file(const fs::path& path);
using tervane::tool::big_endian;
using tervane::tool::write_file;

// A program's exit status and what it wrote.
using tervane::tool::program_run;

// ---- Payloads -------------------------------------------------------------------

// The kernel as liblzma's LZMA-alone encoder writes it (end marker included),
// with the real size written into the header in place of the open one.
bytes liblzma_payload(std::span<const std::uint8_t> kernel, std::uint32_t preset = 6);
// Bytes 5 to 12 of the header: the 64-bit unpacked size, little-endian.
using lzma_test::set_header_size;
// A header for the writer's parameters and the given size, then the writer's
// stream: closed with the five flush bytes, or only the bytes a decoder reads.
bytes crafted_payload(lzma_test::lzma_parameters parameters, const lzma_test::symbol_writer& writer,
                      std::uint64_t size, bool as_read = false);
// 0x00 then matches of distance 1: size zero bytes that decode quickly.
lzma_test::symbol_writer zero_kernel_writer(lzma_test::lzma_parameters parameters, std::uint32_t size);
// Literals of a text, then more of it until the decoder's range after the last
// literal lies below 2^24: cut to the bytes the loop reads, only the final check
// after the last symbol finds the stream short (lc 1 lp 2 pb 2).
lzma_test::symbol_writer writer_ending_below_the_floor();
// Two literals, then a match reaching three bytes back: beyond the output
// (lc 1 lp 2 pb 2).
lzma_test::symbol_writer writer_with_distance_error();

// ---- Images ---------------------------------------------------------------------

struct packed_image {
    fs::path bin;
    fs::path elf;
};

// The packer's command line with these arguments.
std::vector<std::string> mkimage_command(const std::vector<std::string>& arguments);
// Standard output and standard error together in output.
program_run run_mkimage(const std::vector<std::string>& arguments);
// Packs the payload as it is (--payload), with --no-checks unless checked is set.
packed_image pack_payload(const scratch_folder& folder, const std::string& name, const bytes& payload,
                          bool checked = false);

// ---- Boots in the simulator -------------------------------------------------------

struct memory_dump {
    std::uint32_t address;
    std::uint32_t length;
};

struct sim_options {
    std::optional<std::uint32_t> load_address;
    std::optional<std::array<std::uint32_t, 4>> boot_arguments;
    std::optional<std::uint32_t> status;
    std::optional<std::uint32_t> config_k0;
    std::string fill = "pattern";
    std::string uart_busy = "0";
    bool run_kernel = false;
    std::uint64_t max_instructions = 2'000'000'000;
    std::uint64_t ram_size = 64u << 20;
    std::vector<memory_dump> dumps;
};

// One run of consecutive cache operations with the same stride.
struct cache_pass {
    std::uint32_t first_line;
    std::uint32_t last_line;
    std::uint64_t count;
    std::vector<std::uint32_t> operations;  // the cache operation codes, in order, of one line
    std::uint64_t console_bytes;            // console bytes written when the pass began
};

// One entry of the simulator's in-order log: a coprocessor-0 write, an ehb, a
// sync, or a whole cache pass.
struct sim_event {
    std::string kind;  // cp0_write, ehb, sync or cache_pass
    std::uint32_t pc = 0;
    std::uint32_t cp0_register = 0;  // cp0_write only
    std::uint32_t value = 0;         // cp0_write only
};

struct sim_result {
    int exit_status = -1;
    std::string end;  // kernel, halt, fault or budget
    std::uint32_t pc = 0;
    std::string reason;
    std::array<std::uint32_t, 4> entry{};
    std::uint32_t status = 0;
    std::uint32_t config = 0;
    std::string console;
    std::uint64_t instructions = 0;
    std::uint64_t decode_instructions = 0;
    std::uint64_t stack_used = 0;
    std::vector<cache_pass> cache_passes;
    std::vector<sim_event> events;
    std::uint64_t syncs = 0;
    std::uint64_t ehbs = 0;
    std::vector<bytes> dumps;  // in the order asked for
    std::string log;           // what the simulator wrote on stderr
};

sim_result boot(const fs::path& image, const sim_options& options = {});

// What to boot to have the firmware place an image at address: the ELF where it
// is linked (the kernel load address), the raw image anywhere else.
const fs::path& image_placed_at(const packed_image& image, std::uint32_t address);

// ---- Expected console text --------------------------------------------------------

// The text as written by the loader, each LF followed by CR as on the wire.
std::string on_the_wire(const std::string& text);

inline const std::string banner =
    "\n\nTervane kernel loader for AR7XXX/AR9XXX\n"
    "Big-endian MIPS32r2, LZMA-alone kernel payload\n";

}  // namespace boot_test
