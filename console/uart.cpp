// Serial output: one character to the port, and a run of bytes with the line ending.

#include "console/console_internal.h"
#include "console/uart_access.h"
#include "serial_port.h"

namespace {

// Polls without a limit: a port that never drains holds the loader here.
void wait_until_transmit_empty() {
    while ((uart_read_line_status() & tervane::uart_transmit_empty) == 0) {
    }
}

}  // namespace

extern "C" void uart_put_char(std::uint32_t word) {
    wait_until_transmit_empty();
    uart_store_transmit(word);
    wait_until_transmit_empty();
}

extern "C" void console_write(std::uint32_t, const char* buffer, std::int32_t length) {
    // The formatter ends every format with a one-byte NUL run; it sends nothing.
    if (length == 1 && buffer[0] == '\0') {
        return;
    }
    for (; length > 0; --length) {
        // Signed bytes: 0x80 and above reach the port with bits 31..8 all ones.
        const auto byte = static_cast<std::int32_t>(static_cast<signed char>(*buffer++));
        uart_put_char(static_cast<std::uint32_t>(byte));
        if (byte == '\n') {
            uart_put_char('\r');
        }
    }
}
