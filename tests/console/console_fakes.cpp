// The test side of the console's seams: the fake port, the recording write
// routine (linked with --wrap=console_write, so the formatter's calls pass through
// here on their way to the real one) and the halt that unwinds.

#include "console_fakes.h"

#include <cstdio>
#include <cstdlib>

#include "console/halt.h"
#include "console/uart_access.h"

console_record console_seen;

namespace {

// A console that polls this often without a store is stuck, not slow.
constexpr std::size_t stuck_status_reads = 1'000'000;
// Line status bit 5: the transmit holding register is empty.
constexpr std::uint32_t transmit_empty = 0x20;

bool shows_empty(std::uint32_t status) {
    return (status & transmit_empty) != 0;
}

}  // namespace

std::string console_record::wire() const {
    std::string bytes;
    for (const port_access& access : accesses) {
        if (access.is_store) {
            bytes.push_back(static_cast<char>(access.word & 0xff));
        }
    }
    return bytes;
}

std::vector<std::uint32_t> console_record::stored_words() const {
    std::vector<std::uint32_t> words;
    for (const port_access& access : accesses) {
        if (access.is_store) {
            words.push_back(access.word);
        }
    }
    return words;
}

std::string console_record::access_pattern() const {
    std::string pattern;
    for (const port_access& access : accesses) {
        pattern.push_back(access.is_store ? 'S' : shows_empty(access.word) ? 'R' : 'r');
    }
    return pattern;
}

std::size_t console_record::status_reads() const {
    std::size_t reads = 0;
    for (const port_access& access : accesses) {
        reads += access.is_store ? 0 : 1;
    }
    return reads;
}

std::vector<std::int32_t> console_record::write_lengths() const {
    std::vector<std::int32_t> lengths;
    for (const write_call& call : writes) {
        lengths.push_back(call.length);
    }
    return lengths;
}

std::uint32_t uart_read_line_status() {
    std::uint32_t status = transmit_empty;
    if (!console_seen.status_script.empty()) {
        status = console_seen.status_script.front();
        console_seen.status_script.pop_front();
    }
    console_seen.accesses.push_back({false, status});
    if (console_seen.accesses.size() > stuck_status_reads) {
        std::fprintf(stderr, "the console polled the port %zu times without end\n",
                     stuck_status_reads);
        std::abort();
    }
    return status;
}

void uart_store_transmit(std::uint32_t word) {
    console_seen.accesses.push_back({true, word});
}

extern "C" void __real_console_write(std::uint32_t context, const char* buffer,
                                     std::int32_t length);

extern "C" void __wrap_console_write(std::uint32_t context, const char* buffer,
                                     std::int32_t length) {
    console_seen.writes.push_back({context, buffer, length});
    __real_console_write(context, buffer, length);
}

extern "C" void halt() {
    console_seen.halted = true;
    if (console_seen.halt_return == nullptr) {
        std::fprintf(stderr, "halt outside ends_in_halt\n");
        std::abort();
    }
    std::longjmp(*console_seen.halt_return, 1);
}
