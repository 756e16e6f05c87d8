#pragma once
// The board simulator: a big-endian MIPS32r2 24Kc-class board on the Unicorn CPU
// emulator, with RAM from physical 0 (seen through KSEG0 and KSEG1), the SoC's
// UART at physical 0x18020000, a stand-in for the boot firmware and a strict
// model of the data and instruction caches. README.md in this folder pins down
// every measured figure (kernel entry, decode_instructions, stack_used), and
// which file of it holds which part of the board.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory_layout.h"
#include "processor.h"
#include "tools/tool_support/mips_instruction.h"
#include "tools/sim/uart_model.h"
#include "tools/tool_support/board_limits.h"

struct uc_struct;

namespace tervane::sim {

// ------------------------------------------------------------------ constants

// KSEG0 and KSEG1 (processor.h) each reach the first 512 MiB of the physical
// space, and KSEG1 follows KSEG0 directly.
inline constexpr std::uint32_t kernel_window_bytes = kseg1_base - kseg0_base;
// The largest RAM: what these SoCs map from physical 0, below their registers
// (the packer's --ram-size takes the same).
inline constexpr std::uint32_t largest_ram = tool::largest_ram;
inline constexpr std::uint32_t default_ram = 64 * 1024 * 1024;
// A boot of the largest kernel takes about 1.1e9 instructions; leave room.
inline constexpr std::uint64_t default_budget = 4'000'000'000;
// `b .`, the loader's halt and the demo kernel's end.
using mips::self_branch_word;
// The fill of the default pattern: easy to spot in a dump, and not zero.
inline constexpr std::uint32_t fill_pattern_word = 0xdeadbeef;
// The four argument words the firmware stand-in leaves by default: easy to tell
// apart from each other and from addresses.
inline constexpr std::array<std::uint32_t, 4> default_arguments = {0x1a2b3c4d, 0x5e6f7081,
                                                                   0x92a3b4c5, 0xd6e7f809};

// Whether [address, address + length) lies in RAM of ram_bytes, seen through
// KSEG0 or KSEG1.
inline bool in_ram(std::uint32_t ram_bytes, std::uint32_t address, std::uint32_t length) {
    const std::uint32_t window = address & ~(kernel_window_bytes - 1);
    if (window != kseg0_base && window != kseg1_base) return false;
    const std::uint32_t physical = address & (kernel_window_bytes - 1);
    return physical <= ram_bytes && length <= ram_bytes - physical;
}

// Where the firmware can place an image: a word-aligned address in KSEG0, from
// its base to the last word of the window.
inline constexpr std::uint32_t highest_load_address = kseg0_base + kernel_window_bytes - 4;
constexpr bool is_load_address(std::uint32_t address) {
    return address % 4 == 0 && address >= kseg0_base && address <= highest_load_address;
}
// The RAM sizes the board takes: whole pages from one page to largest_ram.
constexpr bool is_ram_size(std::uint32_t bytes) {
    return bytes != 0 && bytes % tool::ram_page_bytes == 0 && bytes <= largest_ram;
}

// Thrown for a setup that cannot be run (bad image, bad option value) and for an
// emulator call that fails; the text says which, with Unicorn's own message.
class setup_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ------------------------------------------------------------------ config in

enum class fill_kind { pattern, zero, random };

// The console texts around the kernel's decoding: decode_instructions counts
// from the store that completes `opening` (not counted) to the store of the
// first byte of `closing` directly after it (counted). With either one empty
// nothing is counted. The simulator knows no loader's texts: the caller gives
// them (tervane-sim gives the loader's own).
struct console_markers {
    std::string opening;
    std::string closing;
};

struct board_config {
    std::uint32_t ram_bytes = default_ram;        // multiple of 4 KiB, at most largest_ram
    std::uint32_t load_address = kernel_load_address;  // word-aligned, KSEG0
    std::array<std::uint32_t, 4> arguments = default_arguments;  // a0..a3 at entry
    std::optional<std::uint32_t> status;          // CP0 Status at entry; else the reset value
    std::optional<std::uint32_t> config_k0;       // Config.K0 at entry (0..7); else as reset
    fill_kind fill = fill_kind::pattern;
    std::uint32_t fill_seed = 0;
    // Line status: bit 0x20 reads clear for this many reads after each store and
    // after reset, so that a loader which does not poll before and after every
    // store fails...
    std::uint32_t uart_busy_reads = default_uart_busy_reads;
    // ...or, when set, for 0..random_busy_longest reads drawn from this seed.
    std::optional<std::uint32_t> uart_busy_seed;
    bool run_kernel = false;                      // let the kernel run on until it halts
    std::uint64_t max_instructions = default_budget;
    bool cache_model = true;                      // off only to measure what it costs
    console_markers decode_markers;               // none by default: decode_instructions null
};

// ------------------------------------------------------------------ result out

enum class end_kind { kernel, halt, fault, budget };

// One logged event, in program order. console_bytes: how many bytes the console
// had received when the instruction ran.
struct board_event {
    enum class kind { cache, sync, ehb, cp0_write };
    kind what;
    std::uint32_t pc;
    std::uint32_t code;     // cache: the operation (bits 20..16); cp0_write: register
    std::uint32_t select;   // cp0_write: select field
    std::uint32_t value;    // cache: the effective address; cp0_write: the value
    std::uint64_t console_bytes;
};

struct board_result {
    end_kind end = end_kind::fault;
    std::uint32_t pc = 0;          // where the run ended
    std::string reason;
    std::optional<std::array<std::uint32_t, 4>> entry;  // a0..a3 at kernel entry
    std::uint32_t status = 0;      // CP0 Status as last written (the entry value if never)
    std::uint32_t config = 0;      // CP0 Config as last written (the entry value if never)
    std::string console;           // the low byte of every transmit store
    std::vector<std::uint32_t> transmit_words;  // every transmit store, all 32 bits
    std::uint64_t line_status_reads = 0;
    std::uint64_t instructions = 0;
    std::optional<std::uint64_t> decode_instructions;
    std::uint32_t stack_top = 0;
    std::uint32_t stack_used = 0;
    std::vector<board_event> events;
};

const char* end_name(end_kind end);
int exit_status(end_kind end);

// ------------------------------------------------------------------ the board

// Owns the emulator and the RAM. Hooks are installed here and removed by the
// destructor. One run per object. The firmware places the image at the load
// address and zeroes the zeroed_after bytes that follow it (an ELF segment's
// memory beyond its file bytes).
class board_simulator {
public:
    board_simulator(const board_config& config, std::span<const std::uint8_t> image,
                    std::uint32_t zeroed_after = 0);
    ~board_simulator();
    board_simulator(const board_simulator&) = delete;
    board_simulator& operator=(const board_simulator&) = delete;

    board_result run();

    // Memory after the run, by KSEG0 or KSEG1 address; throws setup_error when
    // the range leaves RAM.
    std::vector<std::uint8_t> read_memory(std::uint32_t address, std::uint32_t length) const;

    struct engine_state;  // the hook side, defined in board_simulator.cpp

private:
    engine_state* state_;
};

// What the firmware places: the bytes, and for an ELF where its segment is
// linked (the firmware then places it there and enters its first byte) and
// how much zeroed memory follows its file bytes.
struct board_image {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> linked_address;
    std::uint32_t zeroed_after = 0;
};

// Headers, symbols and tables an ELF image may hold besides its segment.
inline constexpr std::uint32_t elf_image_overhead = 16 * 1024 * 1024;

// The image: the single loadable segment of a 32-bit big-endian MIPS ELF
// executable, linked at a word-aligned KSEG0 address, executable, with file
// bytes and entered at its first byte; or the file itself when it is not an
// ELF. Read up to what RAM of ram_bytes can hold (an ELF with
// elf_image_overhead more). setup_error naming the file.
board_image load_image_file(const std::string& path, std::uint32_t ram_bytes = default_ram);

}  // namespace tervane::sim
