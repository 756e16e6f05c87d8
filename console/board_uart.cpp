// The board's serial-port access: one 32-bit volatile load or store per call, at
// the uncached addresses, so that each reaches the device.

#include "console/uart_access.h"
#include "serial_port.h"

namespace {

volatile std::uint32_t& uart_register(std::uint32_t address) {
    return *reinterpret_cast<volatile std::uint32_t*>(address);
}

}  // namespace

std::uint32_t uart_read_line_status() {
    return uart_register(tervane::uart_line_status_address);
}

void uart_store_transmit(std::uint32_t word) {
    uart_register(tervane::uart_transmit_address) = word;
}
