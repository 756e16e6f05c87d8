// The board's halt: a branch to itself, for ever. The empty volatile statement keeps
// the compiler from treating the loop as removable.

#include "console/halt.h"

extern "C" void halt() {
    for (;;) {
        asm volatile("");
    }
}
