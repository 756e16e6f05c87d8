#pragma once
// The SoC's UART as the board shows it to a loader: which accesses the port
// takes, a line status that shows busy for a while after each store, and the
// capture of every transmit word. The simulator maps the port's page and hands
// each access here, with the effective address it decoded from the instruction.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tervane::sim {

// Line status words the port returns.
inline constexpr std::uint32_t line_status_ready = 0x60;  // THR empty, transmitter idle
inline constexpr std::uint32_t line_status_busy = 0x00;
// Line status reads that show busy after each store unless told otherwise.
inline constexpr std::uint32_t default_uart_busy_reads = 1;
// Random line status model: the bit stays clear for 0 to this many reads.
inline constexpr std::uint32_t random_busy_longest = 7;

// What the port has been sent. Invariant: `console` holds the low byte of each
// word of `transmit_words`, in the same order.
struct uart_capture {
    std::string console;
    std::vector<std::uint32_t> transmit_words;
    std::uint64_t line_status_reads = 0;
};

// A load the port answers: the word read, or why it refuses the access (then
// the value is 0).
struct uart_answer {
    std::uint32_t value;
    const char* refusal;  // nullptr when taken
};

// Invariant: while busy_left_ is not zero the transmit holding register is
// still full; each line status read counts it down.
class uart_model {
public:
    // The line status shows busy for busy_reads reads after each store and out
    // of reset, or, with busy_seed, for 0 to random_busy_longest reads drawn
    // from that seed.
    uart_model(std::uint32_t busy_reads, std::optional<std::uint32_t> busy_seed);

    // The port answers through KSEG1 only: through KSEG0 an access would go to
    // the data cache. Why an access at that effective address is refused, or
    // nullptr.
    static const char* window_refusal(bool store, std::uint32_t address);

    // A load of `size` bytes at `offset` in the port's page: 32-bit loads of the
    // line status register only.
    uart_answer load(std::uint64_t offset, unsigned size);
    // A store of `size` bytes at `offset`: 32-bit stores to the transmit holding
    // register, while it is empty, only. Returns why it is refused, or nullptr
    // when the word is captured.
    const char* store(std::uint64_t offset, unsigned size, std::uint32_t value);

    const uart_capture& capture() const { return capture_; }
    uart_capture take_capture() { return std::move(capture_); }

private:
    std::uint32_t next_busy_reads();

    std::uint32_t busy_reads_;
    bool random_busy_;
    std::mt19937 busy_random_;
    std::uint32_t busy_left_;
    uart_capture capture_;
};

// The run's reason for a refused access of `size` bytes at `address`, made by
// the instruction at pc.
std::string port_fault_message(const char* refusal, std::uint32_t address, unsigned size, std::uint32_t pc);

}  // namespace tervane::sim
