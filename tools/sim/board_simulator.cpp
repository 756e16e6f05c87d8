// The board simulator's engine side: RAM, the UART, the firmware stand-in, the
// cache model and the hooks that watch the guest.
//
// Speed shaped two things here:
//  - instructions are counted per translation block from the block hook, never
//    by a per-instruction hook, and every block check is a few byte loads;
//  - the special instructions (cache, sync, ehb, mtc0) get one code hook each at
//    their own address, found by scanning each code line the first time a block
//    runs from it; a line written since is scanned again.
// Measured on this machine (release build): bench-sim's store loop runs at 14.5
// million instructions per second with the cache model, 15.5 without, and 16.4
// on bare Unicorn with no hook at all; a boot of a 9 MB kernel (399 million
// instructions) takes 7.1 s, 5.7 s without the cache model.

#include "tools/sim/board_simulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "processor.h"
#include "serial_port.h"
#include "tools/tool_support/hex.h"

namespace tervane::sim {
namespace {

// ------------------------------------------------------------------ helpers

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw setup_error(std::string(what) + ": " + uc_strerror(err));
    }
}

std::uint32_t read_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
           (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

using tool::hex_word;

constexpr std::uint32_t line_mask = ~(cache_line_bytes - 1);
constexpr std::uint32_t line_shift = std::countr_zero(cache_line_bytes);
constexpr std::uint32_t physical_mask = kernel_window_bytes - 1;

// The firmware stand-in runs from the boot ROM's place and is unmapped before
// the image is entered.
constexpr std::uint32_t firmware_address = 0xBFC00000;
constexpr std::uint32_t firmware_bytes = 0x1000;
constexpr std::uint32_t uart_page_bytes = 0x1000;

// Per-line state of the cache model, one byte per 32-byte line of RAM.
//  dirty: written through KSEG0 since the last Hit_Writeback_Inv_D on the line;
//  stale: written (through either window) since the last Hit_Invalidate_I;
//  scanned0/1: its words have been searched for special instructions at the
//  KSEG0 / KSEG1 address since its last write;
//  behind: written through KSEG1 since the last Hit_Writeback_Inv_D or
//  Hit_Invalidate_D on it, so the data cache may still hold an older copy that
//  cached loads would return.
constexpr std::uint8_t line_dirty = 1;
constexpr std::uint8_t line_stale = 2;
constexpr std::uint8_t line_scanned0 = 4;
constexpr std::uint8_t line_scanned1 = 8;
constexpr std::uint8_t line_behind = 16;

// The kernel's range: every line in it must be written back, invalidated in the
// instruction cache and free of older cached copies when the kernel is entered.
// Above it lie the loader's own code, variables, stack and decoder state.
constexpr std::uint32_t kernel_range_begin = kernel_load_address;
constexpr std::uint32_t kernel_range_end = link_address;

// Masking this bit out of a KSEG1 address gives its KSEG0 alias.
constexpr std::uint32_t uncached_window_bit = kseg1_base ^ kseg0_base;

// Instruction words that the hooks watch.
bool is_cache(std::uint32_t w) { return (w >> 26) == 0x2f; }
bool is_sync(std::uint32_t w) { return (w & 0xfffff83f) == 0x0000000f; }
bool is_ehb(std::uint32_t w) { return w == 0x000000c0; }
bool is_mtc0(std::uint32_t w) { return (w & 0xffe007f8) == 0x40800000; }
bool is_special(std::uint32_t w) { return is_cache(w) || is_sync(w) || is_ehb(w) || is_mtc0(w); }

constexpr int gpr_ids[32] = {
    UC_MIPS_REG_0,  UC_MIPS_REG_1,  UC_MIPS_REG_2,  UC_MIPS_REG_3,  UC_MIPS_REG_4,
    UC_MIPS_REG_5,  UC_MIPS_REG_6,  UC_MIPS_REG_7,  UC_MIPS_REG_8,  UC_MIPS_REG_9,
    UC_MIPS_REG_10, UC_MIPS_REG_11, UC_MIPS_REG_12, UC_MIPS_REG_13, UC_MIPS_REG_14,
    UC_MIPS_REG_15, UC_MIPS_REG_16, UC_MIPS_REG_17, UC_MIPS_REG_18, UC_MIPS_REG_19,
    UC_MIPS_REG_20, UC_MIPS_REG_21, UC_MIPS_REG_22, UC_MIPS_REG_23, UC_MIPS_REG_24,
    UC_MIPS_REG_25, UC_MIPS_REG_26, UC_MIPS_REG_27, UC_MIPS_REG_28, UC_MIPS_REG_29,
    UC_MIPS_REG_30, UC_MIPS_REG_31};

// Unicorn's exception numbers for MIPS, as far as a loader can meet them.
const char* exception_name(std::uint32_t number) {
    switch (number) {
        case 12: return "address error on load or fetch";
        case 13: return "address error on store";
        case 15: return "bus error on fetch";
        case 17: return "syscall";
        case 18: return "break";
        case 19: return "coprocessor unusable";
        case 20: return "reserved instruction";
        case 21: return "integer overflow";
        case 22: return "trap";
        case 26: return "TLB miss on load or fetch";
        case 27: return "TLB miss on store";
        case 28: return "bus error on data";
        default: return "exception";
    }
}

struct ram_deleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

}  // namespace

// ------------------------------------------------------------------ the state

// Invariants: `ram` holds ram_bytes bytes, the guest's RAM from physical 0;
// `lines` has one entry per 32-byte line of it; `result.instructions` counts every
// instruction of every block that has been let run, including the current one.
struct board_simulator::engine_state {
    board_config config;
    uc_engine* uc = nullptr;
    std::unique_ptr<std::uint8_t, ram_deleter> ram;
    std::vector<std::uint8_t> lines;
    std::vector<uc_hook> hooks;
    std::unordered_set<std::uint32_t> hooked_words;   // virtual addresses with a code hook
    std::vector<std::pair<std::uint32_t, std::uint32_t>> flush_ranges;
    std::vector<std::uint8_t> stack_before;           // the stack's fill, for stack_used
    std::uint32_t image_bytes = 0;
    std::uint32_t stack_bottom = 0;

    board_result result;
    bool ended = false;          // result.end is final
    bool rescan_stop = false;    // stopped to put new code hooks into place
    std::uint32_t restart_pc = 0;
    bool ran_at_link = false;
    std::uint32_t block_address = 0;
    std::uint32_t block_instructions = 0;
    std::uint32_t block_port_accesses = 0;  // port loads and stores so far in this block

    // The port model.
    std::uint32_t busy_left = 0;
    std::mt19937 busy_random;

    // decode_instructions marks.
    std::optional<std::uint64_t> decode_start;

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

    engine_state() = default;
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

    // --------------------------------------------------------------- ending

    void finish(end_kind end, std::uint32_t pc, std::string reason) {
        if (ended) return;
        ended = true;
        // A fault inside the current block: the instructions after it never ran,
        // nor did the faulting one complete.
        std::uint32_t offset = pc - block_address;
        if (end == end_kind::fault && offset / 4 < block_instructions) {
            result.instructions -= block_instructions - offset / 4;
        }
        result.end = end;
        result.pc = pc;
        result.reason = std::move(reason);
        stop();
    }

    std::uint32_t read_gpr(int index) {
        std::uint32_t value = 0;
        check_in_hook(uc_reg_read(uc, gpr_ids[index], &value), "uc_reg_read");
        return value;
    }

    std::uint32_t read_pc() {
        std::uint32_t value = 0;
        check_in_hook(uc_reg_read(uc, UC_MIPS_REG_PC, &value), "uc_reg_read(pc)");
        return value;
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
        for (std::uint32_t i = 0; i < block_instructions; ++i) {
            std::uint32_t pc = block_address + 4 * i;
            if (!in_ram(pc, 4)) break;
            std::uint32_t word = read_be32(ram.get() + (pc & physical_mask));
            std::uint32_t opcode = word >> 26;
            bool is_load = opcode >= 0x20 && opcode <= 0x26;
            bool is_store = (opcode >= 0x28 && opcode <= 0x2b) || opcode == 0x2e;
            if (!is_load && !is_store) continue;
            auto offset = static_cast<std::int16_t>(word & 0xffff);
            std::uint32_t target = read_gpr(static_cast<int>((word >> 21) & 31)) +
                                   static_cast<std::uint32_t>(static_cast<std::int32_t>(offset));
            std::uint32_t compared = target & ~ignored;
            if (compared < low || compared > high) continue;
            if (--nth == 0) return {pc, target, true};
        }
        return {block_address, 0, false};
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

    // Instructions run up to and including the one at pc, within the current block.
    std::uint64_t instructions_through(std::uint32_t pc) const {
        std::uint64_t before = result.instructions - block_instructions;
        std::uint32_t offset = pc - block_address;
        if (offset / 4 < block_instructions) return before + offset / 4 + 1;
        return result.instructions;
    }

    bool in_ram(std::uint32_t address, std::uint32_t length) const {
        return sim::in_ram(config.ram_bytes, address, length);
    }

    // --------------------------------------------------------------- block hook

    // Searches the lines of one block for special instructions and hooks each one
    // found at its own address. Returns true when a hook was added.
    bool scan_lines(std::uint32_t first_line, std::uint32_t last_line, std::uint32_t window,
                    std::uint8_t scanned_bit) {
        bool added = false;
        for (std::uint32_t line = first_line; line <= last_line; ++line) {
            if (lines[line] & scanned_bit) continue;
            lines[line] |= scanned_bit;
            std::uint32_t physical = line << line_shift;
            for (std::uint32_t off = 0; off < cache_line_bytes; off += 4) {
                std::uint32_t word = read_be32(ram.get() + physical + off);
                std::uint32_t address = window | (physical + off);
                if (!is_special(word) || hooked_words.count(address)) continue;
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
        if (added) flush_ranges.emplace_back(window | (first_line << line_shift),
                                             window | ((last_line + 1) << line_shift));
        return added;
    }

    // Called before each block runs: coherence of the fetch, kernel entry, halt,
    // budget, then the count.
    void block(std::uint32_t address, std::uint32_t size) {
        if (ended || rescan_stop) return;
        bool uncached = (address & ~physical_mask) == kseg1_base;
        std::uint32_t physical = address & physical_mask;
        std::uint32_t first = physical >> line_shift;
        std::uint32_t last = (physical + (size ? size : 4) - 1) >> line_shift;
        if (last >= lines.size()) last = static_cast<std::uint32_t>(lines.size() - 1);

        std::uint8_t scanned_bit = uncached ? line_scanned1 : line_scanned0;
        std::uint8_t watched = scanned_bit | line_dirty | (uncached ? 0 : line_stale);
        bool plain = true;
        for (std::uint32_t line = first; line <= last; ++line) {
            if ((lines[line] & watched) != scanned_bit) plain = false;
        }
        if (!plain) {
            if (config.cache_model) {
                for (std::uint32_t line = first; line <= last; ++line) {
                    std::uint32_t line_address = (address & ~physical_mask) | (line << line_shift);
                    if (lines[line] & line_dirty) {
                        finish(end_kind::fault, address,
                               "coherence fault: instruction fetch at " + hex_word(address) +
                                   " from line " + hex_word(line_address) +
                                   ", written but not written back from the data cache");
                        return;
                    }
                    if (!uncached && (lines[line] & line_stale)) {
                        finish(end_kind::fault, address,
                               "coherence fault: instruction fetch at " + hex_word(address) +
                                   " from line " + hex_word(line_address) +
                                   ", not invalidated in the instruction cache since its last write");
                        return;
                    }
                }
            }
            if (scan_lines(first, last, address & ~physical_mask, scanned_bit)) {
                rescan_stop = true;
                restart_pc = address;
                stop();
                return;
            }
        }

        if (address >= link_address && !uncached) ran_at_link = true;
        if (address == kernel_load_address && ran_at_link && !result.entry) {
            result.entry = {read_gpr(4), read_gpr(5), read_gpr(6), read_gpr(7)};
            if (!kernel_entry_sound(address)) return;
            if (!config.run_kernel) {
                finish(end_kind::kernel, address, "the loader jumped to the kernel entry");
                return;
            }
        }
        if (read_be32(ram.get() + physical) == self_branch_word) {
            if (result.entry) {
                finish(end_kind::kernel, address, "the kernel ran on until it halted");
            } else {
                finish(end_kind::halt, address, "the loader halted");
            }
            return;
        }
        std::uint32_t count = size / 4;
        if (result.instructions + count > config.max_instructions) {
            finish(end_kind::budget, address, "instruction budget exhausted");
            return;
        }
        result.instructions += count;
        block_address = address;
        block_instructions = count;
        block_port_accesses = 0;
    }

    // The hand-off: the CPU in kernel mode with interrupts off, and the kernel's
    // whole range coherent (written back, invalidated for instruction fetch, no
    // older cached copy of an uncached write), whether or not the kernel ever
    // runs the lines. Ends the run with a fault and returns false otherwise.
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
        auto first = static_cast<std::uint32_t>(
            std::min<std::size_t>((kernel_range_begin & physical_mask) >> line_shift, lines.size()));
        auto end = static_cast<std::uint32_t>(
            std::min<std::size_t>((kernel_range_end & physical_mask) >> line_shift, lines.size()));
        constexpr std::uint8_t incoherent = line_dirty | line_stale | line_behind;
        for (std::uint32_t line = first; line < end; ++line) {
            std::uint8_t state = lines[line];
            if ((state & incoherent) == 0) continue;
            const char* why = (state & line_dirty)
                                  ? "written but not written back from the data cache"
                              : (state & line_stale)
                                  ? "not invalidated in the instruction cache since its last write"
                                  : "written uncached while the data cache may hold an older copy";
            finish(end_kind::fault, pc,
                   "coherence fault at the kernel entry: line " +
                       hex_word(kseg0_base | (line << line_shift)) + " " + why);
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
        result.events.push_back({what, pc, code, select, value, result.console.size()});
    }

    void cache_operation(std::uint32_t pc, std::uint32_t op, std::uint32_t address) {
        log(board_event::kind::cache, pc, op, 0, address);
        // A line is named by its cached address; the operation on another
        // window's address is not the one the loader meant.
        if ((address & ~physical_mask) != kseg0_base && config.cache_model) {
            finish(end_kind::fault, pc,
                   "coherence fault: cache operation " + hex_word(op) + " at " + hex_word(pc) + " on " +
                       hex_word(address) + ", not a KSEG0 (cached) address");
            return;
        }
        if (!in_ram(address, 1)) return;
        std::uint8_t& line = lines[(address & physical_mask) >> line_shift];
        if (op == cache_hit_writeback_inv_d) {
            line &= static_cast<std::uint8_t>(~(line_dirty | line_behind));
        } else if (op == cache_hit_invalidate_i) {
            line &= static_cast<std::uint8_t>(~line_stale);
        } else if (op == cache_hit_invalidate_d && (line & line_dirty) && config.cache_model) {
            finish(end_kind::fault, pc,
                   "coherence fault: Hit_Invalidate_D at " + hex_word(pc) + " discards the dirty line " +
                       hex_word(address & line_mask));
        } else if (op == cache_hit_invalidate_d) {
            line &= static_cast<std::uint8_t>(~line_behind);
        }
    }

    // Runs before the instruction at `address`; the word there is decoded now,
    // since the hook belongs to the address and the code may have changed.
    void special(std::uint32_t address) {
        if (ended || rescan_stop || !in_ram(address, 4)) return;
        std::uint32_t word = read_be32(ram.get() + (address & physical_mask));
        if (is_cache(word)) {
            std::uint32_t base = read_gpr(static_cast<int>((word >> 21) & 31));
            auto offset = static_cast<std::int16_t>(word & 0xffff);
            cache_operation(address, (word >> 16) & 31,
                            base + static_cast<std::uint32_t>(static_cast<std::int32_t>(offset)));
        } else if (is_sync(word)) {
            log(board_event::kind::sync, address, 0, 0, 0);
        } else if (is_ehb(word)) {
            log(board_event::kind::ehb, address, 0, 0, 0);
        } else if (is_mtc0(word)) {
            std::uint32_t reg = (word >> 11) & 31;
            std::uint32_t select = word & 7;
            std::uint32_t value = read_gpr(static_cast<int>((word >> 16) & 31));
            log(board_event::kind::cp0_write, address, reg, select, value);
            if (select == 0 && reg == cp0_status) result.status = value;
            if (select == 0 && reg == cp0_config) result.config = value;
        }
    }

    static void on_special(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        static_cast<engine_state*>(user)->special(static_cast<std::uint32_t>(address));
    }

    // --------------------------------------------------------------- stores to RAM

    // The first and last line a store touches (the hooks only cover RAM).
    std::pair<std::uint32_t, std::uint32_t> lines_of(std::uint64_t address, int size) const {
        std::uint32_t physical = static_cast<std::uint32_t>(address) & physical_mask;
        std::uint32_t first = physical >> line_shift;
        std::uint32_t last = (physical + static_cast<std::uint32_t>(size) - 1) >> line_shift;
        auto final_line = static_cast<std::uint32_t>(lines.size() - 1);
        return {first, last < final_line ? last : final_line};
    }

    static void on_cached_store(uc_engine*, uc_mem_type, std::uint64_t address, int size,
                                std::int64_t, void* user) {
        auto* self = static_cast<engine_state*>(user);
        auto [first, last] = self->lines_of(address, size);
        for (std::uint32_t line = first; line <= last; ++line) {
            // The rest of the line may still be an older copy in the cache.
            self->lines[line] = static_cast<std::uint8_t>((self->lines[line] & line_behind) |
                                                          line_dirty | line_stale);
        }
    }

    // An uncached store goes to RAM around the data cache: a dirty copy of the
    // line in the cache would later be written back over it, so that is a fault;
    // a clean copy would still be returned to cached loads (line_behind).
    static void on_uncached_store(uc_engine*, uc_mem_type, std::uint64_t address, int size,
                                  std::int64_t, void* user) {
        auto* self = static_cast<engine_state*>(user);
        auto [first, last] = self->lines_of(address, size);
        for (std::uint32_t line = first; line <= last; ++line) {
            if (self->lines[line] & line_dirty) {
                std::uint32_t pc = self->locate_access(static_cast<std::uint32_t>(address));
                self->finish(end_kind::fault, pc,
                             "coherence fault: uncached store at " + hex_word(pc) + " to " +
                                 hex_word(static_cast<std::uint32_t>(address)) +
                                 ", whose line is dirty in the data cache");
                return;
            }
            self->lines[line] = line_stale | line_behind;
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

    // The program counter is not kept for the exception hook: this finds the
    // instruction of the current block that raises it (break, syscall, trap, or a
    // load or store of a misaligned address), else the block's start.
    std::uint32_t locate_exception(std::uint32_t number) {
        for (std::uint32_t i = 0; i < block_instructions; ++i) {
            std::uint32_t pc = block_address + 4 * i;
            if (!in_ram(pc, 4)) break;
            std::uint32_t word = read_be32(ram.get() + (pc & physical_mask));
            std::uint32_t opcode = word >> 26;
            std::uint32_t function = word & 0x3f;
            if (number == 18 && opcode == 0 && function == 0x0d) return pc;
            if (number == 17 && opcode == 0 && function == 0x0c) return pc;
            if (number == 22 && opcode == 0 && function >= 0x30 && function <= 0x36) return pc;
            if (number == 12 || number == 13) {
                std::uint32_t width = 0;
                if (opcode == 0x21 || opcode == 0x25 || opcode == 0x29) width = 2;
                if (opcode == 0x23 || opcode == 0x2b) width = 4;
                if (width == 0) continue;
                auto offset = static_cast<std::int16_t>(word & 0xffff);
                std::uint32_t target = read_gpr(static_cast<int>((word >> 21) & 31)) +
                                       static_cast<std::uint32_t>(static_cast<std::int32_t>(offset));
                if (target % width != 0) return pc;
            }
        }
        return block_address;
    }

    static void on_exception(uc_engine*, std::uint32_t number, void* user) {
        auto* self = static_cast<engine_state*>(user);
        std::uint32_t pc = self->locate_exception(number);
        self->finish(end_kind::fault, pc,
                     std::string("CPU exception ") + std::to_string(number) + " (" +
                         exception_name(number) + ") at " + hex_word(pc));
    }

    // --------------------------------------------------------------- the UART

    void port_fault(const std::string& what, const located_access& access, std::uint64_t offset,
                    unsigned size) {
        std::uint32_t address =
            access.found ? access.target : uart_base + static_cast<std::uint32_t>(offset);
        finish(end_kind::fault, access.pc,
               "bad port access: " + what + " (" + std::to_string(size) + " bytes at " +
                   hex_word(address) + ") at " + hex_word(access.pc));
    }

    // The port answers through KSEG1 only: through KSEG0 the access would go to
    // the data cache. Counts the access; returns it, or ends the run with a
    // fault and returns nothing.
    std::optional<located_access> port_access(bool store, std::uint64_t offset, unsigned size) {
        ++block_port_accesses;
        located_access access = locate_port_access();
        if (access.found && (access.target & ~physical_mask) != kseg1_base) {
            port_fault(store ? "store through KSEG0, the cached window"
                             : "load through KSEG0, the cached window",
                       access, offset, size);
            return std::nullopt;
        }
        return access;
    }

    static std::uint64_t on_port_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
        auto* self = static_cast<engine_state*>(user);
        if (self->ended) return 0;
        std::optional<located_access> access = self->port_access(false, offset, size);
        if (!access) return 0;
        if (offset != uart_line_status_offset || size != 4) {
            self->port_fault(size == 4 ? "load from a register other than the line status"
                                        : "load of a width other than 32 bits",
                             *access, offset, size);
            return 0;
        }
        ++self->result.line_status_reads;
        if (self->busy_left > 0) {
            --self->busy_left;
            return line_status_busy;
        }
        return line_status_ready;
    }

    static void on_port_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                              void* user) {
        auto* self = static_cast<engine_state*>(user);
        if (self->ended) return;
        std::optional<located_access> access = self->port_access(true, offset, size);
        if (!access) return;
        if (offset != uart_transmit_offset || size != 4) {
            self->port_fault(size == 4 ? "store to a register other than the transmit holding"
                                        : "store of a width other than 32 bits",
                             *access, offset, size);
            return;
        }
        if (self->busy_left > 0) {
            self->port_fault("store while the transmit register is still full (the line status "
                             "would show bit 0x20 clear)",
                             *access, offset, size);
            return;
        }
        auto word = static_cast<std::uint32_t>(value);
        self->result.transmit_words.push_back(word);
        self->result.console.push_back(static_cast<char>(word & 0xff));
        self->busy_left = self->next_busy_reads();
        self->mark_decoding(access->pc);
    }

    // How long the line status shows busy after a store (and after reset).
    std::uint32_t next_busy_reads() {
        return config.uart_busy_seed
                   ? static_cast<std::uint32_t>(busy_random() % (random_busy_longest + 1))
                   : config.uart_busy_reads;
    }

    // decode_instructions: from the store that completes "Decompressing kernel... "
    // to the store of the "d" of "done!\n" that follows it.
    void mark_decoding(std::uint32_t store_pc) {
        static constexpr std::string_view opening = "Decompressing kernel... ";
        const std::string& text = result.console;
        if (!decode_start && text.size() >= opening.size() &&
            std::string_view(text).substr(text.size() - opening.size()) == opening) {
            decode_start = instructions_through(store_pc);
        } else if (decode_start && !result.decode_instructions &&
                   text.size() >= opening.size() + 1 &&
                   std::string_view(text).substr(text.size() - opening.size() - 1, opening.size()) ==
                       opening &&
                   text.back() == 'd') {
            result.decode_instructions =
                instructions_through(store_pc) - *decode_start;
        }
    }
};

// ------------------------------------------------------------------ set-up

namespace {

void fill_ram(std::uint8_t* ram, std::uint32_t bytes, fill_kind fill, std::uint32_t seed) {
    if (fill == fill_kind::zero) {
        std::memset(ram, 0, bytes);
        return;
    }
    std::mt19937 random(seed);
    for (std::uint32_t off = 0; off < bytes; off += 4) {
        std::uint32_t word = fill == fill_kind::pattern ? fill_pattern_word
                                                        : static_cast<std::uint32_t>(random());
        ram[off] = static_cast<std::uint8_t>(word >> 24);
        ram[off + 1] = static_cast<std::uint8_t>(word >> 16);
        ram[off + 2] = static_cast<std::uint8_t>(word >> 8);
        ram[off + 3] = static_cast<std::uint8_t>(word);
    }
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t word) {
    out.push_back(static_cast<std::uint8_t>(word >> 24));
    out.push_back(static_cast<std::uint8_t>(word >> 16));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word));
}

// The firmware stand-in's few instructions: Config.K0 as asked and read back
// into t0, then `b .` where the run stops. (Config has no register id in
// Unicorn; Status has one and is set directly.)
std::vector<std::uint8_t> firmware_code(const board_config& config) {
    std::vector<std::uint8_t> code;
    if (config.config_k0) {
        put_be32(code, 0x40088000);                                // mfc0  t0, Config
        put_be32(code, 0x2409fff8);                                // li    t1, ~7
        put_be32(code, 0x01094024);                                // and   t0, t0, t1
        put_be32(code, 0x35080000 | (*config.config_k0 & 7));      // ori   t0, t0, k0
        put_be32(code, 0x40888000);                                // mtc0  t0, Config
        put_be32(code, 0x000000c0);                                // ehb
    }
    put_be32(code, 0x40088000);                                    // mfc0  t0, Config
    put_be32(code, self_branch_word);                              // b     .
    put_be32(code, 0);                                             // nop
    return code;
}

}  // namespace

board_simulator::board_simulator(const board_config& config, std::span<const std::uint8_t> image)
    : state_(new engine_state) {
    std::unique_ptr<engine_state> owner(state_);
    engine_state& s = *state_;
    s.config = config;
    if (config.ram_bytes == 0 || config.ram_bytes % 4096 != 0 || config.ram_bytes > largest_ram) {
        throw setup_error("RAM size must be a non-zero multiple of 4 KiB, at most 256 MiB");
    }
    if (config.load_address % 4 != 0 || (config.load_address & ~physical_mask) != kseg0_base) {
        throw setup_error("load address must be a word-aligned KSEG0 address");
    }
    if (image.empty() || !s.in_ram(config.load_address, static_cast<std::uint32_t>(image.size())) ||
        image.size() > config.ram_bytes) {
        throw setup_error("the image does not fit in RAM at the load address");
    }
    if (config.config_k0 && *config.config_k0 > 7) throw setup_error("Config.K0 is 0 to 7");
    s.image_bytes = static_cast<std::uint32_t>(image.size());
    if (config.uart_busy_seed) s.busy_random.seed(*config.uart_busy_seed);
    // The port comes out of reset busy, as after a store: a loader must poll
    // before its first store too.
    s.busy_left = s.next_busy_reads();

    s.ram.reset(static_cast<std::uint8_t*>(std::aligned_alloc(4096, config.ram_bytes)));
    if (!s.ram) throw setup_error("out of host memory for the guest RAM");
    fill_ram(s.ram.get(), config.ram_bytes, config.fill, config.fill_seed);
    std::memcpy(s.ram.get() + (config.load_address & physical_mask), image.data(), image.size());
    s.lines.assign(config.ram_bytes >> line_shift, 0);

    // Where the loader's stack will lie, from the layout rule at the link address.
    s.result.stack_top = stack_top_for(s.image_bytes);
    s.stack_bottom = s.result.stack_top - stack_bytes;
    if (s.in_ram(s.stack_bottom, stack_bytes)) {
        const std::uint8_t* p = s.ram.get() + (s.stack_bottom & physical_mask);
        s.stack_before.assign(p, p + stack_bytes);
    }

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

board_result board_simulator::run() {
    engine_state& s = *state_;
    if (s.ended) throw setup_error("a board simulator runs once");

    // The firmware's part: Status and Config as asked, from its own page.
    std::vector<std::uint8_t> firmware = firmware_code(s.config);
    check(uc_mem_map(s.uc, firmware_address, firmware_bytes, UC_PROT_READ | UC_PROT_EXEC),
          "uc_mem_map(firmware)");
    check(uc_mem_write(s.uc, firmware_address, firmware.data(), firmware.size()),
          "uc_mem_write(firmware)");
    check(uc_emu_start(s.uc, firmware_address, firmware_address + firmware.size() - 8, 0, 0),
          "uc_emu_start(firmware)");
    if (!s.hook_error.empty()) throw setup_error(s.hook_error);
    if (s.ended) throw setup_error("the firmware stand-in failed: " + s.result.reason);
    check(uc_mem_unmap(s.uc, firmware_address, firmware_bytes), "uc_mem_unmap(firmware)");
    s.result.config = s.read_gpr(8);
    if (s.config.status) {
        check(uc_reg_write(s.uc, UC_MIPS_REG_CP0_STATUS, &*s.config.status), "uc_reg_write(Status)");
    }
    check(uc_reg_read(s.uc, UC_MIPS_REG_CP0_STATUS, &s.result.status), "uc_reg_read(Status)");
    if (!s.hook_error.empty()) throw setup_error(s.hook_error);

    // Registers: a0..a3 as asked; the rest hold junk that shows if it is relied on.
    for (int r = 1; r < 32; ++r) {
        std::uint32_t value = r >= 4 && r <= 7 ? s.config.arguments[r - 4] : 0xdead0000u | r;
        check(uc_reg_write(s.uc, gpr_ids[r], &value), "uc_reg_write");
    }

    std::uint32_t pc = s.config.load_address;
    s.block_address = pc;  // where a fault before the first block is placed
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

    if (!s.stack_before.empty()) {
        const std::uint8_t* now = s.ram.get() + (s.stack_bottom & physical_mask);
        for (std::uint32_t off = 0; off < stack_bytes; off += 4) {
            if (std::memcmp(now + off, s.stack_before.data() + off, 4) != 0) {
                s.result.stack_used = stack_bytes - off;
                break;
            }
        }
    }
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

// ------------------------------------------------------------------ summaries

std::vector<cache_pass> group_cache_passes(const std::vector<board_event>& events) {
    // First the operations per line (a run of operations on one line), then runs
    // of such lines with one stride and the same operations.
    struct line_ops {
        std::uint32_t line;
        std::vector<std::uint32_t> ops;
        std::uint64_t console_bytes;
        bool follows;  // directly after the previous line's operations, no other event between
    };
    std::vector<line_ops> per_line;
    bool previous_was_cache = false;
    for (const board_event& e : events) {
        if (e.what != board_event::kind::cache) {
            previous_was_cache = false;
            continue;
        }
        std::uint32_t line = e.value & line_mask;
        if (previous_was_cache && per_line.back().line == line) {
            per_line.back().ops.push_back(e.code);
        } else {
            per_line.push_back({line, {e.code}, e.console_bytes, previous_was_cache});
        }
        previous_was_cache = true;
    }
    std::vector<cache_pass> passes;
    for (const line_ops& l : per_line) {
        if (!passes.empty() && l.follows && passes.back().ops == l.ops) {
            cache_pass& p = passes.back();
            std::int64_t step = std::int64_t{l.line} - std::int64_t{p.last_line};
            if (p.lines == 1 || step == p.stride) {
                p.stride = step;
                p.last_line = l.line;
                ++p.lines;
                continue;
            }
        }
        passes.push_back({l.line, l.line, 1, 0, l.ops, l.console_bytes});
    }
    return passes;
}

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
