// On the host the variable block is an ordinary zero-initialised object; on the
// board the link description places it after the image and start-up zeroes it.

#include "boot/payload_header.h"

variable_block loader_variables{};
