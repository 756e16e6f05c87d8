// The UART model: register access rules, the busy line status, the capture.

#include "tools/sim/uart_model.h"

#include "processor.h"
#include "serial_port.h"
#include "tools/sim/board_simulator.h"
#include "tools/tool_support/hex.h"

namespace tervane::sim {

uart_model::uart_model(std::uint32_t busy_reads, std::optional<std::uint32_t> busy_seed)
    : busy_reads_(busy_reads), random_busy_(busy_seed.has_value()) {
    // Seeding has to come before the first draw below, or that draw would not depend on the given
    // seed.
    if (busy_seed) busy_random_.seed(*busy_seed);
    // The port comes out of reset busy, as after a store: a loader must poll
    // before its first store too.
    busy_left_ = next_busy_reads();
}

std::uint32_t uart_model::next_busy_reads() {
    // The remainder by 8 gives 0 to 7, so the longest wait is included and a draw of 0 means no
    // busy read at all.
    return random_busy_ ? static_cast<std::uint32_t>(busy_random_() % (random_busy_longest + 1)) : busy_reads_;
}

const char* uart_model::window_refusal(bool store, std::uint32_t address) {
    // Clearing the offset bits leaves the window's base to compare, which works for a window size
    // that is a power of two.
    if ((address & ~(kernel_window_bytes - 1)) == kseg1_base) return nullptr;
    return store ? "store through KSEG0, the cached window" : "load through KSEG0, the cached window";
}

uart_answer uart_model::load(std::uint64_t offset, unsigned size) {
    if (offset != uart_line_status_offset || size != 4) {
        return {0, size == 4 ? "load from a register other than the line status"
                             : "load of a width other than 32 bits"};
    }
    // Only accepted loads reach this point, so a refused one is neither counted nor shortens the
    // wait. Busy and ready answers both count: with 2 left, two reads show busy and the third
    // shows ready.
    ++capture_.line_status_reads;
    if (busy_left_ > 0) {
        --busy_left_;
        return {line_status_busy, nullptr};
    }
    return {line_status_ready, nullptr};
}

const char* uart_model::store(std::uint64_t offset, unsigned size, std::uint32_t value) {
    if (offset != uart_transmit_offset || size != 4) {
        return size == 4 ? "store to a register other than the transmit holding"
                         : "store of a width other than 32 bits";
    }
    // Refused before anything is captured, so the capture and the remaining wait stay as they
    // were.
    if (busy_left_ > 0) {
        return "store while the transmit register is still full (the line status would show bit 0x20 clear)";
    }
    capture_.transmit_words.push_back(value);
    capture_.console.push_back(static_cast<char>(value & 0xff));
    busy_left_ = next_busy_reads();
    return nullptr;
}

std::string port_fault_message(const char* refusal, std::uint32_t address, unsigned size, std::uint32_t pc) {
    return "bad port access: " + std::string(refusal) + " (" + std::to_string(size) + " bytes at " +
           tool::hex_word(address) + ") at " + tool::hex_word(pc);
}

}  // namespace tervane::sim
