#pragma once
// What the console's link-time seams saw during one test: a fake serial port that
// scripts the line status and records every access, the write routine's calls as
// the formatter made them, and a halt that unwinds back to the test.

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/guarded_region.h"

// One register access, in the order the console made it.
struct port_access {
    bool is_store;       // a store to the transmit holding register, else a status read
    std::uint32_t word;  // the word stored, or the status word the read returned
};

// One call of the write routine.
struct write_call {
    std::uint32_t context;
    const char* buffer;
    std::int32_t length;
};

struct console_record {
    // The status words the next reads return, in order; once it runs dry the port
    // reads 0x20 (transmit holding register empty) for ever.
    std::deque<std::uint32_t> status_script;
    std::vector<port_access> accesses;
    std::vector<write_call> writes;
    bool halted = false;
    std::jmp_buf* halt_return = nullptr;

    // The low byte of every stored word: what a terminal would show.
    std::string wire() const;
    // Every stored word, all 32 bits.
    std::vector<std::uint32_t> stored_words() const;
    // The accesses as letters: r a status read showing busy, R one showing the
    // transmit holding register empty, S a store.
    std::string access_pattern() const;
    std::size_t status_reads() const;
    std::vector<std::int32_t> write_lengths() const;
};

extern console_record console_seen;

// Each test starts with a quiet, always-ready port.
class ConsoleTest : public testing::Test {
protected:
    void SetUp() override { console_seen = console_record{}; }
};

// Runs body and says whether it ended in halt (which unwinds to here).
template <typename Body>
bool ends_in_halt(Body&& body) {
    std::jmp_buf halt_return;
    if (setjmp(halt_return) != 0) {
        console_seen.halt_return = nullptr;
        return true;
    }
    console_seen.halt_return = &halt_return;
    body();
    console_seen.halt_return = nullptr;
    return false;
}

// Formats, strings and buffers that the console only reads sit read-only against
// a guard page.
using test_support::guarded_bytes;
