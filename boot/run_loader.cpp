// The loader's main routine: banner, payload header, decoding of the kernel into
// 0x80060000, the cache pass over it, the start message and the jump into it with
// the firmware's four boot arguments. Every failure writes its messages and halts.

#include <cstdint>

#include "boot/loader_messages.h"
#include "boot/lzma/lzma_decoder.h"
#include "boot/payload_header.h"
#include "console/console.h"
#include "console/halt.h"
#include "lzma_alone_header.h"
#include "memory_layout.h"
#include "processor.h"

// Addresses fixed by the link description (loader.ld.S).
extern "C" const std::uint8_t payload_start[];
extern "C" const std::uint8_t payload_end[];
extern "C" std::uint32_t probability_workspace[];

extern "C" [[noreturn]] void run_loader(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2,
                                        std::uint32_t a3);

namespace {

using tervane::cache_line_bytes;

// Clears the offset within a cache line.
constexpr std::uint32_t cache_line_mask = ~(cache_line_bytes - 1);

// ---- Failure end and hand-off -------------------------------------------------

// Every failure path closes with the same line, then spins for ever.
[[noreturn]] void stop() {
    console_printf(system_halted);
    halt();
}

// Writes back and invalidates the data cache, then invalidates the instruction
// cache, on every line holding a byte of [address, address + size). The test
// comes at the end of each line, so the last line is done too; nothing follows
// the pass, no barrier. Relies on 1 <= size and a range that does not wrap.
void cache_pass_kernel(std::uint32_t address, std::uint32_t size) {
    std::uint32_t line = address & cache_line_mask;
    const std::uint32_t last = (address + size - 1) & cache_line_mask;
    for (;;) {
        asm volatile("cache %0, 0(%1)" ::"i"(tervane::cache_hit_writeback_inv_d), "r"(line)
                     : "memory");
        asm volatile("cache %0, 0(%1)" ::"i"(tervane::cache_hit_invalidate_i), "r"(line)
                     : "memory");
        if (line == last)
            return;
        line += cache_line_bytes;
    }
}

// A jump without link to the kernel's first byte, the boot arguments in a0-a3:
// the kernel is entered like a routine called with those four words.
[[noreturn]] void enter_kernel(std::uint32_t entry, std::uint32_t a0, std::uint32_t a1,
                               std::uint32_t a2, std::uint32_t a3) {
    register std::uint32_t arg0 asm("$4") = a0;
    register std::uint32_t arg1 asm("$5") = a1;
    register std::uint32_t arg2 asm("$6") = a2;
    register std::uint32_t arg3 asm("$7") = a3;
    asm volatile(".set push\n\t.set noreorder\n\tjr %0\n\tnop\n\t.set pop"
                 ::"r"(entry), "r"(arg0), "r"(arg1), "r"(arg2), "r"(arg3)
                 : "memory");
    __builtin_unreachable();
}

}  // namespace

// ---- The main sequence --------------------------------------------------------

// Entered once, by start-up's plain jump, with the firmware's boot arguments in
// a0-a3, the variable block zeroed and the stack set. Never returns.
extern "C" void run_loader(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2,
                           std::uint32_t a3) {
    variable_block& variables = loader_variables;

    console_printf(banner_first_line);
    console_printf(banner_second_line);
    variables.kernel_load_address = tervane::kernel_load_address;

    // The header read tests no bound: a payload must hold the whole header.
    if (static_cast<std::uint32_t>(payload_end - payload_start) < tervane::lzma_alone::header_bytes) {
        console_printf(payload_too_short);
        stop();
    }
    if (lzma_read_properties(payload_start, payload_end) == header_result::rejected) {
        console_printf(properties_rejected);
        stop();
    }
    // The decoder's output limit and the cache pass rely on a kernel of at least
    // one byte that ends at or below the link address: 1 to 0x017a0000 bytes.
    // Tested after the properties byte, so that a rejected byte always ends with
    // its own message, whatever the size field holds.
    if (variables.kernel_image_size - 1 >= tervane::largest_kernel) {
        console_printf(size_rejected);
        stop();
    }

    console_printf(decompressing);
    const decode_result result =
        lzma_decode_image(variables.lzma_properties, probability_workspace, variables.payload_cursor,
                          variables.payload_cursor + variables.payload_remaining,
                          reinterpret_cast<std::uint8_t*>(tervane::kernel_load_address),
                          variables.kernel_image_size);
    if (result != decode_result::success) {
        console_printf(failed);
        console_printf(data_error);
        stop();
    }
    console_printf(done);

    const std::uint32_t entry = variables.kernel_load_address;
    const std::uint32_t size = variables.kernel_image_size;
    cache_pass_kernel(entry, size);
    console_printf(starting_kernel, static_cast<console_word>(entry));
    enter_kernel(entry, a0, a1, a2, a3);
}
