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

#include "memory_layout.h"
#include "tests/lzma/encoder/lzma_test_encoder.h"
#include "tests/lzma/support/liblzma_reference.h"

namespace boot_test {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// A folder for one test's files, removed with it.
class scratch_folder {
public:
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

bytes read_file(const fs::path& path);
// An unsigned big-endian field of width bytes (1 to 4) at offset.
std::uint32_t big_endian(std::span<const std::uint8_t> data, std::size_t offset, std::size_t width = 4);
void write_file(const fs::path& path, std::span<const std::uint8_t> data);

// A program's exit status and everything it wrote to stdout and stderr.
struct program_run {
    int status;
    std::string output;
};
// stdout goes to log, stderr too unless error_log is given.
program_run run_program(const std::vector<std::string>& arguments, const fs::path& log,
                        const fs::path& error_log = {});

// ---- Payloads -------------------------------------------------------------------

inline constexpr std::size_t header_bytes = 13;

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

// ---- Images ---------------------------------------------------------------------

struct packed_image {
    fs::path bin;
    fs::path elf;
};

program_run run_mkimage(const std::vector<std::string>& arguments, const fs::path& log);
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

// ---- Expected console text --------------------------------------------------------

// The text as written by the loader, each LF followed by CR as on the wire.
std::string on_the_wire(const std::string& text);

inline const std::string banner =
    "\n\nTervane kernel loader for AR7XXX/AR9XXX\n"
    "Big-endian MIPS32r2, LZMA-alone kernel payload\n";

}  // namespace boot_test
