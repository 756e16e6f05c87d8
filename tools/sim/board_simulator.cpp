// The board simulator's engine side: it owns the emulator and the RAM, puts the
// hooks in place, hands each hook to the model it concerns and runs the image.
// The models are plain code of their own:
//   mips_instruction.h   instruction fields, opcodes and encodings by name
//                        (tools/tool_support, shared with the packer)
//   cache_model.h        the line states and the coherence faults
//   uart_model.h         the port's access rules, busy line status and capture
//   firmware_stand_in.h  the stand-in's code, RAM fill and entry registers
//   run_measures.h       instruction counts, decode markers, stack use
//
// Speed shaped two things here:
//  - instructions are counted per translation block from the block hook, never
//    by a per-instruction hook, and every block check is a few byte loads;
//  - the special instructions (cache, sync, ehb, mtc0) get one code hook each at
//    their own address, found by scanning each code line the first time a block
//    runs from it; a line written since is scanned again.
// Measured on this machine (release build): bench-sim's store loop runs at 15.2
// million instructions per second with the cache model, 16.1 without; bench-boot's
// boot of a 9 MB kernel (385 million instructions) takes under 5 s.

#include "tools/sim/board_simulator.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_set>
#include <utility>

#include "processor.h"
#include "serial_port.h"
#include "tools/sim/cache_model.h"
#include "tools/sim/firmware_stand_in.h"
#include "tools/tool_support/mips_instruction.h"
#include "tools/sim/run_measures.h"
#include "tools/sim/uart_model.h"
#include "tools/tool_support/hex.h"
#include "tools/tool_support/numbers.h"

namespace tervane::sim {
namespace {

// ------------------------------------------------------------------ helpers

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw setup_error(std::string(what) + ": " + uc_strerror(err));
    }
}

using tool::hex_word;

constexpr std::uint32_t physical_mask = kernel_window_bytes - 1;
constexpr std::uint32_t uart_page_bytes = 0x1000;

// The kernel's range: every line in it must be coherent when the kernel is
// entered. Above it lie the loader's own code, variables, stack and decoder state.
constexpr std::uint32_t kernel_range_begin = kernel_load_address;
constexpr std::uint32_t kernel_range_end = link_address;

// Masking this bit out of a KSEG1 address gives its KSEG0 alias.
constexpr std::uint32_t uncached_window_bit = kseg1_base ^ kseg0_base;

constexpr int gpr_ids[32] = {
    UC_MIPS_REG_0,  UC_MIPS_REG_1,  UC_MIPS_REG_2,  UC_MIPS_REG_3,  UC_MIPS_REG_4,
    UC_MIPS_REG_5,  UC_MIPS_REG_6,  UC_MIPS_REG_7,  UC_MIPS_REG_8,  UC_MIPS_REG_9,
    UC_MIPS_REG_10, UC_MIPS_REG_11, UC_MIPS_REG_12, UC_MIPS_REG_13, UC_MIPS_REG_14,
    UC_MIPS_REG_15, UC_MIPS_REG_16, UC_MIPS_REG_17, UC_MIPS_REG_18, UC_MIPS_REG_19,
    UC_MIPS_REG_20, UC_MIPS_REG_21, UC_MIPS_REG_22, UC_MIPS_REG_23, UC_MIPS_REG_24,
    UC_MIPS_REG_25, UC_MIPS_REG_26, UC_MIPS_REG_27, UC_MIPS_REG_28, UC_MIPS_REG_29,
    UC_MIPS_REG_30, UC_MIPS_REG_31};

// Unicorn's exception numbers for MIPS, as far as a loader can meet them.
enum cpu_exception : std::uint32_t {
    address_error_load = 12,  // on a load or a fetch
    address_error_store = 13,
    bus_error_fetch = 15,
    syscall_exception = 17,
    break_exception = 18,
    coprocessor_unusable = 19,
    reserved_instruction = 20,
    integer_overflow = 21,
    trap_exception = 22,
    tlb_miss_load = 26,  // on a load or a fetch
    tlb_miss_store = 27,
    bus_error_data = 28,
};

const char* exception_name(std::uint32_t number) {
    switch (number) {
        case address_error_load: return "address error on load or fetch";
        case address_error_store: return "address error on store";
        case bus_error_fetch: return "bus error on fetch";
        case syscall_exception: return "syscall";
        case break_exception: return "break";
        case coprocessor_unusable: return "coprocessor unusable";
        case reserved_instruction: return "reserved instruction";
        case integer_overflow: return "integer overflow";
        case trap_exception: return "trap";
        case tlb_miss_load: return "TLB miss on load or fetch";
        case tlb_miss_store: return "TLB miss on store";
        case bus_error_data: return "bus error on data";
        default: return "exception";
    }
}

struct ram_deleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

}  // namespace

// ------------------------------------------------------------------ the state

// Invariants: `ram` holds config.ram_bytes bytes, the guest's RAM from physical
// 0; `lines` has one cache-model state per 32-byte line of it; `counts` covers
// every block let run, the current one included; `result` takes the models'
// figures when the run ends.
struct board_simulator::engine_state {
    explicit engine_state(const board_config& given)
        : config(given), uart(given.uart_busy_reads, given.uart_busy_seed), decode(given.decode_markers) {}

    board_config config;
    uc_engine* uc = nullptr;
    std::unique_ptr<std::uint8_t, ram_deleter> ram;
    std::vector<cache::line_state> lines;
    std::vector<uc_hook> hooks;
    std::unordered_set<std::uint32_t> hooked_words;   // virtual addresses with a code hook
    std::vector<std::pair<std::uint32_t, std::uint32_t>> flush_ranges;

    board_result result;
    bool ended = false;          // result.end is final
    bool rescan_stop = false;    // stopped to put new code hooks into place
    std::uint32_t restart_pc = 0;
    bool ran_at_link = false;
    instruction_count counts;
    std::uint32_t block_port_accesses = 0;  // port loads and stores so far in this block

    uart_model uart;
    decode_measure decode;
    stack_measure stack;

    // The first emulator call that failed inside a hook. Hooks run inside
    // Unicorn's C code, which no exception may cross: the failure stops the run
    // and run() throws it afterwards.
    std::string hook_error;

    void check_in_hook(uc_err err, const char* what) {
        if (err == UC_ERR_OK) return;
        if (hook_error.empty()) hook_error = std::string(what) + ": " + uc_strerror(err);
        ended = true;
        uc_emu_stop(uc);  // already failing; nothing more to report
    }

    void stop() { check_in_hook(uc_emu_stop(uc), "uc_emu_stop"); }

    engine_state(const engine_state&) = delete;
    engine_state& operator=(const engine_state&) = delete;

    // Releases the hooks and the engine, also after a constructor that failed
    // half-way. A destructor cannot throw; a failure here is still said.
    ~engine_state() {
        if (!uc) return;
        for (uc_hook hook : hooks) {
            if (uc_err err = uc_hook_del(uc, hook); err != UC_ERR_OK) {
                std::fprintf(stderr, "tervane-sim: uc_hook_del: %s\n", uc_strerror(err));
            }
        }
        if (uc_err err = uc_close(uc); err != UC_ERR_OK) {
            std::fprintf(stderr, "tervane-sim: uc_close: %s\n", uc_strerror(err));
        }
    }

    // --------------------------------------------------------------- access

    std::span<std::uint8_t> ram_bytes() const { return {ram.get(), config.ram_bytes}; }

    bool in_ram(std::uint32_t address, std::uint32_t length) const {
        return sim::in_ram(config.ram_bytes, address, length);
    }

    // The word at a KSEG0 or KSEG1 address in RAM.
    std::uint32_t word_at(std::uint32_t address) const {
        return mips::read_word(ram.get() + (address & physical_mask));
    }

    std::uint32_t read_gpr(std::uint32_t index) {
        std::uint32_t value = 0;
        check_in_hook(uc_reg_read(uc, gpr_ids[index], &value), "uc_reg_read");
        return value;
    }

    std::uint32_t read_pc() {
        std::uint32_t value = 0;
        check_in_hook(uc_reg_read(uc, UC_MIPS_REG_PC, &value), "uc_reg_read(pc)");
        return value;
    }

    // --------------------------------------------------------------- ending

    void finish(end_kind end, std::uint32_t pc, std::string reason) {
        if (ended) return;
        ended = true;
        if (end == end_kind::fault) counts.stop_at_fault(pc);
        result.end = end;
        result.pc = pc;
        result.reason = std::move(reason);
        stop();
    }

    // One load or store of the current block: its address and effective address.
    struct located_access {
        std::uint32_t pc;
        std::uint32_t target;
        bool found;
    };

    // Memory callbacks see the program counter of the block's start only. This
    // finds the load or store of the current block whose effective address (with
    // the registers as they are now, and the bits of `ignored` cleared) lies in
    // [low, high]: the `nth` such one, from 1. The block's start if there is none.
    located_access locate_access(std::uint32_t low, std::uint32_t high, std::uint32_t nth,
                                 std::uint32_t ignored = 0) {
        for (std::uint32_t i = 0; i < counts.block_instructions; ++i) {
            std::uint32_t pc = counts.block_address + 4 * i;
            if (!in_ram(pc, 4)) break;
            std::uint32_t word = word_at(pc);
            if (!mips::is_load(word) && !mips::is_store(word)) continue;
            std::uint32_t target = mips::effective_address(word, read_gpr(mips::rs(word)));
            std::uint32_t compared = target & ~ignored;
            if (compared < low || compared > high) continue;
            if (--nth == 0) return {pc, target, true};
        }
        return {counts.block_address, 0, false};
    }

    std::uint32_t locate_access(std::uint32_t address) {
        return locate_access(address, address, 1).pc;
    }

    // The port access being made now: the block's next one to the UART page,
    // through either kernel window (both reach the port).
    located_access locate_port_access() {
        return locate_access(uart_base & ~uncached_window_bit,
                             (uart_base & ~uncached_window_bit) + uart_page_bytes - 1,
                             block_port_accesses, uncached_window_bit);
    }

    // --------------------------------------------------------------- block hook

    // Searches the lines of one block for special instructions and hooks each one
    // found at its own address. Returns true when a hook was added.
    bool scan_lines(std::uint32_t first_line, std::uint32_t last_line, std::uint32_t window,
                    cache::line_state scanned_bit) {
        bool added = false;
        for (std::uint32_t line = first_line; line <= last_line; ++line) {
            if (lines[line] & scanned_bit) continue;
            lines[line] |= scanned_bit;
            std::uint32_t physical = cache::line_physical(line);
            for (std::uint32_t off = 0; off < cache_line_bytes; off += 4) {
                std::uint32_t address = window | (physical + off);
                std::uint32_t word = word_at(address);
                bool special = mips::is_cache(word) || mips::is_sync(word) || mips::is_ehb(word) ||
                               mips::is_mtc0(word);
                if (!special || hooked_words.count(address)) continue;
                uc_hook hook;
                uc_err err = uc_hook_add(uc, &hook, UC_HOOK_CODE,
                                         reinterpret_cast<void*>(&on_special), this, address,
                                         address);
                check_in_hook(err, "uc_hook_add(code)");
                if (err != UC_ERR_OK) return false;
                hooks.push_back(hook);
                hooked_words.insert(address);
                added = true;
            }
        }
        if (added) flush_ranges.emplace_back(window | cache::line_physical(first_line),
                                             window | cache::line_physical(last_line + 1));
        return added;
    }

    // Called before each block runs: coherence of the fetch, kernel entry, halt,
    // budget, then the count.
    void block(std::uint32_t address, std::uint32_t size) {
        if (ended || rescan_stop) return;
        const std::uint32_t window = address & ~physical_mask;
        const bool uncached = window == kseg1_base;
        const std::uint32_t physical = address & physical_mask;
        const auto [first, last] = cache::lines_of(physical, size ? size : 4, lines.size());

        bool plain = true;
        for (std::uint32_t line = first; line <= last; ++line) {
            if (!cache::fetch_is_plain(lines[line], uncached)) plain = false;
        }
        if (!plain) {
            if (config.cache_model) {
                for (std::uint32_t line = first; line <= last; ++line) {
                    if (cache::fault why = cache::fetch(lines[line], uncached); why != cache::fault::none) {
                        finish(end_kind::fault, address,
                               cache::fetch_fault_message(why, address, window | cache::line_physical(line)));
                        return;
                    }
                }
            }
            if (scan_lines(first, last, window, cache::scanned_bit(uncached))) {
                rescan_stop = true;
                restart_pc = address;
                stop();
                return;
            }
        }

        if (address >= link_address && !uncached) ran_at_link = true;
        if (address == kernel_load_address && ran_at_link && !result.entry) {
            result.entry = {read_gpr(mips::reg_a0), read_gpr(mips::reg_a0 + 1), read_gpr(mips::reg_a0 + 2),
                            read_gpr(mips::reg_a3)};
            if (!kernel_entry_sound(address)) return;
            if (!config.run_kernel) {
                finish(end_kind::kernel, address, "the loader jumped to the kernel entry");
                return;
            }
        }
        if (word_at(address) == self_branch_word) {
            if (result.entry) {
                finish(end_kind::kernel, address, "the kernel ran on until it halted");
            } else {
                finish(end_kind::halt, address, "the loader halted");
            }
            return;
        }
        std::uint32_t count = size / 4;
        if (counts.would_pass(count, config.max_instructions)) {
            finish(end_kind::budget, address, "instruction budget exhausted");
            return;
        }
        counts.start_block(address, count);
        block_port_accesses = 0;
    }

    // The hand-off: the CPU in kernel mode with interrupts off, and the kernel's
    // whole range coherent, whether or not the kernel ever runs the lines. Ends
    // the run with a fault and returns false otherwise.
    bool kernel_entry_sound(std::uint32_t pc) {
        std::uint32_t status = 0;
        check_in_hook(uc_reg_read(uc, UC_MIPS_REG_CP0_STATUS, &status), "uc_reg_read(Status)");
        if (ended) return false;
        bool exception_level = (status & (status_exl | status_erl)) != 0;
        if (!exception_level && (status & status_ksu) != 0) {
            finish(end_kind::fault, pc,
                   "kernel entered not in kernel mode (Status " + hex_word(status) + ")");
            return false;
        }
        if (!exception_level && (status & status_ie) != 0) {
            finish(end_kind::fault, pc,
                   "kernel entered with interrupts enabled (Status " + hex_word(status) + ")");
            return false;
        }
        if (!config.cache_model) return true;
        if (auto line = cache::first_incoherent(lines, kernel_range_begin & physical_mask,
                                                kernel_range_end & physical_mask)) {
            finish(end_kind::fault, pc,
                   cache::entry_fault_message(line->why, kseg0_base | cache::line_physical(line->index)));
            return false;
        }
        return true;
    }

    static void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
        static_cast<engine_state*>(user)->block(static_cast<std::uint32_t>(address), size);
    }

    // --------------------------------------------------------------- special words

    void log(board_event::kind what, std::uint32_t pc, std::uint32_t code, std::uint32_t select,
             std::uint32_t value) {
        result.events.push_back({what, pc, code, select, value, uart.capture().console.size()});
    }

    void cache_operation(std::uint32_t pc, std::uint32_t op, std::uint32_t address) {
        log(board_event::kind::cache, pc, op, 0, address);
        if (config.cache_model && !cache::names_a_line(address)) {
            finish(end_kind::fault, pc, cache::window_fault_message(op, pc, address));
            return;
        }
        if (!in_ram(address, 1)) return;
        cache::line_state& line = lines[cache::line_index(address & physical_mask)];
        if (cache::cache_operation(line, op) != cache::fault::none && config.cache_model) {
            finish(end_kind::fault, pc, cache::discarded_line_message(pc, address));
        }
    }

    // Runs before the instruction at `address`; the word there is decoded now,
    // since the hook belongs to the address and the code may have changed.
    void special(std::uint32_t address) {
        if (ended || rescan_stop || !in_ram(address, 4)) return;
        std::uint32_t word = word_at(address);
        if (mips::is_cache(word)) {
            cache_operation(address, mips::cache_operation(word),
                            mips::effective_address(word, read_gpr(mips::rs(word))));
        } else if (mips::is_sync(word)) {
            log(board_event::kind::sync, address, 0, 0, 0);
        } else if (mips::is_ehb(word)) {
            log(board_event::kind::ehb, address, 0, 0, 0);
        } else if (mips::is_mtc0(word)) {
            std::uint32_t reg = mips::cp0_register(word);
            std::uint32_t select = mips::cp0_select(word);
            std::uint32_t value = read_gpr(mips::rt(word));
            log(board_event::kind::cp0_write, address, reg, select, value);
            if (select == 0 && reg == cp0_status) result.status = value;
            if (select == 0 && reg == cp0_config) result.config = value;
        }
    }

    static void on_special(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        static_cast<engine_state*>(user)->special(static_cast<std::uint32_t>(address));
    }

    // --------------------------------------------------------------- stores to RAM

    cache::line_span lines_of(std::uint64_t address, int size) const {
        return cache::lines_of(static_cast<std::uint32_t>(address) & physical_mask,
                               static_cast<std::uint32_t>(size), lines.size());
    }

    static void on_cached_store(uc_engine*, uc_mem_type, std::uint64_t address, int size,
                                std::int64_t, void* user) {
        auto* self = static_cast<engine_state*>(user);
        auto [first, last] = self->lines_of(address, size);
        for (std::uint32_t line = first; line <= last; ++line) {
            self->lines[line] = cache::after_cached_store(self->lines[line]);
        }
    }

    static void on_uncached_store(uc_engine*, uc_mem_type, std::uint64_t address, int size,
                                  std::int64_t, void* user) {
        auto* self = static_cast<engine_state*>(user);
        auto [first, last] = self->lines_of(address, size);
        for (std::uint32_t line = first; line <= last; ++line) {
            if (cache::uncached_store(self->lines[line]) != cache::fault::none) {
                auto target = static_cast<std::uint32_t>(address);
                std::uint32_t pc = self->locate_access(target);
                self->finish(end_kind::fault, pc, cache::uncached_store_message(pc, target));
                return;
            }
        }
    }

    // --------------------------------------------------------------- faults

    static bool on_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                           std::int64_t, void* user) {
        auto* self = static_cast<engine_state*>(user);
        const char* what = "access";
        switch (type) {
            case UC_MEM_READ_UNMAPPED: what = "load from unmapped"; break;
            case UC_MEM_WRITE_UNMAPPED: what = "store to unmapped"; break;
            case UC_MEM_FETCH_UNMAPPED: what = "instruction fetch from unmapped"; break;
            case UC_MEM_FETCH_PROT: what = "instruction fetch from non-executable"; break;
            default: what = "forbidden access to"; break;
        }
        std::uint32_t pc = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT
                               ? static_cast<std::uint32_t>(address)
                               : self->locate_access(static_cast<std::uint32_t>(address));
        self->finish(end_kind::fault, pc,
                     std::string(what) + " address " + hex_word(static_cast<std::uint32_t>(address)) +
                         " (" + std::to_string(size) + " bytes)");
        return false;
    }

    // Whether the instruction `word` raises the exception `number`: break,
    // syscall, trap, or a load or store of a misaligned address.
    bool raises(std::uint32_t number, std::uint32_t word) {
        switch (number) {
            case break_exception: return mips::is_break(word);
            case syscall_exception: return mips::is_syscall(word);
            case trap_exception: return mips::is_trap(word);
            case address_error_load:
            case address_error_store: {
                std::uint32_t width = mips::aligned_width(word);
                return width != 0 && mips::effective_address(word, read_gpr(mips::rs(word))) % width != 0;
            }
            default: return false;
        }
    }

    // The program counter is not kept for the exception hook: this finds the
    // instruction of the current block that raises it, else the block's start.
    std::uint32_t locate_exception(std::uint32_t number) {
        for (std::uint32_t i = 0; i < counts.block_instructions; ++i) {
            std::uint32_t pc = counts.block_address + 4 * i;
            if (!in_ram(pc, 4)) break;
            if (raises(number, word_at(pc))) return pc;
        }
        return counts.block_address;
    }

    static void on_exception(uc_engine*, std::uint32_t number, void* user) {
        auto* self = static_cast<engine_state*>(user);
        std::uint32_t pc = self->locate_exception(number);
        self->finish(end_kind::fault, pc,
                     std::string("CPU exception ") + std::to_string(number) + " (" +
                         exception_name(number) + ") at " + hex_word(pc));
    }

    // --------------------------------------------------------------- the UART

    void port_fault(const char* refusal, const located_access& access, std::uint64_t offset,
                    unsigned size) {
        std::uint32_t address =
            access.found ? access.target : uart_base + static_cast<std::uint32_t>(offset);
        finish(end_kind::fault, access.pc, port_fault_message(refusal, address, size, access.pc));
    }

    // Counts the access and finds the instruction making it; refuses it (and
    // returns nothing) when it comes through the cached window.
    std::optional<located_access> port_access(bool store, std::uint64_t offset, unsigned size) {
        ++block_port_accesses;
        located_access access = locate_port_access();
        if (access.found) {
            if (const char* refusal = uart_model::window_refusal(store, access.target)) {
                port_fault(refusal, access, offset, size);
                return std::nullopt;
            }
        }
        return access;
    }

    static std::uint64_t on_port_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
        auto* self = static_cast<engine_state*>(user);
        if (self->ended) return 0;
        std::optional<located_access> access = self->port_access(false, offset, size);
        if (!access) return 0;
        uart_answer answer = self->uart.load(offset, size);
        if (answer.refusal) self->port_fault(answer.refusal, *access, offset, size);
        return answer.value;
    }

    static void on_port_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                              void* user) {
        auto* self = static_cast<engine_state*>(user);
        if (self->ended) return;
        std::optional<located_access> access = self->port_access(true, offset, size);
        if (!access) return;
        if (const char* refusal = self->uart.store(offset, size, static_cast<std::uint32_t>(value))) {
            self->port_fault(refusal, *access, offset, size);
            return;
        }
        self->decode.console_store(self->uart.capture().console, self->counts.through(access->pc));
    }
};

// ------------------------------------------------------------------ set-up

board_simulator::board_simulator(const board_config& config, std::span<const std::uint8_t> image,
                                 std::uint32_t zeroed_after)
    : state_(new engine_state(config)) {
    std::unique_ptr<engine_state> owner(state_);
    engine_state& s = *state_;
    if (!is_ram_size(config.ram_bytes)) {
        throw setup_error("RAM size must be a non-zero multiple of 4 KiB, at most 256 MiB");
    }
    if (!is_load_address(config.load_address)) {
        throw setup_error("load address must be a word-aligned KSEG0 address");
    }
    if (image.empty()) throw setup_error("the image is empty");
    const std::uint64_t placed = image.size() + std::uint64_t{zeroed_after};
    if (placed > config.ram_bytes || !s.in_ram(config.load_address, static_cast<std::uint32_t>(placed))) {
        const std::uint64_t ram_end = kseg0_base + std::uint64_t{config.ram_bytes};
        throw setup_error("the image does not fit in RAM at the load address: " + std::to_string(image.size()) +
                          " bytes" + (zeroed_after ? " and " + std::to_string(zeroed_after) + " zeroed after them" : "") +
                          " from " + tool::hex_word(config.load_address) + " pass the end of the " +
                          tool::size_text(config.ram_bytes) + " of RAM at " + tool::hex(ram_end) + " (--ram-size)");
    }
    if (config.config_k0 && *config.config_k0 > 7) throw setup_error("Config.K0 is 0 to 7");

    s.ram.reset(static_cast<std::uint8_t*>(std::aligned_alloc(4096, config.ram_bytes)));
    if (!s.ram) throw setup_error("out of host memory for the guest RAM");
    prepare_ram(s.ram_bytes(), config, image, zeroed_after);
    s.lines.assign(cache::line_index(config.ram_bytes), 0);
    s.stack = stack_measure(s.ram_bytes(), static_cast<std::uint32_t>(image.size()));
    s.result.stack_top = s.stack.top();

    check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &s.uc),
          "uc_open");
    check(uc_ctl_set_cpu_model(s.uc, UC_CPU_MIPS32_24KC), "uc_ctl_set_cpu_model");
    check(uc_mem_map_ptr(s.uc, kseg0_base, config.ram_bytes, UC_PROT_ALL, s.ram.get()),
          "uc_mem_map_ptr(RAM)");
    check(uc_mmio_map(s.uc, uart_base, uart_page_bytes, &engine_state::on_port_read, state_,
                      &engine_state::on_port_write, state_),
          "uc_mmio_map(UART)");

    auto add = [&](int type, void* callback, std::uint64_t begin, std::uint64_t end) {
        uc_hook hook;
        check(uc_hook_add(s.uc, &hook, type, callback, state_, begin, end), "uc_hook_add");
        s.hooks.push_back(hook);
    };
    std::uint64_t ram_end0 = kseg0_base + std::uint64_t{config.ram_bytes} - 1;
    std::uint64_t ram_end1 = kseg1_base + std::uint64_t{config.ram_bytes} - 1;
    add(UC_HOOK_BLOCK, reinterpret_cast<void*>(&engine_state::on_block), kseg0_base, ram_end0);
    add(UC_HOOK_BLOCK, reinterpret_cast<void*>(&engine_state::on_block), kseg1_base,
        ram_end1);
    if (config.cache_model) {
        add(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&engine_state::on_cached_store), kseg0_base,
            ram_end0);
        add(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&engine_state::on_uncached_store),
            kseg1_base, ram_end1);
    }
    add(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&engine_state::on_invalid), 1, 0);
    add(UC_HOOK_INTR, reinterpret_cast<void*>(&engine_state::on_exception), 1, 0);
    owner.release();
}

board_simulator::~board_simulator() { delete state_; }

// ------------------------------------------------------------------ the run

board_result board_simulator::run() {
    engine_state& s = *state_;
    if (s.ended) throw setup_error("a board simulator runs once");

    // The firmware's part: Status and Config as asked, from its own page.
    const firmware_program firmware = firmware_code(s.config);
    check(uc_mem_map(s.uc, firmware_address, firmware_bytes, UC_PROT_READ | UC_PROT_EXEC),
          "uc_mem_map(firmware)");
    check(uc_mem_write(s.uc, firmware_address, firmware.code.data(), firmware.code.size()),
          "uc_mem_write(firmware)");
    check(uc_emu_start(s.uc, firmware_address, firmware.stop_address, 0, 0), "uc_emu_start(firmware)");
    if (!s.hook_error.empty()) throw setup_error(s.hook_error);
    if (s.ended) throw setup_error("the firmware stand-in failed: " + s.result.reason);
    check(uc_mem_unmap(s.uc, firmware_address, firmware_bytes), "uc_mem_unmap(firmware)");
    s.result.config = s.read_gpr(firmware.config_register);
    if (s.config.status) {
        check(uc_reg_write(s.uc, UC_MIPS_REG_CP0_STATUS, &*s.config.status), "uc_reg_write(Status)");
    }
    check(uc_reg_read(s.uc, UC_MIPS_REG_CP0_STATUS, &s.result.status), "uc_reg_read(Status)");
    if (!s.hook_error.empty()) throw setup_error(s.hook_error);

    const std::array<std::uint32_t, 32> registers = entry_registers(s.config.arguments);
    for (int r = 1; r < 32; ++r) check(uc_reg_write(s.uc, gpr_ids[r], &registers[r]), "uc_reg_write");

    std::uint32_t pc = s.config.load_address;
    s.counts.block_address = pc;  // where a fault before the first block is placed
    for (;;) {
        uc_err err = uc_emu_start(s.uc, pc, 0, 0, 0);
        if (!s.hook_error.empty()) throw setup_error(s.hook_error);
        if (s.ended) break;
        if (s.rescan_stop) {
            for (auto [begin, end] : s.flush_ranges) {
                check(uc_ctl_remove_cache(s.uc, begin, end), "uc_ctl_remove_cache");
            }
            s.flush_ranges.clear();
            s.rescan_stop = false;
            pc = s.restart_pc;
            continue;
        }
        std::uint32_t at = s.read_pc();
        s.ended = true;
        s.result.end = end_kind::fault;
        s.result.pc = at;
        s.result.reason = err != UC_ERR_OK
                              ? std::string("emulator stopped: ") + uc_strerror(err)
                              : std::string("emulator stopped without a cause");
        break;
    }

    s.result.instructions = s.counts.total;
    uart_capture port = s.uart.take_capture();
    s.result.console = std::move(port.console);
    s.result.transmit_words = std::move(port.transmit_words);
    s.result.line_status_reads = port.line_status_reads;
    s.result.decode_instructions = s.decode.instructions();
    s.result.stack_used = s.stack.used(s.ram_bytes());
    return std::move(s.result);  // one run per object; the log can be large
}

std::vector<std::uint8_t> board_simulator::read_memory(std::uint32_t address,
                                                       std::uint32_t length) const {
    if (!state_->in_ram(address, length)) {
        throw setup_error("memory range " + hex_word(address) + "+" + std::to_string(length) +
                          " is not in RAM");
    }
    const std::uint8_t* p = state_->ram.get() + (address & physical_mask);
    return {p, p + length};
}

// ------------------------------------------------------------------ names

const char* end_name(end_kind end) {
    switch (end) {
        case end_kind::kernel: return "kernel";
        case end_kind::halt: return "halt";
        case end_kind::fault: return "fault";
        case end_kind::budget: return "budget";
    }
    return "fault";
}

int exit_status(end_kind end) {
    switch (end) {
        case end_kind::kernel: return 0;
        case end_kind::halt: return 1;
        case end_kind::fault: return 2;
        case end_kind::budget: return 3;
    }
    return 2;
}

}  // namespace tervane::sim
